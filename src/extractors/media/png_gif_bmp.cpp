// PNG, GIF and BMP: found by signature, measured by walking their chunks,
// blocks or header to the exact end.
#include <atomic>

#include "engine/diagnostics.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {

constexpr size_t kMinBuffer = 101;
constexpr uint64_t kProgressAbove = 1'000'000;
constexpr std::string_view kPNGSignature("\x89PNG\r\n\x1a\n", 8);

// Skips GIF data sub-blocks from n: each starts with its length byte; a zero
// length ends them. Returns the offset of the terminating zero (or D).
size_t SkipSubBlocks(ByteView v, size_t n) {
    while (n < v.size() && v.at(n) != 0) n += size_t{v.at(n)} + 1;
    return n;
}

size_t ColourTableSize(uint8_t flags) { return (flags & 0x80) ? 3 * (size_t{1} << ((flags & 7) + 1)) : 0; }

}  // namespace

int Quarner::quarnePNG(const BufferPtr& data, const std::string& path, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < kMinBuffer) return 0;
    const std::string original = DeletingPathExtension(path);
    int found = 0;
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < D - 8) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, kPNGSignature, cursor.load(), D - 8, cursor, D - 8);
        if (!hit) break;
        const size_t start = *hit;
        bool cgbi = false, foundEnd = false, ranOff = false;
        size_t chunk = start + 8, total = 0;
        for (;;) {
            const auto len = v.u32be(chunk);
            if (!len || !v.has(chunk + 4, 4)) {
                ranOff = true;
                break;
            }
            if (v.matches(chunk + 4, "CgBI")) {
                if (!cgbi) DebugLog("iPhone PNG:" + path);
                cgbi = true;
            } else if (v.matches(chunk + 4, "IEND")) {
                total = chunk - start + 12;
                foundEnd = true;
                break;
            }
            const uint64_t next = uint64_t{chunk} + *len + 12;
            if (next >= D) {
                ranOff = true;
                break;
            }
            chunk = static_cast<size_t>(next);
        }
        if (foundEnd && total <= D - start) {
            if (start == 0 && total > D - 8) c.setAtomicFileFound(true);
            std::optional<std::vector<uint8_t>> converted;
            if (cgbi) converted = DecodeIPhonePNG(v.sub(start, total));
            if (converted) {
                const size_t n = converted->size();
                c.saveQuarne(MakeBuffer(std::move(*converted)), 0, n, "png", original, originally, found);
            } else {
                c.saveQuarne(data, start, total, "png", original, originally, found);
            }
            ++found;
            cursor.store(start + total);
            if (total > kProgressAbove) c.bytesQuarnedInFile(cursor.load());
        } else {
            if (ranOff) break;  // the walk ran off the end of the buffer
            cursor.store(chunk + 8);
        }
    }
    return found;
}

int Quarner::quarneGIF(const BufferPtr& data, const std::string& path, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < kMinBuffer) return 0;
    const std::string original = DeletingPathExtension(path);
    int found = 0;
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < D - 8) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, "GIF8", cursor.load(), D - 8, cursor, D - 8);
        if (!hit) break;
        const size_t start = *hit;
        if (!(v.matches(start + 4, "7a") || v.matches(start + 4, "9a"))) {
            cursor.store(start + 1);
            continue;
        }
        size_t t = start + 13 + ColourTableSize(v.at(start + 10));
        size_t length = 0;
        for (;;) {
            if (t >= D) break;
            const uint8_t block = v.at(t);
            if (block == 0x21) {
                size_t n = t + 3 + v.at(t + 2);
                if (t < D - 1 && v.at(t + 1) == 0xFE) n = t + 2;  // comment: sub-blocks from the start
                t = SkipSubBlocks(v, n) + 1;
            } else if (block == 0x2C) {
                if (t >= D - 9) break;
                const size_t n = t + 11 + ColourTableSize(v.at(t + 9));
                t = SkipSubBlocks(v, n) + 1;
            } else if (block == 0x3B) {
                length = t - start + 1;
                break;
            } else {
                break;
            }
        }
        if (length > 0 && length <= D - start) {
            if (start == 0 && length > D - 8) c.setAtomicFileFound(true);
            c.saveQuarne(data, start, length, "gif", original, originally, found);
            ++found;
            cursor.store(start + length);
            if (length > kProgressAbove) c.bytesQuarnedInFile(cursor.load());
        } else {
            cursor.store(start + 16);
        }
    }
    return found;
}

int Quarner::quarneBMP(const BufferPtr& data, const std::string& path, const std::string& originally) {
    constexpr uint32_t kMaxBMP = 20'000'000;
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < kMinBuffer) return 0;
    int found = 0;
    size_t cursor = 0;
    while (cursor < D - 32) {
        if (c.stopQuarner()) break;
        const auto hit = v.sub(0, D - 32 + 1).find("BM", cursor);
        if (!hit || *hit >= D - 32) break;
        const size_t pos = *hit;
        const uint32_t size = *v.u32le(pos + 2);
        const uint32_t header = *v.u32le(pos + 14);
        const bool knownHeader = header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
        // A size of 0 would not move the search on; it is no bitmap.
        if (size != 0 && size <= D - pos && knownHeader) {
            const size_t length = std::min(size, kMaxBMP);
            if (pos == 0 && length > D - 8) c.setAtomicFileFound(true);
            c.saveQuarne(data, pos, length, "bmp", path, originally, found);
            if (size > 1'000'000) c.bytesQuarnedInFile(pos);
            ++found;
            cursor = pos + length;
        } else {
            cursor = pos + 32;
        }
    }
    return found;
}

}  // namespace siltra
