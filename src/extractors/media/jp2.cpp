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
                ByteView rest = v.from(b + 8);
                uint64_t best = D;
                if (auto e = rest.find("\xFF\xD9")) best = std::min<uint64_t>(best, b + 8 + *e + 2);
                if (auto e = rest.find("endstr")) best = std::min<uint64_t>(best, b + 8 + *e);
                if (auto e = rest.find(kSignatureBox)) best = std::min<uint64_t>(best, b + 8 + *e);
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
