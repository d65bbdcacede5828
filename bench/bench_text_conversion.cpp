// Throughput of the in-memory document readers: Word XML and OpenDocument
// main parts as text, and a Word package unpacked and read. The programs
// the converter runs are timed by bench/conversions.sh.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "engine/null_progress.h"
#include "extractors/documents/docx_writer.h"
#include "extractors/documents/text_conversion.h"

namespace {

using namespace siltra;

// Paragraphs of made-up words, `size` bytes of text in all: text that
// compresses about as well as prose does.
std::string Paragraphs(size_t size) {
    static constexpr std::string_view kSyllables[] = {"ka", "to", "ri", "men", "sul", "ve", "dor", "pa", "lin", "que",
                                                      "ab", "est", "or", "um", "tra", "ne"};
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) {
        for (int word = 0; word < 40; ++word) {
            for (uint32_t k = 0, n = 1 + random() % 4; k < n; ++k) text += kSyllables[random() % 16];
            text += word % 13 == 12 ? "\t" : " ";
        }
        text += "end.\n";
    }
    return text;
}

ByteView View(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

struct Call {
    NullProgress progress;
    ExtractorCall call{progress, CallSetup{.from = "/in/bench.docx", .originally = "/in/bench.docx"}};
};

void BM_WordXMLText(benchmark::State& state) {
    std::string xml = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (size_t i = 0; xml.size() < (8u << 20); ++i)
        xml += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + " holds a sentence</w:t><w:tab/><w:t>and a tab."
               "</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    Call c;
    for (auto _ : state) benchmark::DoNotOptimize(WordXMLText(c.call, View(xml)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_WordXMLText)->Unit(benchmark::kMillisecond);

void BM_OpenDocumentXMLText(benchmark::State& state) {
    std::string xml = "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>";
    for (size_t i = 0; xml.size() < (8u << 20); ++i)
        xml += "<text:p>Paragraph " + std::to_string(i) + " holds<text:s text:c=\"2\"/>a sentence<text:tab/>"
               "and a <text:span>tab</text:span>.</text:p>";
    xml += "</office:text></office:body></office:document-content>";
    Call c;
    for (auto _ : state) benchmark::DoNotOptimize(OpenDocumentXMLText(c.call, View(xml)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_OpenDocumentXMLText)->Unit(benchmark::kMillisecond);

void BM_PackagedDocumentText(benchmark::State& state) {
    // Within the unpack budget of the package (a multiple of its length).
    const std::string docx = MakeDocx(Paragraphs(1u << 20)).value_or("");
    Call c;
    if (!PackagedDocumentText(c.call, View(docx))) state.SkipWithError("the package was not read");
    for (auto _ : state) benchmark::DoNotOptimize(PackagedDocumentText(c.call, View(docx)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(docx.size()));
}
BENCHMARK(BM_PackagedDocumentText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
