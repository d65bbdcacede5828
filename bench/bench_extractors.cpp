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

test::Bytes Str(std::string_view s) { return test::Bytes(s.begin(), s.end()); }

// One input with a few still images of every kind: a tiny PNG, GIF, BMP,
// PICT, placeable WMF, EPS and JPEG 2000, each placed several times.
const BufferPtr& StillImages() {
    static const BufferPtr input = [] {
        std::vector<test::Bytes> samples;
        samples.push_back(Str(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xAE\x42\x60\x82", 20)));
        samples.push_back(test::Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B});
        test::Bytes bmp = Str("BM");
        bmp.resize(70, 0);
        bmp[2] = 70;
        bmp[14] = 40;
        samples.push_back(bmp);
        test::Bytes pict = {0, 40, 0, 0, 0, 0, 0, 10, 0, 10, 0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00};
        pict.resize(38, 0x22);
        pict.push_back(0);
        pict.push_back(0xFF);
        samples.push_back(pict);
        test::Bytes wmf = {0xD7, 0xCD, 0xC6, 0x9A};
        wmf.resize(22, 1);
        for (uint8_t b : {1, 0, 9, 0, 0, 3, 15, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 4, 0, 0, 0, 3, 1, 8, 0, 3, 0, 0, 0, 0, 0}) wmf.push_back(b);
        samples.push_back(wmf);
        samples.push_back(Str("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n%%Trailer\n%%EOF\n"));
        samples.push_back(test::Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10, 0, 0, 0, 8, 'j', 'p', '2', 'h',
                                      0, 0, 0, 0, 'j', 'p', '2', 'c', 0xFF, 0x4F, 0xFF, 0xD9});
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 2u << 20, samples));
    }();
    return input;
}

template <int (Quarner::*Method)(const BufferPtr&, const std::string&, const std::string&)>
void BM_StillImage(benchmark::State& state) {
    const BufferPtr& data = StillImages();
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state) benchmark::DoNotOptimize((quarner.*Method)(data, "/bench/input.bin", "/bench/input.bin"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StillImage<&Quarner::quarnePNG>)->Name("BM_PNG")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_StillImage<&Quarner::quarneGIF>)->Name("BM_GIF")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_StillImage<&Quarner::quarneBMP>)->Name("BM_BMP")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_StillImage<&Quarner::quarnePICT>)->Name("BM_PICT")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_StillImage<&Quarner::quarneWMF>)->Name("BM_WMF")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_StillImage<&Quarner::quarneEPS>)->Name("BM_EPS")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_StillImage<&Quarner::quarneJP2>)->Name("BM_JP2")->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_GuessExtension(benchmark::State& state) {
    const test::Bytes text(4096, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(GuessExtension(ByteView(text.data(), text.size())));
}
BENCHMARK(BM_GuessExtension);

}  // namespace

BENCHMARK_MAIN();
