// Pseudo-random bytes with real JPEGs embedded every few MiB.
#pragma once

#include "fixtures.h"

namespace siltra::bench {

inline test::Bytes MakeBenchInput(size_t bytes, size_t spacing = 4u << 20) {
    test::Bytes data = test::RandomBytes(bytes, 1234);
    int seed = 1;
    for (size_t at = spacing / 2; at + 200'000 < bytes; at += spacing) {
        const test::Bytes jpeg = test::MakeJPEG(320, 240, (seed % 2) == 0, seed);
        std::copy(jpeg.begin(), jpeg.end(), data.begin() + static_cast<long>(at));
        ++seed;
    }
    return data;
}

}  // namespace siltra::bench
