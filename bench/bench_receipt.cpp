// The installer-receipt reader over a receipt as large as the largest
// installers write: 300,000 files in 27,000 folders, eight names deep.
#include <benchmark/benchmark.h>

#include "extractors/stores/bom.h"
#include "receipt_samples.h"

namespace {

using namespace siltra;
using namespace siltra::test;

// Built once, on first use, and kept for the process. Each path's three folder names are the three
// lowest base-30 digits of i: for i = 931 they are Folder1/Folder1/Folder1. Since 30^3 is 27,000,
// the 300,000 files share 27,000 distinct folder paths.
const Bytes& LargeReceipt() {
    static const Bytes receipt = [] {
        std::vector<std::string> files;
        for (int i = 0; files.size() < 300'000; ++i) {
            std::string path = "/Applications/Tool.app/Contents";
            for (int level = 0, n = i; level < 3; ++level, n /= 30) path += "/Folder" + std::to_string(n % 30);
            files.push_back(path + "/Resource file " + std::to_string(i) + ".dat");
        }
        return ReceiptOf(files);
    }();
    return receipt;
}

void BM_ReceiptPaths(benchmark::State& state) {
    const Bytes& receipt = LargeReceipt();
    size_t paths = 0;
    for (auto _ : state) {
        // The receipt is read again on every iteration, so the time covers the whole read.
        const auto listing = ReadReceiptPaths(ByteView(receipt.data(), receipt.size()));
        paths = listing ? listing->paths.size() : 0;
        benchmark::DoNotOptimize(paths);
    }
    // The counters use the count from the last iteration; a failed read leaves 0, which also
    // zeroes the items processed.
    state.counters["paths"] = double(paths);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(receipt.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(paths));
}
BENCHMARK(BM_ReceiptPaths)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
