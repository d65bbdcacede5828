// The property-list reader on a 64 MiB binary list (photos as data values
// among many small records) beside the JPEG extractor over the same bytes:
// the pre-pass, libplist's parse, the data values handed on and the list's
// XML text, against one search of the bytes for pictures.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <map>

#include "engine/extractor_call.h"
#include "engine/null_progress.h"
#include "engine/plist.h"
#include "extractors/media/still_images.h"
#include "extractors/stores/stores.h"
#include "bench_input.h"
#include "fixtures.h"

namespace {

using namespace siltra;
using bench::CountingProgress;

constexpr size_t kListBytes = 64u << 20;
constexpr size_t kRecordBytes = 40;  // a record's share of the list, about
// Small records of four values each (nine nodes with their keys): none, a
// list's worth, and a million nodes' worth.
constexpr int kRecordCounts[] = {0, 10'000, 110'000};

// A photo library's list: `records` records of a name, a number, a flag
// and a date, and albums of distinct JPEGs up to 64 MiB in all.
BufferPtr MakePhotoList(int recordCount) {
    plist_t root = plist_new_dict();
    plist_t records = plist_new_array();
    for (int i = 0; i < recordCount; ++i) {
        plist_t r = plist_new_dict();
        plist_dict_set_item(r, "name", plist_new_string(("IMG_" + std::to_string(i) + ".JPG").c_str()));
        plist_dict_set_item(r, "size", plist_new_uint(static_cast<uint64_t>(i) * 977));
        plist_dict_set_item(r, "hidden", plist_new_bool(i % 7 == 0));
        plist_dict_set_item(r, "taken", plist_new_date(600'000'000 + i, 0));
        plist_array_append_item(records, r);
    }
    plist_dict_set_item(root, "records", records);
    plist_t photos = plist_new_array();
    size_t total = 0;
    for (int seed = 1; total + recordCount * kRecordBytes < kListBytes; ++seed) {
        const test::Bytes jpeg = test::MakeJPEG(640, 480, seed % 3 == 0, seed, 92);
        plist_t album = plist_new_dict();
        plist_dict_set_item(album, "title", plist_new_string(("Album " + std::to_string(seed)).c_str()));
        plist_dict_set_item(album, "jpeg", plist_new_data(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
        plist_array_append_item(photos, album);
        total += jpeg.size();
    }
    plist_dict_set_item(root, "photos", photos);
    char* bin = nullptr;
    uint32_t n = 0;
    plist_to_bin(root, &bin, &n);
    BufferPtr bytes = MakeBuffer(ByteView(reinterpret_cast<const uint8_t*>(bin), n));
    plist_to_bin_free(bin);
    plist_free(root);
    return bytes;
}

// The lists, made once before any timing.
std::map<int, BufferPtr>& PhotoLists() {
    static std::map<int, BufferPtr> lists;
    return lists;
}
const BufferPtr& PhotoList(const benchmark::State& state) { return PhotoLists().at(static_cast<int>(state.range(0))); }

template <Extractor extractor>
void BM_OnPhotoList(benchmark::State& state) {
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = PhotoList(state), .from = "/bench/photos.plist", .originally = "/bench/photos.plist"});
    CountingProgress progress;
    for (auto _ : state) {
        ExtractorCall call(progress, nullptr, setup);
        benchmark::DoNotOptimize(extractor(call));
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PhotoList(state)->size()));
    state.counters["saved"] = progress.saves / n;
    state.counters["handedBack"] = progress.handedBack / n;
    state.counters["MiB"] = static_cast<double>(PhotoList(state)->size()) / (1 << 20);
}
void RecordCounts(benchmark::internal::Benchmark* b) {
    for (int records : kRecordCounts) b->Arg(records);
    b->ArgName("records")->Unit(benchmark::kMillisecond)->MinTime(1);
}
BENCHMARK(BM_OnPhotoList<quarneJPEG>)->Name("BM_JPEG_on_list")->Apply(RecordCounts);
BENCHMARK(BM_OnPhotoList<quarnePlist>)->Name("BM_Plist")->Apply(RecordCounts);

// The parts of the reader alone: the pre-pass, and the pre-pass with libplist's parse.
void BM_PlistPrePass(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MeasurePlist(PhotoList(state)->view()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PhotoList(state)->size()));
}
BENCHMARK(BM_PlistPrePass)->Apply(RecordCounts);

void BM_PlistParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PropertyList::parse(PhotoList(state)->view()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PhotoList(state)->size()));
}
BENCHMARK(BM_PlistParse)->Apply(RecordCounts);

void BM_PlistXML(benchmark::State& state) {
    const auto list = PropertyList::parse(PhotoList(state)->view());
    for (auto _ : state) benchmark::DoNotOptimize(list->xmlText());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PhotoList(state)->size()));
}
BENCHMARK(BM_PlistXML)->Apply(RecordCounts);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int records : kRecordCounts) PhotoLists()[records] = MakePhotoList(records);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
