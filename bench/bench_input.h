// Pseudo-random bytes with real JPEGs embedded every few MiB.
#pragma once

#include "engine/null_progress.h"
#include "fixtures.h"

namespace siltra::bench {

// `samples` placed in turn every `spacing` bytes; by default JPEGs.
inline test::Bytes MakeBenchInput(size_t bytes, size_t spacing = 4u << 20,
                                  const std::vector<test::Bytes>& samples = {}) {
    test::Bytes data = test::RandomBytes(bytes, 1234);
    int seed = 1;
    size_t next = 0;
    for (size_t at = spacing / 2; at + 200'000 < bytes; at += spacing) {
        const test::Bytes sample =
            samples.empty() ? test::MakeJPEG(320, 240, (seed % 2) == 0, seed) : samples[next++ % samples.size()];
        std::copy(sample.begin(), sample.end(), data.begin() + static_cast<long>(at));
        ++seed;
    }
    return data;
}

// Counts what a reader saves and hands back, and keeps nothing.
class CountingProgress final : public NullProgress {
public:
    int saves = 0;
    int handedBack = 0;
    void saveQuarne(const BufferPtr&, uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, int,
                    std::string_view) override {
        ++saves;
    }
    int quarneDataRecursive(BufferPtr, std::string, std::string, int, std::string) override {
        ++handedBack;
        return 0;
    }
};

}  // namespace siltra::bench
