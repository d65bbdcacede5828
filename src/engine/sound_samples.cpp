#include "engine/sound_samples.h"

#include <cmath>
#include <cstdlib>

namespace siltra {

bool LooksLikeSFIL(ByteView bytes, bool* is16Bit, bool* isBigEndian) {
    const size_t L = bytes.size();
    if (L < 1024 || L > 20'000'000) return false;
    if (bytes.find("sfil")) {
        if (!is16Bit) return true;
        *is16Bit = false;
        if (isBigEndian) *isBigEndian = true;
    }
    size_t n = L > 1'000'000 ? 10'000 : 1'000;
    n = std::min(n, L / 2);
    // Mean and mean absolute deviation from 128 over n bytes centred in the data.
    const size_t start = L / 2 - n / 2;
    double sum = 0, absDev = 0;
    for (size_t i = 0; i < n; ++i) {
        const int b = bytes.at(start + i);
        sum += b;
        absDev += std::abs(b - 128);
    }
    const double m = sum / static_cast<double>(n);
    const double a = absDev / static_cast<double>(n);
    if (std::fabs(m - 128) < 10) {
        if (is16Bit) *is16Bit = false;
        if (isBigEndian) *isBigEndian = true;
        return true;
    }
    const size_t words = n / 2;
    if (words == 0) return false;
    const size_t wordStart = (L / 2 - n / 2) & ~size_t{3};
    double sumBE = 0, absBE = 0, sumLE = 0, absLE = 0;
    for (size_t i = 0; i < words; ++i) {
        const size_t off = wordStart + 2 * i;
        const auto be = static_cast<int16_t>(bytes.u16be(off).value_or(0));
        const auto le = static_cast<int16_t>(bytes.u16le(off).value_or(0));
        sumBE += be;
        absBE += std::abs(be);
        sumLE += le;
        absLE += std::abs(le);
    }
    const double k = std::fabs(m - 128) * 1.5;
    const double a2 = a / 2;
    const double w = static_cast<double>(words);
    bool yes = false;
    if (k > std::fabs((sumBE / w) / 256) && a2 > std::fabs((absBE / w) / 128) * 1.05) {
        if (is16Bit) *is16Bit = true;
        if (isBigEndian) *isBigEndian = true;
        yes = true;
    }
    if (k > std::fabs((sumLE / w) / 256) && a2 > std::fabs((absLE / w) / 128) * 1.05) {
        if (is16Bit) *is16Bit = true;
        if (isBigEndian) *isBigEndian = false;
        yes = true;
    }
    return yes;
}

}  // namespace siltra
