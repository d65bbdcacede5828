// Throughput of each extractor over 256 MiB of pseudo-random bytes with a few
// files of its kind embedded, and of the sniffer.
#include <benchmark/benchmark.h>

#include "bench_input.h"
#include "engine/null_progress.h"
#include "engine/quarner.h"
#include "engine/sniff.h"

namespace {

using namespace siltra;

class CountingProgress final : public NullProgress {
public:
    int saves = 0;
    void saveQuarne(const BufferPtr&, uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, int,
                    std::string_view) override {
        ++saves;
    }
};

const BufferPtr& Input() {
    static const BufferPtr input = MakeBuffer(bench::MakeBenchInput(256u << 20));
    return input;
}

void BM_JPEG(benchmark::State& state) {
    const BufferPtr& data = Input();
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state) benchmark::DoNotOptimize(quarner.quarneJPEG(data, "/bench/input.bin", "/bench/input.bin", false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JPEG)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_GuessExtension(benchmark::State& state) {
    const test::Bytes text(4096, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(GuessExtension(ByteView(text.data(), text.size())));
}
BENCHMARK(BM_GuessExtension);

}  // namespace

BENCHMARK_MAIN();
