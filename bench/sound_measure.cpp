// Measures the raw-sample test (LooksLikeSFIL) over sound and over data that
// is not sound, and prints the table its bounds were chosen from.
//
//   sound_measure [-v] [CORPUS [SOUND FILE...]]
//
// Sound: the sample data of the WAV, AIFF and AU files in CORPUS and of the
// SOUND FILEs, as stored and as 8-bit unsigned samples (the top byte of each
// sample plus 128; mu-law decoded first). Not sound: random bytes, zlib output
// of the corpus text and images, the corpus compound files and their streams,
// text as it is and in UTF-16, and the other corpus files (among them an AVI
// whose audio track is 8-bit samples). Every item is cut into buffers of
// 2,000 bytes every 1,000 bytes, so the middle 1,000 bytes that are judged
// tile it, and is judged whole as well; each buffer is judged by the rule as
// it was (as the content sniffer asked it: "sfil" anywhere was enough) and as
// it is. -v lists the buffers accepted that are not sound files' samples.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/byte_view.h"
#include "engine/sound_samples.h"
#include "extractors/documents/ole.h"
#include "fixtures.h"

namespace {

using siltra::ByteView;
using siltra::SampleStatistics;
using siltra::test::Bytes;
namespace fs = std::filesystem;

// Buffers of 2,000 bytes every 1,000: the middle 1,000 bytes each is judged
// on tile the data.
constexpr size_t kSlice = 2000;
constexpr size_t kSliceStep = 1000;

Bytes Copy(ByteView v) { return Bytes(v.data(), v.data() + v.size()); }

// ---- Sample data of the sound files ----

struct SoundData {
    ByteView stored;
    int bits = 0;
    bool bigEndian = false;
    bool signed8 = true;  // 8-bit samples: signed (AIFF, AU) or unsigned (WAV)
    bool muLaw = false;
};

int MuLawToLinear(uint8_t code) {
    const int u = static_cast<uint8_t>(~code);
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
    return (u & 0x80) ? -magnitude : magnitude;
}

// The sample data of a WAV, AIFF or AU file, none for other files and for
// encodings other than linear PCM and mu-law.
std::optional<SoundData> ParseSound(ByteView f) {
    SoundData d;
    const bool wav = f.matches(0, "RIFF") && f.matches(8, "WAVE");
    const bool aiff = f.matches(0, "FORM") && (f.matches(8, "AIFF") || f.matches(8, "AIFC"));
    if (wav || aiff) {
        d.bigEndian = aiff;
        d.signed8 = aiff;
        for (size_t at = 12; f.has(at, 8);) {
            const uint32_t size = (aiff ? f.u32be(at + 4) : f.u32le(at + 4)).value_or(0);
            const ByteView body = f.sub(at + 8, std::min<size_t>(size, f.size() - at - 8));
            if (wav && f.matches(at, "fmt ")) {
                const uint16_t format = body.u16le(0).value_or(0);
                if (format == 7) d.muLaw = true;
                else if (format != 1 && format != 0xFFFE) return std::nullopt;
                d.bits = body.u16le(14).value_or(0);
            } else if (wav && f.matches(at, "data")) {
                d.stored = body;
            } else if (aiff && f.matches(at, "COMM")) {
                d.bits = body.u16be(6).value_or(0);
                if (f.matches(8, "AIFC")) {
                    if (body.matches(18, "ulaw")) d.muLaw = true;
                    else if (!body.matches(18, "NONE") && !body.matches(18, "twos")) return std::nullopt;
                }
            } else if (aiff && f.matches(at, "SSND")) {
                d.stored = body.from(8 + body.u32be(0).value_or(0));
            }
            at += 8 + size + (size & 1);
        }
    } else if (f.matches(0, ".snd")) {
        const uint32_t offset = f.u32be(4).value_or(0), size = f.u32be(8).value_or(0);
        const uint32_t encoding = f.u32be(12).value_or(0);
        d.stored = size == 0xFFFF'FFFF ? f.from(offset) : f.sub(offset, std::min<size_t>(size, f.from(offset).size()));
        d.bigEndian = true;
        if (encoding == 1) d.muLaw = true, d.bits = 8;
        else if (encoding >= 2 && encoding <= 5) d.bits = int(8 * (encoding - 1));
        else return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (d.stored.empty() || d.bits == 0 || d.bits % 8 != 0) return std::nullopt;
    return d;
}

// Every sample as 8-bit unsigned: the top byte plus 128.
Bytes EightBitUnsigned(const SoundData& d) {
    Bytes out;
    const size_t width = size_t(d.bits / 8);
    for (size_t i = 0; i + width <= d.stored.size(); i += width) {
        int v;
        if (d.muLaw) v = (MuLawToLinear(d.stored.at(i)) >> 8) + 128;
        else if (d.bits == 8) v = d.signed8 ? int8_t(d.stored.at(i)) + 128 : d.stored.at(i);
        else v = int8_t(d.stored.at(d.bigEndian ? i : i + width - 1)) + 128;
        out.push_back(uint8_t(v));
    }
    return out;
}

bool IsSilence(ByteView v) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v.at(i) != 0 && v.at(i) != 0x80) return false;
    return true;
}

Bytes Deflate(const Bytes& in) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    if (compress2(out.data(), &n, in.data(), in.size(), Z_DEFAULT_COMPRESSION) != Z_OK) return {};
    out.resize(n);
    return out;
}

Bytes UTF16LE(const Bytes& text) {
    Bytes out;
    for (uint8_t b : text) out.insert(out.end(), {b, 0});
    return out;
}

// ---- The data kinds ----

struct Item {
    std::string name;
    Bytes bytes;
};

enum Kind {
    kSound8,
    kSound16,
    kSoundSilence,
    kSoundOther,
    kRandom,
    kZlibText,
    kZlibImages,
    kCompoundFiles,
    kCompoundStreams,
    kText,
    kTextUTF16,
    kImagesPlain,
    kOtherFiles,
    kKinds
};

constexpr const char* kKindNames[kKinds] = {
    "sound: 8-bit unsigned view",
    "sound: 16-bit as stored",
    "sound: silence as stored",
    "sound: other encodings as stored",
    "random bytes",
    "zlib output of text",
    "zlib output of images",
    "compound files, whole",
    "compound-file streams",
    "text",
    "text in UTF-16",
    "images, uncompressed",
    "other corpus files",
};

bool IsSound(int kind) { return kind <= kSoundOther; }

bool HasExtension(const fs::path& p, std::initializer_list<const char*> extensions) {
    const std::string e = p.extension().string();
    return std::any_of(extensions.begin(), extensions.end(), [&](const char* x) { return e == x; });
}

void AddFile(std::vector<std::vector<Item>>& kinds, const fs::path& path) {
    const Bytes f = siltra::test::ReadFile(path);
    const ByteView v(f.data(), f.size());
    const std::string name = path.filename().string();
    if (name == "MANIFEST.tsv") return;
    if (HasExtension(path, {".wav", ".aif", ".aiff", ".aifc", ".au", ".snd"})) {
        if (const auto d = ParseSound(v)) {
            const int stored = IsSilence(d->stored)               ? kSoundSilence
                               : d->bits == 16 && !d->muLaw ? kSound16
                                                                      : kSoundOther;
            kinds[stored].push_back({name, Copy(d->stored)});
            if (stored != kSoundSilence) kinds[kSound8].push_back({name, EightBitUnsigned(*d)});
            return;
        }
    }
    if (v.matches(0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
        kinds[kCompoundFiles].push_back({name, f});
        if (const auto streams = siltra::OLEUnwrapper().unwrap(v))
            for (const auto& s : *streams)
                if (s.bytes) kinds[kCompoundStreams].push_back({name + ":" + s.path, Copy(s.bytes->view())});
        return;
    }
    if (HasExtension(path, {".md", ".html", ".rtf", ".tsv", ".eps", ".txt"})) {
        kinds[kText].push_back({name, f});
        kinds[kTextUTF16].push_back({name, UTF16LE(f)});
        kinds[kZlibText].push_back({name, Deflate(f)});
        return;
    }
    if (HasExtension(path, {".bmp", ".tif", ".tiff", ".psd", ".pict", ".ico"})) {
        kinds[kImagesPlain].push_back({name, f});
        kinds[kZlibImages].push_back({name, Deflate(f)});
        return;
    }
    kinds[kOtherFiles].push_back({name, f});
}

// ---- Judging ----

// The 16-bit words in the byte order the old 16-bit test accepted, if any.
std::optional<SampleStatistics::Words> OldSixteenBit(const SampleStatistics& s) {
    const double k = std::fabs(s.mean - 128) * 1.5, a2 = s.meanDeviation / 2;
    std::optional<SampleStatistics::Words> found;
    for (const auto& w : {s.bigEndian, s.littleEndian})
        if (k > std::fabs(w.mean / 256) && a2 > std::fabs(w.meanMagnitude / 128) * 1.05) found = w;
    return found;
}

enum class Before { kRejected, kEightBit, kSixteenBit, kMarker };

// The rule as it was: 8-bit when the mean is near 128, else the 16-bit test;
// the content sniffer, asking for no sample size, also took any "sfil".
Before JudgedBefore(ByteView b, const SampleStatistics& s) {
    if (std::fabs(s.mean - 128) < 10) return Before::kEightBit;
    if (OldSixteenBit(s)) return Before::kSixteenBit;
    return b.find("sfil") ? Before::kMarker : Before::kRejected;
}

struct Range {
    std::vector<double> values;
    std::string text(const char* format = "%.1f") const {
        if (values.empty()) return "-";
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        char lo[32], mid[32], hi[32], out[112];
        std::snprintf(lo, sizeof lo, format, v.front());
        std::snprintf(mid, sizeof mid, format, v[v.size() / 2]);
        std::snprintf(hi, sizeof hi, format, v.back());
        std::snprintf(out, sizeof out, "%s / %s / %s", lo, mid, hi);
        return out;
    }
};

struct Tally {
    int buffers = 0, before = 0, before16 = 0, after8 = 0, after16 = 0;
    Range step8, rail8, flat, imbalance, step16;
};

void Judge(Tally& t, int kind, const std::string& name, size_t at, ByteView b, bool verbose) {
    const auto s = siltra::MeasureSamples(b);
    if (!s) return;
    ++t.buffers;
    const Before before = JudgedBefore(b, *s);
    t.before += before != Before::kRejected;
    t.before16 += before == Before::kSixteenBit;
    bool is16 = false, bigEndian = false;
    const bool after = siltra::LooksLikeSFIL(b, &is16, &bigEndian);
    if (after) ++(is16 ? t.after16 : t.after8);
    if (std::fabs(s->mean - 128) < 10) {
        t.step8.values.push_back(s->meanStep);
        t.rail8.values.push_back(s->railShare);
    }
    if (const auto w = OldSixteenBit(*s)) {
        t.flat.values.push_back(w->flatShare);
        t.imbalance.values.push_back(w->imbalance);
        t.step16.values.push_back(w->meanStep);
    }
    if (verbose && after && !IsSound(kind))
        std::printf("  accepted as %s: %s: %s at %zu (%zu bytes), mean %.1f, step %.1f\n", is16 ? "16-bit" : "8-bit",
                    kKindNames[kind], name.c_str(), at, b.size(), s->mean, s->meanStep);
}

void PrintTables(const std::vector<std::vector<Item>>& kinds, const std::vector<Tally>& tallies) {
    std::printf("Buffers of 2,000 bytes every 1,000 bytes, and whole items; a buffer is judged on its middle\n"
                "1,000 bytes (10,000 beyond 1,000,000 bytes). Step: mean |byte - the byte before|.\n\n");
    std::printf("| data kind | items | buffers | before: accepted | of them as 16-bit | after: accepted 8-bit |"
                " after: accepted 16-bit | after: rejected | step where the mean is within 10 of 128"
                " (min / median / max) | share of bytes 0 or 255, the same buffers |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t kind = 0; kind < kKinds; ++kind) {
        const Tally& t = tallies[kind];
        std::printf("| %s | %zu | %d | %d | %d | %d | %d | %d | %s | %s |\n", kKindNames[kind], kinds[kind].size(), t.buffers,
                    t.before, t.before16, t.after8, t.after16, t.buffers - t.after8 - t.after16, t.step8.text().c_str(),
                    t.rail8.text("%.3f").c_str());
    }
    std::printf("\nBuffers the old 16-bit test accepted, their words in the byte order it chose:\n\n");
    std::printf("| data kind | buffers | step of the words / 256 | share of words 0 or -1 | imbalance |\n"
                "|---|---|---|---|---|\n");
    for (size_t kind = 0; kind < kKinds; ++kind) {
        const Tally& t = tallies[kind];
        if (t.flat.values.empty()) continue;
        std::printf("| %s | %zu | %s | %s | %s |\n", kKindNames[kind], t.flat.values.size(), t.step16.text().c_str(),
                    t.flat.text("%.3f").c_str(), t.imbalance.text("%.3f").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (verbose) ++first;
    const fs::path corpus = argc > first ? fs::path(argv[first]) : fs::path(SILTRA_CORPUS);
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(corpus, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    if (ec) std::fprintf(stderr, "%s: %s\n", corpus.c_str(), ec.message().c_str());
    std::sort(files.begin(), files.end());
    for (int i = first + 1; i < argc; ++i) files.push_back(argv[i]);

    std::vector<std::vector<Item>> kinds(kKinds);
    for (const auto& p : files) AddFile(kinds, p);
    for (uint32_t seed = 1; seed <= 12; ++seed)
        kinds[kRandom].push_back({"random", siltra::test::RandomBytes(seed <= 10 ? 100'000 : 1'500'000, seed)});

    std::vector<Tally> tallies(kKinds);
    for (size_t kind = 0; kind < kKinds; ++kind)
        for (const Item& item : kinds[kind]) {
            const ByteView v(item.bytes.data(), item.bytes.size());
            for (size_t at = 0; at + kSlice <= v.size(); at += kSliceStep)
                Judge(tallies[kind], int(kind), item.name, at, v.sub(at, kSlice), verbose);
            Judge(tallies[kind], int(kind), item.name, 0, v, verbose);
        }
    PrintTables(kinds, tallies);
    return 0;
}
