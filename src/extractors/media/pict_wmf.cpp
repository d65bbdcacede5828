// PICT, WMF and EMF pictures.
#include <atomic>

#include "engine/quarner.h"

namespace siltra {
namespace {
constexpr size_t kPICTFileHeader = 512;  // the zeroed header PICT files carry on disk
constexpr uint64_t kMaxMetafile = 10'485'759;
constexpr uint8_t kPlaceableKey[] = {0xD7, 0xCD, 0xC6, 0x9A};
}  // namespace

int Quarner::quarnePICT(const BufferPtr& data, const std::string& path, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < 9) return 0;
    int found = 0;
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < D - 8) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, std::string_view("\x00\x11\x02\xFF\x0C\x00", 6), cursor.load(), D - 8, cursor, D - 8);
        if (!hit) break;
        if (*hit < 10) {  // no room for the size word and the frame before it
            cursor.store(*hit + 1);
            continue;
        }
        const size_t start = *hit - 10;
        const size_t size16 = *v.u16be(start);
        size_t length = D - start;
        if (size16 > 1) {
            // The 16-bit size wraps for pictures over 64 KiB: try each wrap for
            // the end-of-picture opcode 00 FF.
            for (uint64_t k = size16; k < D - start; k += 65'536)
                if (v.matches(start + k - 2, {0x00, 0xFF})) {
                    length = static_cast<size_t>(k);
                    break;
                }
        }
        if (start == 0 && length > D - 8) c.setAtomicFileFound(true);
        std::vector<uint8_t> file(kPICTFileHeader, 0);
        const ByteView picture = v.sub(start, length);
        file.insert(file.end(), picture.data(), picture.data() + picture.size());
        const size_t n = file.size();
        c.saveQuarne(MakeBuffer(std::move(file)), 0, n, "pct", path, originally, found);
        ++found;
        // A picture shorter than its own header would send the search back
        // to the same signature: always move past it.
        cursor.store(std::max<uint64_t>(start + length, *hit + 1));
    }
    return found;
}

int Quarner::quarneWMF(const BufferPtr& data, const std::string& path, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < 101) return 0;
    int found = 0;

    // Pass 1: Windows metafiles, found by their METAHEADER.
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < D - 8) {
        if (c.stopQuarner()) break;
        // Header size 9 words and version 0x0300 sit at pos + 2.
        const uint64_t from = cursor.load() + 2;
        const auto hit = findArmed(v, std::string_view("\x09\x00\x00\x03", 4), from, D - 24 + 2, cursor, D - 24);
        if (!hit) {
            cursor.store(cursor.load() + 8);
            break;
        }
        const size_t pos = *hit - 2;
        const bool header = v.at(pos) <= 1 && v.at(pos + 1) == 0 && v.matches(pos + 16, {0, 0}) &&
                            (v.at(pos + 10) != 0 || v.at(pos + 11) != 0);
        if (!header) {
            cursor.store(pos + 1);
            continue;
        }
        const size_t start = (pos >= 22 && v.matches(pos - 22, {kPlaceableKey[0], kPlaceableKey[1], kPlaceableKey[2], kPlaceableKey[3]})) ? pos - 22 : pos;
        const uint32_t sizeWords = *v.u32le(pos + 6);
        const uint64_t size = 2ull * sizeWords;
        const uint64_t objects = *v.u16le(pos + 10);
        bool ok = 6 * objects <= size;
        uint64_t words = 0;
        for (size_t r = pos + 18; ok;) {
            const auto recordWords = v.u32le(r);
            const auto function = v.u16le(r + 4);
            if (!recordWords || !function || *function > 4094) {
                ok = false;
                break;
            }
            words += *recordWords;
            if (words > (sizeWords & 0x7FFFFFFF) || *recordWords < 3) {
                ok = false;
                break;
            }
            r += 2 * size_t{*recordWords};
            if (*function == 0 || r >= D - 6) break;
        }
        if (ok && size >= 1 && size <= kMaxMetafile && pos + size <= D) {
            const uint64_t length = pos + size - start;
            if (start == 0 && length > D - 8) c.setAtomicFileFound(true);
            c.saveQuarne(data, start, length, "wmf", path, originally, found);
            ++found;
            cursor.store(pos + size);
        } else {
            cursor.store(pos + 26);
        }
    }

    // Pass 2: enhanced metafiles: header record type 1 with " EMF" at 40.
    cursor.store(0);
    while (cursor.load() < D - 8) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, " EMF", cursor.load() + 40, D - 52 + 40, cursor, D - 52);
        if (!hit) break;
        const size_t pos = *hit - 40;
        const uint32_t size = *v.u32le(pos + 48);
        if (*v.u32le(pos) == 1 && size >= 1 && size <= kMaxMetafile && size <= D - pos) {
            if (pos == 0 && size > D - 8) c.setAtomicFileFound(true);
            c.saveQuarne(data, pos, size, "emf", path, originally, found);
            ++found;
            cursor.store(pos + size);
        } else {
            cursor.store(pos + 8);
        }
    }
    return found;
}

}  // namespace siltra
