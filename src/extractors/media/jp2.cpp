// JPEG 2000: a walk over the boxes that follow the signature box.
#include <atomic>

#include "engine/quarner.h"

namespace siltra {
namespace {
constexpr std::string_view kSignatureBox("\x00\x00\x00\x0CjP", 6);

bool PlausibleBoxType(ByteView v, size_t at) {
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t b = v.at(at + i, 0);
        if (b < 0x1A || b > 0x7F) return false;
    }
    return v.has(at, 4);
}
}  // namespace

int Quarner::quarneJP2(const BufferPtr& data, const std::string&, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < 101) return 0;
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < D - 6) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, kSignatureBox, cursor.load(), D - 6, cursor, D - 6);
        if (!hit) break;
        const size_t start = *hit;
        uint64_t b = start, end = start;
        int count = 1;
        bool codestream = false;
        for (;;) {
            auto len32 = v.u32be(b);
            if (!len32 || !v.has(b + 4, 4)) {
                end = b;
                break;
            }
            uint64_t L = *len32;
            if (L == 1) {
                const auto len64 = v.u64be(b + 8);
                if (!len64) {
                    end = b;
                    break;
                }
                L = *len64;
            }
            if (v.matches(b + 4, "jp2h")) ++count;
            if (v.matches(b + 4, "jp2c")) ++count, codestream = true;
            if (L == 0) {
                // The box runs to the end: stop at the codestream's end marker
                // FF D9 (kept), or before "endstr" or another signature box.
                // Searched in growing windows so the cost is the distance to
                // the first terminator, not the rest of the buffer.
                uint64_t best = D;
                for (uint64_t window = 1 << 16; b + 8 < D; window *= 2) {
                    const uint64_t from = b + 8, to = std::min<uint64_t>(D, from + window);
                    // Matches must start in the window; they may end a little past it.
                    ByteView part = v.sub(from, std::min<uint64_t>(D, to + kSignatureBox.size() - 1) - from);
                    uint64_t first = D;
                    if (auto e = part.find("\xFF\xD9")) first = std::min<uint64_t>(first, from + *e);
                    if (auto e = part.find("endstr")) first = std::min<uint64_t>(first, from + *e);
                    if (auto e = part.find(kSignatureBox)) first = std::min<uint64_t>(first, from + *e);
                    if (first < to) {
                        // FF D9 ends the codestream and belongs to it.
                        best = v.matches(first, {0xFF, 0xD9}) ? first + 2 : first;
                        break;
                    }
                    if (to == D) break;
                }
                end = best;
                break;
            }
            const bool fits = L <= UINT64_MAX - b;
            const uint64_t next = fits ? b + L : UINT64_MAX;
            if (!fits || !PlausibleBoxType(v, b + 4) || (next > D && !(codestream && L < 5'000'000)) || next <= b) {
                end = b;
                break;
            }
            b = next;
            if (b >= D) {
                end = b;
                break;
            }
        }
        if (codestream && count >= 3 && end > start) {
            c.saveQuarne(data, start, end - start, "jp2", originally, originally, 0);
            cursor.store(start + 100);
        } else {
            cursor.store(std::max<uint64_t>(end + 6, start + 1));
        }
    }
    return 0;
}

}  // namespace siltra
