// AIFF, Sun/NeXT AU and Core Audio files: measured by the sizes their
// headers record (AIFF, AU) or by walking their chunks (CAF).
#include "engine/format_table.h"
#include "engine/paths.h"
#include "extractors/archives/archives.h"
#include "extractors/media/audio.h"

namespace siltra {
namespace {

constexpr size_t kMinBuffer = 101;
// An IFF "FORM" whose form type is "AIFF" (compressed "AIFC" is not looked for).
constexpr Signature kAIFFSignature{.bytes = std::string_view("FORM\0\0\0\0AIFF", 12),
                                   .mask = std::string_view("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF", 12)};
constexpr Signature kAUSignature{.bytes = ".snd"};
// "caff" and the file version's high byte.
constexpr Signature kCAFSignature{.bytes = std::string_view("caff\0", 5)};
constexpr uint64_t kSearchEndsBeforeEnd = 12;
// A file up to this much shorter than its header says is still taken, to
// the end of the buffer.
constexpr uint64_t kShortfallTaken = 4;
constexpr uint32_t kAUHeaderSize = 24;
constexpr uint32_t kMaxAUDataOffset = 1'999;
constexpr uint32_t kAUUnknownSize = 0xFFFFFFFF;
constexpr uint64_t kCAFChunkHeader = 12;
constexpr uint64_t kCAFSmallChunk = 1'000'000;

// A CAF chunk type the walk goes on over: four printable bytes, or an odd
// type with a small size; never a second file header.
bool AcceptedCAFChunk(ByteView type, uint64_t size) {
    if (type.matches(0, "caff")) return false;
    bool printable = true;
    for (size_t i = 0; i < 4; ++i) printable = printable && type.at(i) >= 0x21 && type.at(i) <= 0x7A;
    return printable || (type.u32be(0).value_or(0) >= 0x20202021 && size < kCAFSmallChunk);
}

}  // namespace

int quarneAIFF(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t D = v.size();
    if (D < kMinBuffer) return 0;
    c.scan(kAIFFSignature, D - kSearchEndsBeforeEnd, [&](uint64_t i) -> std::optional<uint64_t> {
        const uint64_t length = uint64_t{v.u32be(i + 4).value_or(0)} + 8;
        if (length > D - i + kShortfallTaken) return i + 12;
        const uint64_t kept = std::min<uint64_t>(length, D - i);
        c.emit(i, kept, "aiff");
        return i + kept;
    });
    return c.found();
}

int quarneAU(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t D = v.size();
    if (D < kMinBuffer) return 0;
    c.scan(kAUSignature, D - kSearchEndsBeforeEnd, [&](uint64_t i) -> std::optional<uint64_t> {
        const uint32_t offset = v.u32be(i + 4).value_or(0);
        const uint32_t size = v.u32be(i + 8).value_or(0);
        const uint64_t length = size == kAUUnknownSize ? D - i : uint64_t{offset} + size;
        // The data cannot start inside the header.
        if (length > D - i + kShortfallTaken || offset > kMaxAUDataOffset || offset < kAUHeaderSize) return i + 12;
        const uint64_t kept = std::min<uint64_t>(length, D - i);
        c.emit(i, kept, "au");
        return i + kept;
    });
    return c.found();
}

int quarneCAF(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t D = v.size();
    if (D < kMinBuffer) return 0;
    const std::string original = DeletingPathExtension(c.from());
    c.scan(kCAFSignature, D - kSearchEndsBeforeEnd, [&](uint64_t start) -> std::optional<uint64_t> {
        if (v.at(start + 5) >= 10) return start + 1;
        bool desc = false, audio = false, stoppedAtChunk = false;
        uint64_t f = start + 8, lastChunk = f;
        while (f < D - kCAFChunkHeader) {
            lastChunk = f;
            const ByteView type = v.sub(f, 4);
            const uint64_t size = v.u64be(f + 4).value_or(0);
            if (!AcceptedCAFChunk(type, size)) {
                stoppedAtChunk = true;
                break;
            }
            desc = desc || type.matches(0, "desc");
            audio = audio || type.matches(0, "data");
            // A size of -1 (audio data to the end of the file) or any size
            // past the buffer ends the walk at the buffer's end.
            const auto next = CheckedAdd(f + kCAFChunkHeader, size);
            f = next ? std::min<uint64_t>(*next, D) : D;
        }
        f = std::min<uint64_t>(f, D);
        // A rejected walk goes on after its last chunk header, not after a
        // size that sent it past the end of the buffer.
        if (!(desc && audio && (stoppedAtChunk || f == D))) return (f == D ? lastChunk : f) + 4;
        c.emit(start, f - start, "caf", original);
        return f;
    });
    return c.found();
}

// Sound resources are read by the resource-fork step of the scanner.
int quarneSND(ExtractorCall&) { return 0; }

// ---- rows ----

FormatRow AIFFFormat() {
    using namespace std::string_view_literals;
    return {.type = "aiff", .preferenceKey = "scanForAIFF",
            .passes = {{{quarneAIFF, quarneCAF}, RunMode::Queued, true}},
            .signatures = {&kAIFFSignature, &kCAFSignature},
            .alsoSaves = {"caf"},
            .wholeFileSaves = {{.sniffed = "flac", .maxLength = 99'999'999, .savedAs = "flac", .marksHandled = false},
                               {.sniffed = "opus", .maxLength = 4'999'999, .savedAs = "opus", .marksHandled = true}},
            // An AIFF of two 8-bit samples at 11,025 Hz, then a CAF of four 8-bit samples.
            .fuzzSeed = "FORM\0\0\0\x30" "AIFFCOMM\0\0\0\x12\0\x01\0\0\0\x02\0\x08\x40\x0C\xAC\x44\0\0\0\0\0\0"
                        "SSND\0\0\0\x0A\0\0\0\0\0\0\0\0\x01\x02"
                        "caff\0\x01\0\0" "desc\0\0\0\0\0\0\0\x20\x40\xE5\x88\x80\0\0\0\0lpcm\0\0\0\0"
                        "\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0\x08" "data\0\0\0\0\0\0\0\x08\0\0\0\0\x01\x02\x03\x04"sv,
            .progressAfterQueuedRun = true};
}

FormatRow AUFormat() {
    using namespace std::string_view_literals;
    return {.type = "au", .preferenceKey = "scanForAU", .passes = {{{quarneAU}, RunMode::Queued, true}},
            .signatures = {&kAUSignature},
            // 8-bit linear PCM, 8 kHz, mono, four samples.
            .fuzzSeed = ".snd\0\0\0\x18\0\0\0\x04\0\0\0\x02\0\0\x1F\x40\0\0\0\x01\x01\x02\x03\x04"sv,
            .progressAfterQueuedRun = true};
}

}  // namespace siltra
