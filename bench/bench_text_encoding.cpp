// Throughput of the text-encoding module over large buffers: the readers
// call it on whole inputs (titles and names are short, but salvaged text,
// the job's all-text file and sniffed heads are not).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "engine/byte_view.h"
#include "engine/text_encoding.h"

namespace {

using namespace siltra;

constexpr size_t kSize = 64u << 20;

ByteView View(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Words of lower-case letters with a capital now and then, and about one
// character in `everyHigh` (0: none) the two-byte UTF-8 "é".
std::string Text(size_t size, size_t everyHigh) {
    std::mt19937 random(3);
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) {
        const size_t word = 1 + random() % 9;
        for (size_t k = 0; k < word; ++k) {
            if (everyHigh && random() % everyHigh == 0) s += "\xC3\xA9";
            else s += char((k == 0 && random() % 8 == 0 ? 'A' : 'a') + random() % 26);
        }
        s += random() % 12 == 0 ? ".\n" : " ";
    }
    s.resize(size);
    while (!s.empty() && (static_cast<uint8_t>(s.back()) & 0x80) != 0) s.pop_back();  // no cut sequence at the end
    return s;
}

std::string RandomBytes(size_t size) {
    std::mt19937 random(5);
    std::string s(size, '\0');
    for (char& c : s) c = char(random());
    return s;
}

void BM_IsValidUTF8(benchmark::State& state) {
    static const std::string ascii = Text(kSize, 0), mixed = Text(kSize, 20);
    const std::string& text = state.range(0) ? mixed : ascii;
    for (auto _ : state) benchmark::DoNotOptimize(IsValidUTF8(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_IsValidUTF8)->Arg(0)->Arg(1)->ArgName("accented")->Unit(benchmark::kMillisecond);

void BM_UTF8FromUTF16(benchmark::State& state) {
    static const std::string utf16 = [] {
        const std::string text = Text(kSize / 2, 0);
        std::string s;
        for (char c : text) s += {c, '\0'};
        return s;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(UTF8FromUTF16(View(utf16), ByteOrder::LittleEndian));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf16.size()));
}
BENCHMARK(BM_UTF8FromUTF16)->Unit(benchmark::kMillisecond);

void BM_UTF8FromLatin1(benchmark::State& state) {
    static const std::string latin1 = [] {
        std::string s = Text(kSize, 0);
        for (size_t i = 0; i < s.size(); i += 37) s[i] = '\xE9';
        return s;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(UTF8FromLatin1(latin1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(latin1.size()));
}
BENCHMARK(BM_UTF8FromLatin1)->Unit(benchmark::kMillisecond);

// A needle that is not there, over text (letters everywhere) and over
// random bytes.
void BM_FindIgnoringCase(benchmark::State& state) {
    static const std::string text = Text(kSize, 0), noise = RandomBytes(kSize);
    const std::string& hay = state.range(0) ? noise : text;
    const std::string needle = state.range(1) ? "<!DOCTYPE svg" : "windowz";
    for (auto _ : state) benchmark::DoNotOptimize(FindIgnoringCase(View(hay), needle));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(hay.size()));
}
BENCHMARK(BM_FindIgnoringCase)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"noise", "punctuated"})
    ->Unit(benchmark::kMillisecond);

void BM_FindLast(benchmark::State& state) {
    static const std::string text = Text(kSize, 0);
    for (auto _ : state) benchmark::DoNotOptimize(View(text).findLast("trailer"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FindLast)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
