// PNG, GIF and BMP: found by signature, measured by walking their chunks,
// blocks or header to the exact end.
#include <unordered_set>
#include <vector>

#include "engine/diagnostics.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "extractors/media/still_images.h"
#include "engine/format_table.h"

namespace siltra {
namespace {

constexpr size_t kMinBuffer = 101;
constexpr Signature kPNGSignature{.bytes = std::string_view("\x89PNG\r\n\x1a\n", 8)};
constexpr Signature kGIFSignature{.bytes = "GIF8"};
constexpr Signature kBMPSignature{.bytes = "BM"};

// Skips GIF data sub-blocks from n: each starts with its length byte; a zero
// length ends them. Returns the offset of the terminating zero (or D).
size_t SkipSubBlocks(ByteView v, size_t n) {
    while (n < v.size() && v.at(n) != 0) n += size_t{v.at(n)} + 1;
    return n;
}

// Chunk types are four ASCII letters.
bool IsChunkType(ByteView type) {
    if (type.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = type.at(i) | 0x20;
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

size_t ColourTableSize(uint8_t flags) { return (flags & 0x80) ? 3 * (size_t{1} << ((flags & 7) + 1)) : 0; }

}  // namespace

int quarnePNG(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < kMinBuffer) return 0;
    const std::string original = DeletingPathExtension(c.from());
    // Chunks from which a walk is known to fail. A PNG hidden in the data of
    // a damaged one walks on along the same chunks; remembering them keeps
    // the work linear in the buffer however many signatures it holds.
    auto& deadEnds = c.state<std::unordered_set<uint64_t>>();
    std::vector<uint64_t> walked;
    c.scan(kPNGSignature, D - 8, [&](uint64_t start) -> std::optional<uint64_t> {
        bool cgbi = false;
        uint64_t chunk = start + 8;
        walked.clear();
        // A walk that runs off the end or into bytes that are no chunk type
        // is a damaged or cut PNG: later PNGs may follow it.
        auto failed = [&]() -> uint64_t {
            deadEnds.insert(walked.begin(), walked.end());
            return start + 8;
        };
        for (;;) {
            const auto len = v.u32be(chunk);
            if (!len || !IsChunkType(v.sub(chunk + 4, 4)) || deadEnds.count(chunk)) return failed();
            walked.push_back(chunk);
            if (v.matches(chunk + 4, "CgBI")) {
                if (!cgbi) DebugLog("iPhone PNG:" + c.from());
                cgbi = true;
            } else if (v.matches(chunk + 4, "IEND")) {
                break;
            }
            const uint64_t next = chunk + *len + 12;
            if (next >= D) return failed();
            chunk = next;
        }
        const uint64_t total = chunk - start + 12;
        if (total > D - start) return chunk + 8;  // IEND cut short
        std::optional<std::vector<uint8_t>> converted;
        if (cgbi) converted = DecodeIPhonePNG(v.sub(start, total));
        if (converted) c.emitMade(MakeBuffer(std::move(*converted)), "png", original);
        else c.emit(start, total, "png", original);
        return start + total;
    });
    return c.found();
}

int quarneGIF(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < kMinBuffer) return 0;
    const std::string original = DeletingPathExtension(c.from());
    c.scan(kGIFSignature, D - 8, [&](uint64_t start) -> std::optional<uint64_t> {
        if (!(v.matches(start + 4, "7a") || v.matches(start + 4, "9a"))) return start + 1;
        uint64_t t = start + 13 + ColourTableSize(v.at(start + 10));
        uint64_t length = 0;
        while (t < D) {
            const uint8_t block = v.at(t);
            if (block == 0x21) {
                uint64_t n = t + 3 + v.at(t + 2);
                if (t < D - 1 && v.at(t + 1) == 0xFE) n = t + 2;  // comment: sub-blocks from the start
                t = SkipSubBlocks(v, n) + 1;
            } else if (block == 0x2C) {
                if (t >= D - 9) break;
                t = SkipSubBlocks(v, t + 11 + ColourTableSize(v.at(t + 9))) + 1;
            } else {
                if (block == 0x3B) length = t - start + 1;
                break;
            }
        }
        if (length == 0 || length > D - start) return start + 16;
        c.emit(start, length, "gif", original);
        return start + length;
    });
    return c.found();
}

int quarneBMP(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < kMinBuffer) return 0;
    c.scan(kBMPSignature, D - 32, [&](uint64_t pos) -> std::optional<uint64_t> {
        const uint32_t size = v.u32le(pos + 2).value_or(0);
        const uint32_t header = v.u32le(pos + 14).value_or(0);
        const bool knownHeader = header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
        // A size of 0 would not move the search on; it is no bitmap.
        if (size == 0 || size > D - pos || !knownHeader) return pos + 32;
        const uint64_t length = std::min<uint64_t>(size, limits::kMaxBitmapLength);
        c.emit(pos, length, "bmp");
        return pos + length;
    });
    return c.found();
}

// ---- rows ----

FormatRow PNGFormat() {
    using namespace std::string_view_literals;
    return {.type = "png", .preferenceKey = "scanForPNG", .passes = {{{quarnePNG}, RunMode::Queued, true}},
            .signatures = {&kPNGSignature}, .imageType = true, .thumbnailed = true,
            .fuzzSeed = "\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xDE"
                        "\0\0\0\0IEND\xAE\x42\x60\x82"sv,
            .progressAfterQueuedRun = true};
}

FormatRow GIFFormat() {
    using namespace std::string_view_literals;
    return {.type = "gif", .preferenceKey = "scanForGIF", .passes = {{{quarneGIF}, RunMode::Sync, true}},
            .signatures = {&kGIFSignature}, .imageType = true, .thumbnailed = true,
            .fuzzSeed = "GIF89a\x01\0\x01\0\0\0\0\x21\xFE\x02hi\0\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B"sv};
}

FormatRow BMPFormat() {
    using namespace std::string_view_literals;
    return {.type = "bmp", .preferenceKey = "scanForBmp", .passes = {{{quarneBMP}, RunMode::Sync, true}},
            .signatures = {&kBMPSignature}, .imageType = true,
            .wholeFileSaves = {{.sniffed = "ico", .maxLength = 999'999, .savedAs = "ico", .marksHandled = true}},
            .fuzzSeed = "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0"sv};
}

}  // namespace siltra
