// Headerless sound data: does a run of bytes look like raw PCM samples?
#pragma once

#include <optional>

#include "engine/byte_view.h"

namespace siltra {

// What LooksLikeSFIL measures over the bytes it samples, the middle 1,000
// (10,000 beyond 1,000,000 bytes).
struct SampleStatistics {
    // The bytes as 8-bit unsigned samples.
    double mean = 0;
    double meanDeviation = 0;  // |byte - 128|
    double meanStep = 0;       // |byte - the byte before|
    double railShare = 0;      // of the bytes that are 0 or 255
    // The bytes as signed 16-bit words in one byte order.
    struct Words {
        double mean = 0;
        double meanMagnitude = 0;
        double meanStep = 0;   // |word - the word before| / 256: the step of the words seen as 8-bit samples
        double flatShare = 0;  // of the words that are 0 or -1
        double imbalance = 0;  // |sum| / sum of magnitudes: 0 swinging evenly about zero, 1 all on one side
    };
    Words bigEndian, littleEndian;
};

// None when the data is too short or too long to judge (1,024 to 20,000,000 bytes).
std::optional<SampleStatistics> MeasureSamples(ByteView bytes);

// YES when the bytes look like raw sound samples: 8-bit unsigned samples
// about 128 that move in small steps, or quiet 16-bit words that swing about
// zero. When `is16Bit` is given the sample size and byte order are worked out
// too.
bool LooksLikeSFIL(ByteView bytes, bool* is16Bit = nullptr, bool* isBigEndian = nullptr);

// True when the bytes start as a compound file or as one of the streams of
// the common office documents in one: never raw samples, whatever their
// statistics say.
bool StartsLikeCompoundFileData(ByteView bytes);

}  // namespace siltra
