// MPEG program and elementary streams, and RIFF AVI files.
#include <algorithm>
#include <array>

#include "engine/format_table.h"
#include "engine/paths.h"
#include "extractors/media/candidates.h"
#include "extractors/media/movies.h"

namespace siltra {
namespace {

// Start codes: 00 00 01 B3 (sequence header) and 00 00 01 BA (pack header).
constexpr Signature kSequenceHeaderCode{.bytes = std::string_view("\x00\x00\x01\xB3", 4)};
constexpr Signature kPackHeaderCode{.bytes = std::string_view("\x00\x00\x01\xBA", 4)};
constexpr std::array<const Signature*, 2> kMPEGSignatures = {&kSequenceHeaderCode, &kPackHeaderCode};
// A RIFF file whose form type is "AVI ".
constexpr Signature kAVISignature{.bytes = std::string_view("RIFF\0\0\0\0AVI ", 12),
                                  .mask = std::string_view("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF", 12)};
constexpr uint8_t kSequenceHeader = 0xB3, kSequenceEnd = 0xB7, kPack = 0xBA, kProgramEnd = 0xB9;
constexpr uint8_t kSystemHeader = 0xBB;  // this and every stream id above carry a 16-bit length
// Pack headers: MPEG-1 is 12 bytes; MPEG-2 is 14 plus up to 7 stuffing bytes.
constexpr uint64_t kMPEG1Pack = 12, kMPEG2Pack = 14;
// A stream shorter than this is too small to be a movie.
constexpr uint64_t kMinMPEGLength = 10'000;
// The byte statistics look at the stream's first bytes only.
constexpr uint64_t kStatisticsSpan = 1'000'000;

bool IsMPEG2Pack(uint8_t b) { return (b & 0xC4) == 0x44; }
bool IsMPEG1Pack(uint8_t b) { return (b & 0xF1) == 0x21; }

// Where the program stream whose pack header is at `s` ends: after its end
// code, or where the next pack or packet should start but does not (or
// would not fit in the buffer).
uint64_t ProgramStreamEnd(ByteView v, uint64_t s) {
    const uint64_t D = v.size();
    uint64_t p = s;
    for (;;) {
        if (!v.matches(p, {0x00, 0x00, 0x01}) || !v.has(p, 4)) return p;
        const uint8_t code = v.at(p + 3);
        uint64_t next = 0;
        if (code == kProgramEnd) return p + 4;
        if (code == kPack) {
            const uint8_t b = v.at(p + 4);
            if (IsMPEG2Pack(b) && v.has(p, kMPEG2Pack)) next = p + kMPEG2Pack + (v.at(p + 13) & 7);
            else if (IsMPEG1Pack(b)) next = p + kMPEG1Pack;
            else return p;
        } else if (code >= kSystemHeader) {
            const auto length = v.u16be(p + 4);
            if (!length) return p;
            next = p + 6 + *length;
        } else {
            return p;
        }
        if (next > D) return p;
        p = next;
    }
}

// Where the elementary stream at `s` ends: after its sequence end code; a
// stream without one runs to the buffer's last bytes.
uint64_t ElementaryStreamEnd(ByteView v, uint64_t s) {
    const uint64_t D = v.size();
    const char endCode[] = {0x00, 0x00, 0x01, static_cast<char>(kSequenceEnd)};
    const auto end = v.find(std::string_view(endCode, sizeof endCode), s + 4);
    return end ? *end + 4 : D - 4;
}

// Compressed data has few zero bytes and many with the high bit set.
bool LooksCompressed(ByteView stream) {
    const ByteView head = stream.first(kStatisticsSpan);
    uint64_t zeros = 0, high = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        const uint8_t b = head.at(i);
        zeros += b == 0;
        high += b >= 0x7F;
    }
    const uint64_t e = head.size();
    return zeros < e / 10 && high > e / 3;
}

}  // namespace

int quarneMPEG(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 101) return 0;
    const std::string original = DeletingPathExtension(c.from());
    ScanAny(c, kMPEGSignatures, D - 8, [&](uint64_t s) -> std::optional<uint64_t> {
        const bool sequence = v.at(s + 3) == kSequenceHeader;
        const uint8_t rates = v.at(s + 7), pack = v.at(s + 4);
        const bool candidate = sequence ? (rates & 0x0F) <= 8 && (rates >> 4) != 0 && (rates >> 4) != 0x0F
                                        : IsMPEG2Pack(pack) || IsMPEG1Pack(pack);
        if (!candidate) return s + 1;
        const uint64_t end = sequence ? ElementaryStreamEnd(v, s) : ProgramStreamEnd(v, s);
        const uint64_t length = end > s ? end - s : 0;
        if (length > kMinMPEGLength && LooksCompressed(v.sub(s, length))) {
            // One stream per buffer.
            c.emit(Find{.offset = s, .length = length, .type = "mpg", .name = original, .number = 0});
            return std::nullopt;
        }
        return std::max<uint64_t>(end + 4, s + 1);
    });
    return c.found();
}

int quarneAVI(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 101) return 0;
    c.scan(kAVISignature, D - 12, [&](uint64_t i) -> std::optional<uint64_t> {
        const auto size = v.u32le(i + 4);
        uint64_t end = i + 8 + size.value_or(0);
        if (!size || end > D) return i + 12;
        // An OpenDML file goes on in RIFF "AVIX" chunks after its first.
        while (v.matches(end, "RIFF") && v.matches(end + 8, "AVIX")) {
            const auto more = v.u32le(end + 4);
            const uint64_t next = end + 8 + more.value_or(0);
            if (!more || next > D) break;
            end = next;
        }
        c.emit(i, end - i, "avi");
        return end;
    });
    return c.found();
}

// ---- rows ----

namespace {

// An MPEG-1 program stream of one pack, one video packet of bytes that look
// compressed and the end code: a stream must be over 10,000 bytes to count.
std::string_view MPEGFuzzSeed() {
    static const std::string seed = [] {
        constexpr size_t kPayload = 10'200;
        std::string s("\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x00\x01\x00\x00\x01\xE0", 16);
        s += char(kPayload >> 8);
        s += char(kPayload & 0xFF);
        for (size_t i = 0; i < kPayload; ++i) s += char(0x80 | ((i * 37) & 0x7F));
        s += std::string("\x00\x00\x01\xB9", 4);
        return s;
    }();
    return seed;
}

}  // namespace

FormatRow AVIFormat() {
    using namespace std::string_view_literals;
    return {.type = "avi", .preferenceKey = "scanForAVI", .passes = {{{quarneAVI}, RunMode::Queued, true}},
            .signatures = {&kAVISignature},
            .fuzzSeed = "RIFF\x10\0\0\0" "AVI " "JUNK\x04\0\0\0" "abcd"sv, .progressAfterQueuedRun = true};
}

FormatRow MPEGFormat() {
    return {.type = "mpg", .preferenceKey = "scanForMPG", .passes = {{{quarneMPEG}, RunMode::Queued, true}},
            .signatures = {kMPEGSignatures.begin(), kMPEGSignatures.end()},
            .fuzzSeed = MPEGFuzzSeed(), .progressAfterQueuedRun = true};
}

}  // namespace siltra
