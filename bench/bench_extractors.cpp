// Throughput of each extractor over 256 MiB of pseudo-random bytes with a few
// files of its kind embedded, and of the sniffer.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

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

// TIFFs made by hand (a 1 MiB strip each) placed through 256 MiB of noise.
const BufferPtr& TIFFs() {
    static const BufferPtr input = [] {
        test::Bytes tiff(64, 0);
        const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
        std::copy(std::begin(head), std::end(head), tiff.begin());
        auto entry = [&](size_t i, uint16_t tag, uint32_t value) {
            const size_t e = 10 + 12 * i;
            tiff[e] = uint8_t(tag), tiff[e + 1] = uint8_t(tag >> 8), tiff[e + 2] = 4, tiff[e + 4] = 1;
            for (int k = 0; k < 4; ++k) tiff[e + 8 + size_t(k)] = uint8_t(value >> (8 * k));
        };
        entry(0, 256, 1024), entry(1, 257, 1024), entry(2, 273, 64), entry(3, 279, 1 << 20);
        tiff.resize(64 + (1 << 20), 0x55);
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 8u << 20, {tiff}));
    }();
    return input;
}

void BM_TIFF(benchmark::State& state) {
    const BufferPtr& data = TIFFs();
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state) benchmark::DoNotOptimize(quarner.quarneTIFF(data, "/bench/input.bin", "/bench/input.bin", true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TIFF)->Unit(benchmark::kMillisecond)->MinTime(1);

// Measuring one 50 MB raw file: the walker reads its directories, not its data.
void BM_TIFFOneLargeRaw(benchmark::State& state) {
    test::Bytes raw(50'000'000, 0x66);
    std::fill(raw.begin(), raw.begin() + 100, 0);
    const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0};
    std::copy(std::begin(head), std::end(head), raw.begin());
    auto entry = [&](size_t i, uint16_t tag, uint16_t type, uint32_t value) {
        const size_t e = 10 + 12 * i;
        raw[e] = uint8_t(tag), raw[e + 1] = uint8_t(tag >> 8), raw[e + 2] = uint8_t(type), raw[e + 4] = 1;
        for (int k = 0; k < 4; ++k) raw[e + 8 + size_t(k)] = uint8_t(value >> (8 * k));
    };
    entry(0, 256, 4, 4000), entry(1, 257, 4, 3000), entry(2, 273, 4, 100), entry(3, 279, 4, 49'999'900),
        entry(4, 37398, 1, 1);
    const BufferPtr data = MakeBuffer(std::move(raw));
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state) benchmark::DoNotOptimize(quarner.quarneTIFF(data, "/bench/shot.nef", "/bench/shot.nef", true));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TIFFOneLargeRaw)->Unit(benchmark::kMicrosecond);

void BM_GuessExtension(benchmark::State& state) {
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
        auto compressed = [&](int windowBits) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
            test::Bytes out(deflateBound(&z, bmp.size()) + 32);
            z.next_in = bmp.data();
            z.avail_in = static_cast<uInt>(bmp.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            out.resize(z.total_out);
            deflateEnd(&z);
            return out;
        };
        samples.push_back(compressed(15));
        samples.push_back(compressed(31));
        unsigned size = 8000;
        test::Bytes bz(size);
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bz.data()), &size, reinterpret_cast<char*>(bmp.data()),
                                 static_cast<unsigned>(bmp.size()), 9, 0, 0);
        bz.resize(size);
        samples.push_back(bz);
        return MakeBuffer(bench::MakeBenchInput(256u << 20, 4u << 20, samples));
    }();
    return input;
}

void BM_Deflate(benchmark::State& state) {
    const BufferPtr& data = CompressedStreams();
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state)
        benchmark::DoNotOptimize(quarner.quarneDeflate(data, "/bench/input.bin", "/bench/input.bin", true, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Deflate)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_GZip(benchmark::State& state) {
    const BufferPtr& data = CompressedStreams();
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state) benchmark::DoNotOptimize(quarner.quarneGZip(data, "/bench/input.bin", "/bench/input.bin", 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GZip)->Unit(benchmark::kMillisecond)->MinTime(1);

// The zip search over the same noise: local headers are four bytes, rare in noise.
void BM_Zip(benchmark::State& state) {
    const BufferPtr& data = CompressedStreams();
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state) benchmark::DoNotOptimize(quarner.quarneZip(data, "/bench/input.bin", "/bench/input.bin", 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_Zip)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

// Base64 over random bytes, and over mail text: messages with base64
// pictures between them, repeated up to 256 MiB.
const BufferPtr& MailText() {
    static const BufferPtr input = [] {
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const test::Bytes jpeg = test::MakeJPEG(320, 240, false, 9);
        std::string flat;
        for (size_t i = 0; i + 2 < jpeg.size(); i += 3) {
            const uint32_t v = uint32_t(jpeg[i]) << 16 | uint32_t(jpeg[i + 1]) << 8 | jpeg[i + 2];
            for (int s = 18; s >= 0; s -= 6) flat.push_back(kAlphabet[(v >> s) & 63]);
        }
        std::string message =
            "From: someone@example.com\r\nTo: other@example.com\r\nSubject: Re: the pictures, as promised\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        for (int i = 0; i < 60; ++i)
            message += "Here is the text of the message, with a few lines about the weather and the pictures.\r\n";
        message += "\r\n--b\r\nContent-Type: image/jpeg; name=\"photo.jpg\"\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename=\"photo.jpg\"\r\n\r\n";
        for (size_t i = 0; i < flat.size(); i += 76) message += flat.substr(i, 76) + "\r\n";
        message += "\r\n--b--\r\n\r\n";
        std::vector<uint8_t> bytes;
        bytes.reserve(256u << 20);
        while (bytes.size() + message.size() <= (256u << 20)) bytes.insert(bytes.end(), message.begin(), message.end());
        return MakeBuffer(std::move(bytes));
    }();
    return input;
}

template <const BufferPtr& (*Data)(), int (Quarner::*Method)(const BufferPtr&, const std::string&, const std::string&)>
void BM_Text(benchmark::State& state) {
    const BufferPtr& data = Data();
    CountingProgress progress;
    Quarner quarner(progress);
    for (auto _ : state) benchmark::DoNotOptimize((quarner.*Method)(data, "/bench/input.eml", "/bench/input.eml"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Text<Input, &Quarner::quarneBase64>)->Name("BM_Base64Random")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Text<MailText, &Quarner::quarneBase64>)->Name("BM_Base64Mail")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Text<Input, &Quarner::quarneHTML>)->Name("BM_HTMLRandom")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Text<Input, &Quarner::quarneURL>)->Name("BM_URLRandom")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Text<Input, &Quarner::quarneRTF>)->Name("BM_RTFRandom")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Text<MailText, &Quarner::quarneURL>)->Name("BM_URLMail")->Unit(benchmark::kMillisecond)->MinTime(1);

BENCHMARK_MAIN();
