// Throughput of each extractor over 256 MiB of pseudo-random bytes with a few
// files of its kind embedded, and of the sniffer.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <atomic>
#include <random>

#include "bench_input.h"
#include "engine/byte_classes.h"
#include "engine/format_table.h"
#include "engine/null_progress.h"
#include "engine/extractor_call.h"
#include "engine/quarner.h"
#include "extractors/media/audio.h"
#include "extractors/media/movies.h"
#include "extractors/archives/archives.h"
#include "extractors/documents/html.h"
#include "extractors/documents/ole.h"
#include "extractors/text/ascii.h"
#include "extractors/text/base64.h"
#include "extractors/text/hex.h"
#include "extractors/media/still_images.h"
#include "engine/sniff.h"
#include "movie_samples.h"
#include "extractors/pdf/pdf_document.h"

namespace {

using namespace siltra;

// Counts the saves the extractor under test reports and ignores every argument; the count is never
// reset, so it spans all iterations of a run and the "found" counters divide it by the iteration
// count.
class CountingProgress final : public NullProgress {
public:
    int saves = 0;
    // Called once per extracted item, and each call adds one.
    void saveQuarne(const BufferPtr&, uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, int,
                    std::string_view) override {
        ++saves;
    }
};

// One call of `extractor` over the whole of `data`, searched directly.
int CallOn(Extractor extractor, const BufferPtr& data, QuarnerProgress& progress, const std::string& from) {
    // A fresh call is built on each use from a CallSetup passed by value, naming the same path as
    // both source and original; nothing is shared between calls except `progress`.
    ExtractorCall call(progress, CallSetup{.data = data, .from = from, .originally = from});
    return extractor(call);
}

// The shared 256 MiB (256u << 20 = 268,435,456 bytes) input is built on first use and reused by
// every benchmark that asks for it, so its build cost falls outside the timed loops.
const BufferPtr& Input() {
    static const BufferPtr input = MakeBuffer(bench::MakeBenchInput(256u << 20));
    return input;
}

// Calls of an extractor over the whole of `data`, searched directly.
std::shared_ptr<const CallSetup> WholeCall(const BufferPtr& data, const std::string& path = "/bench/input.bin") {
    // The setup is built once and shared, so each iteration's ExtractorCall costs no copy of the
    // path strings.
    return std::make_shared<const CallSetup>(CallSetup{.data = data, .from = path, .originally = path});
}

// Measures JPEG extraction over the plain noise input, with no Quarner passed to the call.
void BM_JPEG(benchmark::State& state) {
    const BufferPtr& data = Input();
    CountingProgress progress;
    const auto setup = WholeCall(data);
    for (auto _ : state) {
        // A new call per iteration, so no position or state carries over from the previous pass.
        ExtractorCall call(progress, nullptr, setup);
        benchmark::DoNotOptimize(quarneJPEG(call));
    }
    // Bytes per second is the input size times the iteration count; for example 10 iterations over
    // 268,435,456 bytes report 2,684,354,560 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    // Average saves per pass; with `progress` shared across iterations, 40 saves over 10
    // iterations report 4.
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JPEG)->Unit(benchmark::kMillisecond)->MinTime(2);

// Copies the characters of `s` byte for byte, including any zero bytes a sized string_view
// carries.
test::Bytes Str(std::string_view s) { return test::Bytes(s.begin(), s.end()); }

// One input with a few still images of every kind: a tiny PNG, GIF, BMP,
// PICT, placeable WMF, EPS and JPEG 2000, each placed several times.
const BufferPtr& StillImages() {
    // The lambda runs once, at the first call, and its result lives for the rest of the process.
    static const BufferPtr input = [] {
        std::vector<test::Bytes> samples;
        // The explicit length 20 is needed because the literal holds zero bytes; without it the
        // view would stop at the first zero.
        samples.push_back(Str(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xAE\x42\x60\x82", 20)));
        samples.push_back(test::Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B});
        test::Bytes bmp = Str("BM");
        bmp.resize(70, 0);
        bmp[2] = 70;
        bmp[14] = 40;
        samples.push_back(bmp);
        // The first two bytes, read big-endian, are 0 and 40, which matches the sample's final
        // length: 38 bytes after the resize plus the two pushed below.
        test::Bytes pict = {0, 40, 0, 0, 0, 0, 0, 10, 0, 10, 0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00};
        // Fills bytes 16 to 37 with 0x22, keeping the 16 bytes given above.
        pict.resize(38, 0x22);
        pict.push_back(0);
        pict.push_back(0xFF);
        samples.push_back(pict);
        // Four bytes, padded with 1s to 22, then the 32 bytes of the loop below, for 54 bytes in
        // all.
        test::Bytes wmf = {0xD7, 0xCD, 0xC6, 0x9A};
        wmf.resize(22, 1);
        for (uint8_t b : {1, 0, 9, 0, 0, 3, 15, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 4, 0, 0, 0, 3, 1, 8, 0, 3, 0, 0, 0, 0, 0}) wmf.push_back(b);
        samples.push_back(wmf);
        samples.push_back(Str("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n%%Trailer\n%%EOF\n"));
        samples.push_back(test::Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10, 0, 0, 0, 8, 'j', 'p', '2', 'h',
                                      0, 0, 0, 0, 'j', 'p', '2', 'c', 0xFF, 0x4F, 0xFF, 0xD9});
        // Unlike Input(), this input gets its own samples, so the still image benchmarks do not
        // share the JPEG benchmark's buffer.
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 2u << 20, samples));
    }();
    return input;
}

// An extractor over the whole input, searched directly (as a buffer below
// the signature pass's size is).
template <Extractor extractor>
void BM_Extractor(benchmark::State& state) {
    const BufferPtr& data = StillImages();
    CountingProgress progress;
    // Unlike BM_JPEG, each call here receives a Quarner built on the same progress.
    Quarner quarner(progress);
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = data, .from = "/bench/input.bin", .originally = "/bench/input.bin"});
    for (auto _ : state) {
        ExtractorCall call(progress, &quarner, setup);
        benchmark::DoNotOptimize(extractor(call));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Extractor<quarnePNG>)->Name("BM_PNG")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Extractor<quarneGIF>)->Name("BM_GIF")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Extractor<quarneBMP>)->Name("BM_BMP")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Extractor<quarnePICT>)->Name("BM_PICT")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Extractor<quarneWMF>)->Name("BM_WMF")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Extractor<quarneEPS>)->Name("BM_EPS")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Extractor<quarneJP2>)->Name("BM_JP2")->Unit(benchmark::kMillisecond)->MinTime(1);

// TIFFs made by hand (a 1 MiB strip each) placed through 256 MiB of noise.
const BufferPtr& TIFFs() {
    static const BufferPtr input = [] {
        // Sixty-four bytes of header and directory, later followed by the strip; bytes not written
        // below stay zero.
        test::Bytes tiff(64, 0);
        // Little-endian byte order mark, 42, the directory offset 8, and at offset 8 an entry
        // count of 4.
        const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
        std::copy(std::begin(head), std::end(head), tiff.begin());
        auto entry = [&](size_t i, uint16_t tag, uint32_t value) {
            // Each entry is 12 bytes starting at offset 10: two tag bytes, type 4 at +2, count 1
            // at +4 and a four-byte little-endian value at +8; entry 3 ends at 10 + 48 = 58,
            // inside the 64-byte head.
            const size_t e = 10 + 12 * i;
            tiff[e] = uint8_t(tag), tiff[e + 1] = uint8_t(tag >> 8), tiff[e + 2] = 4, tiff[e + 4] = 1;
            for (int k = 0; k < 4; ++k) tiff[e + 8 + size_t(k)] = uint8_t(value >> (8 * k));
        };
        // The third entry's value 64 is where the resize below starts the strip, and the fourth's
        // value 1 << 20 is that strip's length.
        entry(0, 256, 1024), entry(1, 257, 1024), entry(2, 273, 64), entry(3, 279, 1 << 20);
        // 64 + 1,048,576 = 1,048,640 bytes per sample, the strip filled with 0x55.
        tiff.resize(64 + (1 << 20), 0x55);
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 8u << 20, {tiff}));
    }();
    return input;
}

void BM_TIFF(benchmark::State& state) {
    const BufferPtr& data = TIFFs();
    CountingProgress progress;
    const auto setup = WholeCall(data);
    for (auto _ : state) {
        ExtractorCall call(progress, nullptr, setup);
        // The same `true` flag is passed in both TIFF benchmarks.
        benchmark::DoNotOptimize(quarneTIFF(call, true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TIFF)->Unit(benchmark::kMillisecond)->MinTime(1);

// Measuring one 50 MB raw file: the walker reads its directories, not its data.
void BM_TIFFOneLargeRaw(benchmark::State& state) {
    // Built inside the benchmark function, outside the timed loop, so its 50,000,000-byte fill is
    // not measured.
    test::Bytes raw(50'000'000, 0x66);
    // Zeroes the first 100 bytes so that bytes the entries below leave unset read as zero; the
    // strip starts at offset 100.
    std::fill(raw.begin(), raw.begin() + 100, 0);
    const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0};
    std::copy(std::begin(head), std::end(head), raw.begin());
    auto entry = [&](size_t i, uint16_t tag, uint16_t type, uint32_t value) {
        const size_t e = 10 + 12 * i;
        raw[e] = uint8_t(tag), raw[e + 1] = uint8_t(tag >> 8), raw[e + 2] = uint8_t(type), raw[e + 4] = 1;
        for (int k = 0; k < 4; ++k) raw[e + 8 + size_t(k)] = uint8_t(value >> (8 * k));
    };
    // The fourth entry's value, 49,999,900, is 50,000,000 minus the 100-byte head, so the strip
    // runs to the last byte of the buffer.
    entry(0, 256, 4, 4000), entry(1, 257, 4, 3000), entry(2, 273, 4, 100), entry(3, 279, 4, 49'999'900),
        entry(4, 37398, 1, 1);
    const BufferPtr data = MakeBuffer(std::move(raw));
    CountingProgress progress;
    const auto setup = WholeCall(data, "/bench/shot.nef");
    for (auto _ : state) {
        ExtractorCall call(progress, nullptr, setup);
        benchmark::DoNotOptimize(quarneTIFF(call, true));
    }
    // No bytes-processed rate is set here, so the report gives time per call in microseconds and
    // the found count only.
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TIFFOneLargeRaw)->Unit(benchmark::kMicrosecond);

void BM_GuessExtension(benchmark::State& state) {
    // Four kilobytes of the single letter 'a', identical on every iteration.
    const test::Bytes text(4096, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(GuessExtension(ByteView(text.data(), text.size())));
}
BENCHMARK(BM_GuessExtension);

// Compressed streams: a zlib stream, a bzip2 stream and a gzip member of a
// small bitmap, placed through 256 MiB of noise. Two-byte zlib headers stand
// once in about 7 KiB of noise, so the search must reject them cheaply.
const BufferPtr& CompressedStreams() {
    static const BufferPtr input = [] {
        test::Bytes bmp = Str("BM");
        bmp.resize(4000, 0x33);
        std::vector<test::Bytes> samples;
        // `windowBits` picks zlib's wrapper: 15 gives a zlib header and trailer, 31 (15 + 16) a
        // gzip member, so the two calls below make the zlib and gzip samples.
        auto compressed = [&](int windowBits) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
            // Sized past deflateBound so a single deflate call with Z_FINISH can complete the
            // stream in one pass.
            test::Bytes out(deflateBound(&z, bmp.size()) + 32);
            z.next_in = bmp.data();
            z.avail_in = static_cast<uInt>(bmp.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            // Trims the buffer to the bytes actually written.
            out.resize(z.total_out);
            deflateEnd(&z);
            return out;
        };
        samples.push_back(compressed(15));
        samples.push_back(compressed(31));
        // `size` goes in as the room in `bz` and comes back from BZ2_bzBuffToBuffCompress as the
        // compressed length, which the resize below keeps.
        unsigned size = 8000;
        test::Bytes bz(size);
        // Block size 9, no verbosity, and work factor 0 for the library's default.
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bz.data()), &size, reinterpret_cast<char*>(bmp.data()),
                                 static_cast<unsigned>(bmp.size()), 9, 0, 0);
        bz.resize(size);
        samples.push_back(bz);
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 4u << 20, samples));
    }();
    return input;
}

// An archive reader over the compressed streams, searched directly (arg 0),
// or through one signature pass of the flate and zip rows built in each run
// (arg 1), as the scanner searches a window of this size.
template <Extractor extractor>
void BM_ArchiveReader(benchmark::State& state) {
    const BufferPtr& data = CompressedStreams();
    CountingProgress progress;
    Quarner quarner(progress);
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = data, .from = "/bench/input.bin", .originally = "/bench/input.bin"});
    // The flate and zip signature rows are merged into one set, built once outside the timed loop.
    std::vector<const Signature*> signatures = FindFormat("flate")->signatures;
    for (const Signature* s : FindFormat("zip")->signatures) signatures.push_back(s);
    const auto set = SignatureSet::Of(signatures);
    for (auto _ : state) {
        // Index and range are fresh each iteration; with argument 0 the range keeps no index and
        // the extractor searches the data directly.
        SignatureIndex index;
        CallRange range;
        if (state.range(0)) {
            // With argument 1 the index over the whole buffer is rebuilt inside each timed
            // iteration, so its build cost is part of the measured time.
            index.build(set, data->view(), 0, data->size(), true);
            range.index = &index;
        }
        ExtractorCall call(progress, &quarner, setup, range);
        benchmark::DoNotOptimize(extractor(call));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
// Each reader runs twice, labelled indexed=0 and indexed=1, timed by wall clock.
BENCHMARK(BM_ArchiveReader<quarneDeflate>)->Name("BM_Deflate")->ArgName("indexed")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_ArchiveReader<quarneGZip>)->Name("BM_GZip")->ArgName("indexed")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
// Local headers are four bytes, rare in noise.
BENCHMARK(BM_ArchiveReader<quarneZip>)->Name("BM_Zip")->ArgName("indexed")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

// Movies and Flash made by the encoders (QuickTime, MP4, AVI, FLV, Windows
// Media), an SWF of each kind and MPEG program streams, placed through 256
// MiB of noise. MPEG reports one stream per buffer: its input holds streams
// too short to count, each measured and rejected, and one real one at the end.
const BufferPtr& Movies() {
    static const BufferPtr input = [] {
        std::vector<test::Bytes> samples = {
            test::EncodeMovie("mov", "mjpeg", 3), test::EncodeMovie("mp4", "mpeg4", 3),
            test::EncodeMovie("avi", "mpeg4", 3), test::EncodeMovie("flv", "flv", 3),
            test::EncodeMovie("asf", "wmv2", 3),  test::MakeSWF(4),
            test::MakeSWF(4, true),               test::MakeProgramStream(9'000)};
        test::Bytes data = bench::MakeBenchInput(256u << 20, 2u << 20, samples);
        // The long program stream is written over the noise so that it ends 1000 bytes before the
        // end of the buffer, replacing the noise bytes there.
        const test::Bytes mpeg = test::MakeProgramStream(200'000);
        // For the 256 MiB input the copy starts at 268,435,456 − (mpeg.size() + 1000).
        std::copy(mpeg.begin(), mpeg.end(), data.end() - static_cast<long>(mpeg.size() + 1000));
        return MakeBuffer(std::move(data));
    }();
    return input;
}

// PDF image extraction: a 20 MB document of 200 distinct 8-bit RGB images
// (about 100 kB each, one a page), written with our own PDF writer.
const BufferPtr& ImagePDF() {
    static const BufferPtr input = [] {
        QNPDFDocument document;
        PDFArena& arena = document.arena();
        // Each image holds 192 × 174 × 3 = 100,224 bytes, and 200 of them give about 20 MB of
        // pixels.
        constexpr int kImages = 200, kWidth = 192, kHeight = 174;
        // A fixed seed, so every run builds the same document.
        std::mt19937 random(7);
        std::string kids;
        for (int i = 0; i < kImages; ++i) {
            // Object numbers 1 and 2 go to the catalog and page tree; image i takes 3 + 3i with
            // its page and content stream right after it, so i = 0 uses 3, 4, 5 and i = 199 uses
            // 600, 601, 602.
            const uint64_t image = 3 + 3 * i, page = image + 1, content = image + 2;
            std::string pixels(static_cast<size_t>(kWidth) * kHeight * 3, '\0');
            for (char& c : pixels) c = static_cast<char>(random());
            // The pixel string is moved into the arena, and the stream below reads from the view
            // that keep returns.
            const std::string_view body = arena.keep(std::move(pixels));
            auto* dictionary = static_cast<PDFDictionary*>(PDFObject::objectWithString(
                "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " + std::to_string(kHeight) +
                    " /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                arena));
            // The stream uses the dictionary parsed just above for its image description and the
            // random pixels as its body.
            document.setCatalogObject(
                arena.make<PDFStream>(dictionary->dictionary(), ByteView(reinterpret_cast<const uint8_t*>(body.data()), body.size())),
                image);
            document.setCatalogObject(PDFObject::objectWithString("<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 " +
                                                                      std::to_string(kWidth) + " " + std::to_string(kHeight) +
                                                                      " ] /Resources << /XObject << /Im0 " +
                                                                      std::to_string(image) + " 0 R >> >> /Contents " +
                                                                      std::to_string(content) + " 0 R >>",
                                                                  arena),
                                      page);
            // The content stream scales the unit square to 192 by 174 and draws the page's single
            // image resource.
            const std::string_view draw = arena.keep("q " + std::to_string(kWidth) + " 0 0 " + std::to_string(kHeight) +
                                                     " 0 0 cm /Im0 Do Q");
            document.setCatalogObject(arena.make<PDFStream>(std::map<std::string, PDFObject*>{},
                                                            ByteView(reinterpret_cast<const uint8_t*>(draw.data()), draw.size())),
                                      content);
            // Collects "4 0 R 7 0 R …", each reference followed by a space that the closing
            // bracket below relies on.
            kids += std::to_string(page) + " 0 R ";
        }
        // The catalog and the page tree use objects 1 and 2, which the loop left free.
        document.setCatalogObject(PDFObject::objectWithString("<< /Type /Catalog /Pages 2 0 R >>", arena), 1);
        document.setCatalogObject(
            PDFObject::objectWithString("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(kImages) + " >>", arena), 2);
        // The trailer points at object 1 as the root.
        document.setTrailer(static_cast<PDFDictionary*>(PDFObject::objectWithString("<< /Root 1 0 R >>", arena)));
        PDFArchiver archiver;
        // The document is serialized into the archiver, and its bytes become the benchmark input.
        document.encodeWithCoder(archiver);
        return MakeBuffer(archiver.archiverData());
    }();
    return input;
}

// `extractor` over the whole of `data`, searched directly.
void RunOver(benchmark::State& state, Extractor extractor, const BufferPtr& data) {
    CountingProgress progress;
    Quarner quarner(progress);
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = data, .from = "/bench/input.bin", .originally = "/bench/input.bin"});
    for (auto _ : state) {
        ExtractorCall call(progress, &quarner, setup);
        benchmark::DoNotOptimize(extractor(call));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}

// One registration per movie extractor, all over the same Movies() buffer.
template <Extractor extractor>
void BM_Movie(benchmark::State& state) {
    RunOver(state, extractor, Movies());
}
BENCHMARK(BM_Movie<quarneMOV>)->Name("BM_MOV")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Movie<quarneMPEG>)->Name("BM_MPEG")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Movie<quarneAVI>)->Name("BM_AVI")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Movie<quarneFLV>)->Name("BM_FLV")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Movie<quarneSWF>)->Name("BM_SWF")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Movie<quarneWMV>)->Name("BM_WMV")->Unit(benchmark::kMillisecond)->MinTime(1);

// Same counting as CountingProgress, but atomic so that increments arriving from concurrent
// callers are not lost.
class AtomicCountingProgress final : public NullProgress {
public:
    std::atomic<int> saves{0};
    void saveQuarne(const BufferPtr&, uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, int,
                    std::string_view) override {
        ++saves;
    }
};

void BM_PDFImages(benchmark::State& state) {
    const BufferPtr& data = ImagePDF();
    // Argument 0 or 1 becomes the tiffCopies flag of QuarnePDFDocument.
    const bool tiffCopies = state.range(0) != 0;
    AtomicCountingProgress progress;
    // The document call is made directly, with no ExtractorCall, and the same path serves as both
    // source and original.
    for (auto _ : state)
        benchmark::DoNotOptimize(QuarnePDFDocument(data, progress, "/bench/images.pdf", "/bench/images.pdf", true, tiffCopies));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PDFImages)->Arg(0)->Arg(1)->ArgName("tiff")->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
// PDF documents: the table's small one-page PDF every 2 MiB.
void BM_PDF(benchmark::State& state) {
    // The seed document comes from the "pdf" row of the format table, so this input follows
    // whatever seed that row holds.
    static const BufferPtr data = [] {
        const std::string_view seed = FindFormat("pdf")->fuzzSeed;
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 2u << 20, {test::Bytes(seed.begin(), seed.end())}));
    }();
    CountingProgress progress;
    for (auto _ : state) benchmark::DoNotOptimize(CallOn(quarnePDF, data, progress, "/bench/input.bin"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PDF)->Unit(benchmark::kMillisecond)->MinTime(1);
// Compound files: 64 KiB ones (the FAT in sector 0, the directory in
// sector 1, one stream chained through the rest) every 4 MiB of the noise.
test::Bytes SmallCompoundFile() {
    // A header sector followed by 128 sectors of 512 bytes, 66,048 bytes in all; sector n starts
    // at file offset 512 + 512n.
    test::Bytes f(512 + 128 * 512, 0x5A);
    auto put32 = [&f](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const test::Bytes signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature.begin(), signature.end(), f.begin());
    // Everything in the header after the eight signature bytes starts at zero, so fields not set
    // below read as zero.
    std::fill(f.begin() + 8, f.begin() + 512, 0);
    f[30] = 9, f[32] = 6;
    put32(44, 1), put32(48, 1), put32(56, 4096), put32(60, 0xFFFFFFFE), put32(68, 0xFFFFFFFE);
    // Of the header's 109 four-byte slots from offset 76, the first names sector 0 and the rest
    // hold 0xFFFFFFFF.
    for (uint32_t k = 0; k < 109; ++k) put32(76 + 4 * k, k == 0 ? 0 : 0xFFFFFFFF);
    // Sector 0, at offset 512, holds this table: entry 0 is 0xFFFFFFFD, entries 1 and 127 are
    // 0xFFFFFFFE, and every other entry k points to k + 1, chaining sectors 2 through 127.
    for (uint32_t k = 0; k < 128; ++k)
        put32(512 + 4 * k, k == 0 ? 0xFFFFFFFD : k == 1 || k == 127 ? 0xFFFFFFFE : k + 1);
    // Sector 1, at offset 1024, holds the directory; it is zeroed so the high byte of each name
    // character and any unset field read as zero.
    std::fill(f.begin() + 1024, f.begin() + 1536, 0);
    // Writes one 128-byte directory entry: the name as two-byte characters, low byte only, then
    // its length field, type, child, start sector and size.
    auto entry = [&](size_t at, std::string_view name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
        for (size_t i = 0; i < name.size(); ++i) f[at + 2 * i] = static_cast<uint8_t>(name[i]);
        // The length counts a terminating character: "Root Entry" has 10 characters, giving (10 +
        // 1) × 2 = 22.
        f[at + 64] = static_cast<uint8_t>((name.size() + 1) * 2);
        f[at + 66] = type;
        put32(at + 68, 0xFFFFFFFF), put32(at + 72, 0xFFFFFFFF), put32(at + 76, child);
        put32(at + 116, start), put32(at + 120, size);
    };
    // The root's child is 1, the entry written at 1024 + 128 just below.
    entry(1024, "Root Entry", 5, 1, 0xFFFFFFFE, 0);
    // The stream starts in sector 2 and is 126 × 512 = 64,512 bytes, exactly the sectors 2 through
    // 127 that the table chains.
    entry(1024 + 128, "Data", 2, 0xFFFFFFFF, 2, 126 * 512);
    return f;
}

void BM_POIFS(benchmark::State& state) {
    static const BufferPtr data = MakeBuffer(bench::MakeBenchInput(256u << 20, 4u << 20, {SmallCompoundFile()}));
    CountingProgress progress;
    for (auto _ : state) benchmark::DoNotOptimize(CallOn(quarnePOIFS, data, progress, "/bench/input.bin"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_POIFS)->Unit(benchmark::kMillisecond)->MinTime(1);

// One compound file read stream by stream.
void BM_Office(benchmark::State& state) {
    // A single compound file with no noise around it, read under a ".ppt" path; no found counter
    // is kept.
    static const BufferPtr data = MakeBuffer(SmallCompoundFile());
    CountingProgress progress;
    for (auto _ : state) benchmark::DoNotOptimize(CallOn(quarneOffice, data, progress, "/bench/in.ppt"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_Office)->Unit(benchmark::kMicrosecond);
// Text-encoded payloads run over every buffer of a job, text or not: each
// over the noise, over English prose and over an `xxd -p` dump of noise.
const BufferPtr& TextInput(int kind) {
    // Whole paragraphs are added only while they fit, so the prose buffer ends slightly under 256
    // MiB.
    static const BufferPtr prose = [] {
        const std::string_view paragraph =
            "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
            "foolishness, it was the epoch of belief, it was the epoch of incredulity; the season of Light, the "
            "season of Darkness (spring of hope, winter of despair) - 1859.\n";
        test::Bytes text;
        text.reserve(256u << 20);
        while (text.size() + paragraph.size() <= (256u << 20)) text.insert(text.end(), paragraph.begin(), paragraph.end());
        return MakeBuffer(std::move(text));
    }();
    static const BufferPtr hexDump = [] {
        // Each noise byte becomes two hex digits, and every 30 bytes end with a newline, so 30
        // bytes take 61 characters; 268,435,456 / 61 = 4,400,581 lines, drawn from 132,017,430
        // noise bytes, give 268,435,441 bytes of text.
        const test::Bytes noise = test::RandomBytes(((256u << 20) / 61) * 30, 77);
        static const char* digits = "0123456789abcdef";
        test::Bytes text;
        text.reserve(256u << 20);
        for (size_t i = 0; i < noise.size(); ++i) {
            text.push_back(static_cast<uint8_t>(digits[noise[i] >> 4]));
            text.push_back(static_cast<uint8_t>(digits[noise[i] & 15]));
            // The newline follows the 30th byte of each line, as `xxd -p` does.
            if (i % 30 == 29) text.push_back('\n');
        }
        return MakeBuffer(std::move(text));
    }();
    // Stretches of prose and of noise in turn, 1 to 64 KiB each: a disk
    // image's mix, where the reading keeps changing its mind.
    static const BufferPtr mixed = [] {
        const ByteView text = prose->view(), noise = Input()->view();
        std::mt19937 rng(78);
        test::Bytes bytes;
        bytes.reserve(256u << 20);
        for (bool isText = true; bytes.size() < (256u << 20); isText = !isText) {
            // Each piece starts within the first 128 MiB of its source and spans 1024 to 65,535
            // bytes, so it always lies inside either 256 MiB source.
            const size_t at = rng() % (128u << 20), n = 1024 + rng() % (63u << 10);
            const ByteView part = (isText ? text : noise).sub(at, n);
            bytes.insert(bytes.end(), part.data(), part.data() + part.size());
        }
        // The last piece can overshoot, so the buffer is cut to exactly 256 MiB.
        bytes.resize(256u << 20);
        return MakeBuffer(std::move(bytes));
    }();
    // Kind 0 is the shared noise, 1 the prose, 2 the hex dump and any other value the mix; the
    // names below follow the same order.
    return kind == 0 ? Input() : kind == 1 ? prose : kind == 2 ? hexDump : mixed;
}
// Indexed by the benchmark argument, so it must stay in step with the kinds TextInput returns.
const char* const kTextInputNames[] = {"noise", "prose", "hex dump", "prose and noise"};

template <Extractor extractor>
void BM_Text(benchmark::State& state, const std::string& path) {
    const BufferPtr& data = TextInput(static_cast<int>(state.range(0)));
    CountingProgress progress;
    for (auto _ : state) benchmark::DoNotOptimize(CallOn(extractor, data, progress, path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    // The label names the input, since the argument alone is only a number.
    state.SetLabel(kTextInputNames[state.range(0)]);
}

void BM_HEX(benchmark::State& state) { BM_Text<quarneHEX>(state, "/bench/input.txt"); }
// Hex runs over noise, prose and the hex dump only, arguments 0 to 2.
BENCHMARK(BM_HEX)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_ASCII(benchmark::State& state) { BM_Text<quarneASCII>(state, "/bench/input.bin"); }
// ASCII runs over all four inputs, the mix included.
BENCHMARK(BM_ASCII)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1);

// The byte classes the text salvage reads with, over noise: all six masks
// of each 64 bytes, and a search for a byte no noise lacks for long.
constexpr ByteSet kBenchSeparators = ByteSet::Of(std::string_view("\0\b\t\n\r \"(),-./:;[]_{}\x80", 21));
// Six classes: the separators, the other control bytes, the high half, and lower-case letters,
// upper-case letters and digits.
constexpr ByteClasses<6> kBenchTextClasses({kBenchSeparators, ByteSet::Range(0, 31) & ~kBenchSeparators,
                                            ByteSet::Range(128, 255), ByteSet::Range('a', 'z'),
                                            ByteSet::Range('A', 'Z'), ByteSet::Range('0', '9')});
void BM_ByteClassesClassify(benchmark::State& state) {
    const ByteView data = Input()->view();
    for (auto _ : state) {
        ByteMask any = 0;
        // XOR-folding the first mask of each block into one value keeps every classify call live
        // without storing the masks.
        for (size_t at = 0; at < data.size(); at += kByteMaskBytes) any ^= kBenchTextClasses.classify(data, at)[0];
        benchmark::DoNotOptimize(any);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ByteClassesClassify)->Unit(benchmark::kMillisecond)->MinTime(1);

// Control bytes other than tab, line feed and carriage return, through
// English prose that has none: the search for what ASCII8BitLegalize drops.
constexpr ByteClasses<1> kBenchDropped({ByteSet::Range(0, 31) & ~ByteSet::Of("\t\n\r")});
void BM_ByteClassesFindFirst(benchmark::State& state) {
    const ByteView data = TextInput(1)->view();
    // The prose holds none of these bytes, so each call scans the whole 256 MiB buffer.
    for (auto _ : state) benchmark::DoNotOptimize(kBenchDropped.findFirst(data, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ByteClassesFindFirst)->Unit(benchmark::kMillisecond)->MinTime(1);

// Sound files of every kind (WAVE, MP3 of 30 frames, AIFF, AU, CAF) placed
// through 256 MiB of noise, where MP3 frame syncs (FF Ex) stand every 2 KiB.
const BufferPtr& Sounds() {
    static const BufferPtr input = [] {
        // Writes a 64-bit value as two big-endian halves; be64(32) gives seven zero bytes and then
        // 32.
        auto be64 = [](uint64_t v) { return test::Concat({test::BE32(uint32_t(v >> 32)), test::BE32(uint32_t(v))}); };
        const test::Bytes pcm = test::FillerBytes(4000, 7);
        std::vector<test::Bytes> samples;
        // The RIFF size 36 + 4000 = 4036 counts "WAVE" (4), the fmt chunk with its header (24) and
        // the data chunk header (8) before the samples.
        samples.push_back(test::Concat({Str("RIFF"), test::LE32(uint32_t(36 + pcm.size())), Str("WAVEfmt "), test::LE32(16),
                                        test::LE16(1), test::LE16(1), test::LE32(8000), test::LE32(8000), test::LE16(1),
                                        test::LE16(8), Str("data"), test::LE32(uint32_t(pcm.size())), pcm}));
        test::Bytes mp3;
        // Each frame is four header bytes and 413 filler bytes, 417 in all, so the 30 frames make
        // 12,510 bytes.
        for (int i = 0; i < 30; ++i)
            test::Append(mp3, test::Concat({{0xFF, 0xFB, 0x90, 0x00}, test::FillerBytes(413, uint32_t(i))}));
        samples.push_back(mp3);
        // The FORM size 4 + 26 + 16 + 4000 = 4046 counts "AIFF", the COMM chunk with its header (8
        // + 18), and the SSND header with its two offset words (16).
        samples.push_back(test::Concat({Str("FORM"), test::BE32(uint32_t(4 + 26 + 16 + pcm.size())), Str("AIFFCOMM"),
                                        test::BE32(18), test::BE16(1), test::BE32(uint32_t(pcm.size())), test::BE16(8),
                                        {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}, Str("SSND"),
                                        test::BE32(uint32_t(8 + pcm.size())), test::BE32(0), test::BE32(0), pcm}));
        // The header is six four-byte fields, 24 bytes, which is the data offset the second field
        // gives.
        samples.push_back(test::Concat({Str(".snd"), test::BE32(24), test::BE32(uint32_t(pcm.size())), test::BE32(2),
                                        test::BE32(8000), test::BE32(1), pcm}));
        // The sample ends with 16 extra zero bytes after the audio data.
        samples.push_back(test::Concat({Str("caff"), {0, 1, 0, 0}, Str("desc"), be64(32),
                                        {0x40, 0xBF, 0x40, 0, 0, 0, 0, 0}, Str("lpcm"), test::BE32(0), test::BE32(1),
                                        test::BE32(1), test::BE32(1), test::BE32(8), Str("data"),
                                        be64(4 + pcm.size()), test::BE32(0), pcm, test::Bytes(16, 0)}));
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 2u << 20, samples));
    }();
    return input;
}

template <Extractor extractor>
void BM_Sound(benchmark::State& state) {
    RunOver(state, extractor, Sounds());
}
BENCHMARK(BM_Sound<quarneMP3>)->Name("BM_MP3")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Sound<quarneAIFF>)->Name("BM_AIFF")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Sound<quarneAU>)->Name("BM_AU")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Sound<quarneWAV>)->Name("BM_WAV")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Sound<quarneCAF>)->Name("BM_CAF")->Unit(benchmark::kMillisecond)->MinTime(1);

// 16 MB of ID3v2 tags that claim megabytes: tags every 10 bytes over data
// without frames (0), or each inside a frame of the one before, so that
// every tag's frames run on through all the others (1). A frame sync at the
// end gives each tag a first frame to walk.
void BM_MP3HostileTags(benchmark::State& state) {
    // Both inputs are built on the first run of this benchmark and kept; argument 0 or 1 picks
    // one.
    static const BufferPtr inputs[2] = {
        [] {
            test::Bytes b;
            while (b.size() < (16u << 20)) test::Append(b, {'I', 'D', '3', 3, 0, 0, 0x02, 0x30, 0x00, 0x00});
            test::Append(b, test::Concat({{0xFF, 0xFB, 0x90, 0x00}, test::Bytes(600, 0x11)}));
            return MakeBuffer(std::move(b));
        }(),
        [] {
            test::Bytes b;
            // A 10-byte "TXXX" frame header whose size bytes give 10, exactly the tag header that
            // follows, so every 20-byte step nests a tag in a frame.
            while (b.size() < (16u << 20))
                test::Append(b, {'T', 'X', 'X', 'X', 0, 0, 0, 10, 0, 0, 'I', 'D', '3', 3, 0, 0, 0x02, 0x30, 0x00, 0x00});
            test::Append(b, test::Concat({{0xFF, 0xFB, 0x90, 0x00}, test::Bytes(600, 0x11)}));
            return MakeBuffer(std::move(b));
        }(),
    };
    // Runs the MP3 extractor through the shared RunOver loop.
    RunOver(state, quarneMP3, inputs[state.range(0)]);
}
BENCHMARK(BM_MP3HostileTags)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

// Base64 over random bytes, and over mail text: messages with base64
// pictures between them, repeated up to 256 MiB.
const BufferPtr& MailText() {
    static const BufferPtr input = [] {
        // The standard base64 alphabet, indexed by each six-bit group.
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const test::Bytes jpeg = test::MakeJPEG(320, 240, false, 9);
        std::string flat;
        // Only whole three-byte groups are encoded, so the text is a multiple of four characters
        // with no '=' padding.
        for (size_t i = 0; i + 2 < jpeg.size(); i += 3) {
            const uint32_t v = uint32_t(jpeg[i]) << 16 | uint32_t(jpeg[i + 1]) << 8 | jpeg[i + 2];
            // Shifts of 18, 12, 6 and 0 split the 24-bit group into four six-bit indices, high
            // first.
            for (int s = 18; s >= 0; s -= 6) flat.push_back(kAlphabet[(v >> s) & 63]);
        }
        std::string message =
            "From: someone@example.com\r\nTo: other@example.com\r\nSubject: Re: the pictures, as promised\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        for (int i = 0; i < 60; ++i)
            message += "Here is the text of the message, with a few lines about the weather and the pictures.\r\n";
        message += "\r\n--b\r\nContent-Type: image/jpeg; name=\"photo.jpg\"\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename=\"photo.jpg\"\r\n\r\n";
        // The encoded picture is cut into lines of at most 76 characters, each ended by CRLF.
        for (size_t i = 0; i < flat.size(); i += 76) message += flat.substr(i, 76) + "\r\n";
        message += "\r\n--b--\r\n\r\n";
        std::vector<uint8_t> bytes;
        bytes.reserve(256u << 20);
        while (bytes.size() + message.size() <= (256u << 20)) bytes.insert(bytes.end(), message.begin(), message.end());
        return MakeBuffer(std::move(bytes));
    }();
    return input;
}

// `Data` picks the input builder at compile time; every registration below reads it under the same
// ".eml" path.
template <const BufferPtr& (*Data)(), Extractor extractor>
void BM_TextCall(benchmark::State& state) {
    const BufferPtr& data = Data();
    CountingProgress progress;
    for (auto _ : state) benchmark::DoNotOptimize(CallOn(extractor, data, progress, "/bench/input.eml"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
// Random runs use the shared noise input; Mail runs use MailText, whole messages repeated while
// they fit under 256 MiB.
BENCHMARK(BM_TextCall<Input, quarneBase64>)->Name("BM_Base64Random")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TextCall<MailText, quarneBase64>)->Name("BM_Base64Mail")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TextCall<Input, quarneHTML>)->Name("BM_HTMLRandom")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TextCall<Input, quarneURL>)->Name("BM_URLRandom")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TextCall<Input, quarneRTF>)->Name("BM_RTFRandom")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TextCall<MailText, quarneURL>)->Name("BM_URLMail")->Unit(benchmark::kMillisecond)->MinTime(1);

// Supplies main(), which runs every benchmark registered above.
BENCHMARK_MAIN();
