#include "engine/sound_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace siltra {
namespace {

// Successive 8-bit samples of sound differ by little; random bytes differ by
// 85 on average. Over 1,000 samples the busiest stretch of the measured sounds
// averages 48, compressed data (zlib, JPEG, PNG, FLAC) no less than 63 and
// compound-file streams no less than 78 (bench/sound_measure).
constexpr double kMaxMeanStep = 56;
// Sound seldom sits at 0 or 255 (at most 0.4% of the measured samples); a
// mean of 128 made of runs of 0 and 255 is a table of 32-bit numbers and -1
// markers, such as a compound file's allocation table.
constexpr double kMaxRailShare = 1.0 / 4;
// 16-bit words that are 0 or -1 are padding, counts and sign-extended small
// numbers in record structures (a quarter to a half of the words of office
// streams and metafiles); sound louder than the low byte hardly ever hits them.
constexpr double kMaxFlatWordShare = 1.0 / 16;
// Sound swings about zero (the measured sounds have an imbalance of at most
// 0.05); text in UTF-16 and unsigned measurements lie all on one side.
constexpr double kMaxImbalance = 0.5;

// Sums over 16-bit words in one byte order.
struct WordSums {
    double sum = 0, magnitudes = 0, steps = 0;
    size_t flat = 0;
    int previous = 0;

    void add(int w, bool first) {
        sum += w;
        magnitudes += std::abs(w);
        if (!first) steps += std::abs(w - previous);
        if (w == 0 || w == -1) ++flat;
        previous = w;
    }
    SampleStatistics::Words statistics(size_t count) const {
        const auto n = static_cast<double>(count);
        return {.mean = sum / n,
                .meanMagnitude = magnitudes / n,
                .meanStep = steps / (n - 1) / 256,
                .flatShare = static_cast<double>(flat) / n,
                .imbalance = magnitudes > 0 ? std::fabs(sum) / magnitudes : 1};
    }
};

}  // namespace

std::optional<SampleStatistics> MeasureSamples(ByteView bytes) {
    const size_t L = bytes.size();
    if (L < 1024 || L > 20'000'000) return std::nullopt;
    const size_t n = std::min<size_t>(L > 1'000'000 ? 10'000 : 1'000, L / 2);
    const size_t start = L / 2 - n / 2;
    double sum = 0, deviations = 0, steps = 0;
    size_t rails = 0;
    int previous = bytes.at(start);
    for (size_t i = 0; i < n; ++i) {
        const int b = bytes.at(start + i);
        sum += b;
        deviations += std::abs(b - 128);
        steps += std::abs(b - previous);
        rails += b == 0 || b == 255;
        previous = b;
    }
    SampleStatistics s;
    s.mean = sum / static_cast<double>(n);
    s.meanDeviation = deviations / static_cast<double>(n);
    s.meanStep = steps / static_cast<double>(n - 1);
    s.railShare = static_cast<double>(rails) / static_cast<double>(n);
    // n / 2 words from the same place, rounded down to a multiple of 4.
    const size_t words = n / 2;
    const size_t wordStart = start & ~size_t{3};
    WordSums be, le;
    for (size_t i = 0; i < words; ++i) {
        const size_t off = wordStart + 2 * i;
        be.add(static_cast<int16_t>(bytes.u16be(off).value_or(0)), i == 0);
        le.add(static_cast<int16_t>(bytes.u16le(off).value_or(0)), i == 0);
    }
    s.bigEndian = be.statistics(words);
    s.littleEndian = le.statistics(words);
    return s;
}

bool StartsLikeCompoundFileData(ByteView bytes) {
    const std::initializer_list<uint8_t> heads[] = {
        {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1},  // compound file header
        {0xFE, 0xFF, 0x00, 0x00},                          // property set, version 0
        {0xFE, 0xFF, 0x01, 0x00},                          // property set, version 1
        {0xEC, 0xA5, 0xC1, 0x00},                          // Word document: file information block
        {0x09, 0x08, 0x10, 0x00, 0x00, 0x06},              // workbook: BIFF8 beginning-of-file record
        {0x09, 0x08, 0x08, 0x00, 0x00, 0x05},              // workbook: BIFF5 beginning-of-file record
        {0x0F, 0x00, 0xE8, 0x03},                          // presentation: document container
        {0x00, 0x00, 0xF6, 0x0F},                          // presentation: current user atom
    };
    for (const auto& head : heads)
        if (bytes.matches(0, head)) return true;
    return false;
}

bool LooksLikeSFIL(ByteView bytes, bool* is16Bit, bool* isBigEndian) {
    if (StartsLikeCompoundFileData(bytes)) return false;
    const auto s = MeasureSamples(bytes);
    if (!s) return false;
    if (std::fabs(s->mean - 128) < 10 && s->meanStep <= kMaxMeanStep && s->railShare <= kMaxRailShare) {
        if (is16Bit) *is16Bit = false;
        if (isBigEndian) *isBigEndian = true;
        return true;
    }
    // Not 8-bit sound; perhaps quiet 16-bit sound, whose high bytes sit near
    // 0 and 255 and pull the mean of the bytes away from 128.
    const double k = std::fabs(s->mean - 128) * 1.5;
    const double a2 = s->meanDeviation / 2;
    const auto isSound = [&](const SampleStatistics::Words& w) {
        return k > std::fabs(w.mean / 256) && a2 > std::fabs(w.meanMagnitude / 128) * 1.05 &&
               w.meanStep <= kMaxMeanStep && w.flatShare <= kMaxFlatWordShare && w.imbalance <= kMaxImbalance;
    };
    bool yes = false;
    if (isSound(s->bigEndian)) {
        if (is16Bit) *is16Bit = true;
        if (isBigEndian) *isBigEndian = true;
        yes = true;
    }
    // Tested last, so it wins.
    if (isSound(s->littleEndian)) {
        if (is16Bit) *is16Bit = true;
        if (isBigEndian) *isBigEndian = false;
        yes = true;
    }
    return yes;
}

}  // namespace siltra
