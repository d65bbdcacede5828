// JPEG 2000: a walk over the boxes that follow the signature box. A
// codestream box that runs "to the end of the file" is measured by a walk over
// the codestream's own segments and tile-parts, since in a disk image the end
// of the file is lost.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/format_table.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {
constexpr std::string_view kSignatureBox("\x00\x00\x00\x0CjP", 6);
constexpr Signature kJP2Signature{.bytes = kSignatureBox};

// Codestream markers.
constexpr uint16_t kSOC = 0xFF4F;  // start of codestream, no length field
constexpr uint16_t kSIZ = 0xFF51;  // image and tile size: always the first segment
constexpr uint16_t kSOT = 0xFF90;  // start of tile-part
constexpr uint16_t kEOC = 0xFFD9;  // end of codestream, no length field
// Main-header segments with a 16-bit length field: the core's SIZ to COM
// (FF51-FF64) and the extensions' capabilities, profiles and
// multi-component transforms, all in FF50-FF7F.
constexpr uint16_t kFirstSegmentMarker = 0xFF50, kLastSegmentMarker = 0xFF7F;
// SIZ segment: marker, Lsiz, Rsiz, eight 32-bit sizes and offsets, Csiz,
// then 3 bytes per component; its length is fixed by the component count.
constexpr size_t kLsizAt = 2, kCsizAt = 38;
constexpr uint64_t kSizFixedLength = 38, kSizPerComponent = 3;
// SOT segment: marker, Lsot, Isot (2), Psot (4), TPsot, TNsot.
constexpr size_t kSotSize = 12;
constexpr uint16_t kLsot = 10;
// The smallest tile-part: its SOT segment and an SOD marker.
constexpr uint64_t kMinPsot = 14;
// How far a box or tile-part cut short by the buffer's end may reach past it.
constexpr uint64_t kMaxOverrun = 5'000'000;

bool PlausibleBoxType(ByteView v, size_t at) {
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t b = v.at(at + i, 0);
        if (b < 0x1A || b > 0x7F) return false;
    }
    return v.has(at, 4);
}

// `at + length` when that moves forward without wrapping.
std::optional<uint64_t> StepPast(uint64_t at, uint64_t length) {
    if (length == 0 || length > UINT64_MAX - at) return std::nullopt;
    return at + length;
}

// Where an open box's data ends, searched from `from`: just after the first
// FF D9 (a codestream's end marker, kept), or before "endstr" or the next
// signature box; the end of the buffer when none comes. Searched in growing
// windows so the cost is the distance to the first terminator, not the rest
// of the buffer.
uint64_t TerminatorAfter(ByteView v, uint64_t from) {
    const uint64_t D = v.size();
    for (uint64_t window = 1 << 16; from < D; window *= 2) {
        const uint64_t to = std::min<uint64_t>(D, from + window);
        // Matches must start in the window; they may end a little past it.
        const ByteView part = v.sub(from, std::min<uint64_t>(D, to + kSignatureBox.size() - 1) - from);
        uint64_t first = D;
        for (const std::string_view t : {std::string_view("\xFF\xD9", 2), std::string_view("endstr"), kSignatureBox})
            if (auto e = part.find(t)) first = std::min<uint64_t>(first, from + *e);
        if (first < to) return v.matches(first, {0xFF, 0xD9}) ? first + 2 : first;
        if (to == D) break;
    }
    return D;
}

// Where the codestream starting at `from` ends, found by its own lengths: the
// main header segment by segment, then each tile-part by its Psot. It ends
// after EOC, or where the next tile-part or EOC should be but is not (a file
// without end marker, or stripped of its tile-parts). Nothing when it does not
// open with SOC and SIZ or a segment is malformed.
std::optional<uint64_t> CodestreamEnd(ByteView v, uint64_t from) {
    const uint64_t D = v.size();
    if (v.u16be(from) != kSOC || v.u16be(from + 2) != kSIZ) return std::nullopt;
    uint64_t p = from + 2;
    // A SIZ whose length disagrees with its component count is bytes that
    // only start like a codestream; walking its length could take anything.
    const auto lsiz = v.u16be(p + kLsizAt), csiz = v.u16be(p + kCsizAt);
    if (!lsiz || !csiz || *csiz == 0 || *lsiz != kSizFixedLength + kSizPerComponent * *csiz) return std::nullopt;
    for (;;) {
        const auto marker = v.u16be(p);
        if (marker == kSOT) break;
        if (marker == kEOC) return p + 2;
        if (!marker || *marker < kFirstSegmentMarker || *marker > kLastSegmentMarker) return p;
        const auto length = v.u16be(p + 2);
        if (!length || *length < 2) return std::nullopt;
        const auto next = StepPast(p + 2, *length);
        // A main header cut by the buffer's end is more likely bytes that
        // only look like one: let the search decide.
        if (!next || *next > D) return std::nullopt;
        p = *next;
    }
    for (;;) {  // p is at an SOT marker
        ByteCursor sot(v, p);
        sot.skip(2);
        const uint16_t lsot = sot.u16be();
        sot.skip(2);  // Isot
        const uint32_t psot = sot.u32be();
        sot.skip(2);  // TPsot, TNsot
        if (!sot.ok()) return D;  // an SOT the buffer's end cuts short
        if (lsot != kLsot) return std::nullopt;
        // Psot 0: the last tile-part runs to EOC and only a search finds it.
        if (psot == 0) return TerminatorAfter(v, p + kSotSize);
        if (psot < kMinPsot) return std::nullopt;
        const auto next = StepPast(p, psot);
        if (!next) return std::nullopt;
        // A tile-part the buffer's end cuts short ends the file there; one
        // that claims far more than the buffer holds has a damaged length,
        // and the file ends before it.
        if (*next >= D) return *next - D < kMaxOverrun ? D : p;
        p = *next;
        const auto marker = v.u16be(p);
        if (marker == kEOC) return p + 2;
        if (marker != kSOT) return p;  // the end marker is missing
    }
}
}  // namespace

int quarneJP2(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 101) return 0;
    // Boxes from which a walk that has met no codestream yet is known to meet
    // none. Signature boxes hidden in the boxes of a damaged file walk on
    // along the same boxes; remembering them keeps the work linear.
    auto& noCodestreamFrom = c.state<std::unordered_set<uint64_t>>();
    std::vector<uint64_t> walked;
    c.scan(kJP2Signature, D - 6, [&](uint64_t start) -> std::optional<uint64_t> {
        uint64_t b = start, end = start;
        int count = 1;
        bool codestream = false;
        walked.clear();
        for (;;) {
            // Another signature box starts the next file; bytes that are not
            // a box end this one (even with a length of 0, which would run on).
            if ((b > start && v.matches(b, kSignatureBox)) || !PlausibleBoxType(v, b + 4) ||
                (!codestream && noCodestreamFrom.count(b))) {
                end = b;
                break;
            }
            if (!codestream) walked.push_back(b);
            const auto len32 = v.u32be(b);
            if (!len32) {
                end = b;
                break;
            }
            uint64_t L = *len32, header = 8;
            if (L == 1) {
                const auto len64 = v.u64be(b + 8);
                if (!len64) {
                    end = b;
                    break;
                }
                L = *len64;
                header = 16;
            }
            const bool isCodestream = v.matches(b + 4, "jp2c");
            if (v.matches(b + 4, "jp2h")) ++count;
            if (isCodestream) ++count, codestream = true;
            if (L == 0) {
                // The box runs to the end of the file: a codestream is
                // measured by its own lengths; other boxes, or a codestream
                // too damaged to walk, end at the first terminator.
                const std::optional<uint64_t> walkedEnd = isCodestream ? CodestreamEnd(v, b + header) : std::nullopt;
                end = walkedEnd ? *walkedEnd : TerminatorAfter(v, b + header);
                break;
            }
            const bool fits = L <= UINT64_MAX - b;
            const uint64_t next = fits ? b + L : UINT64_MAX;
            if (!fits || (next > D && !(codestream && L < kMaxOverrun)) || next <= b) {
                end = b;
                break;
            }
            b = next;
            if (b >= D) {
                end = b;
                break;
            }
        }
        if (!codestream) noCodestreamFrom.insert(walked.begin(), walked.end());
        // A broken walk may have run over later files: only this candidate's
        // signature is passed.
        if (!codestream || count < 3 || end <= start) return start + 6;
        // A last box cut short by the end of the buffer: the find is what is there.
        end = std::min<uint64_t>(end, D);
        c.emit({.offset = start, .length = end - start, .type = "jp2", .name = c.originally(), .number = 0});
        // Files back to back are all found: go on right after this one.
        return std::max<uint64_t>(end, start + 6);
    });
    return 0;
}

// ---- rows ----

FormatRow JP2Format() {
    using namespace std::string_view_literals;
    return {.type = "jp2", .preferenceKey = "scanForJP2", .passes = {{{quarneJP2}, RunMode::Sync, true}},
            .signatures = {&kJP2Signature}, .imageType = true, .thumbnailed = true,
            // Signature, file type and header boxes, then an open codestream box:
            // SOC, SIZ of a 16 x 16 grey image, one tile-part, EOC.
            .fuzzSeed = "\0\0\0\x0CjP  \x0D\x0A\x87\x0A" "\0\0\0\x14" "ftypjp2 \0\0\0\0jp2 "
                        "\0\0\0\x1E" "jp2h\0\0\0\x16" "ihdr\0\0\0\x10\0\0\0\x10\0\x01\x07\x07\0\0"
                        "\0\0\0\0jp2c\xFF\x4F\xFF\x51\0\x29\0\0\0\0\0\x10\0\0\0\x10\0\0\0\0\0\0\0\0"
                        "\0\0\0\x10\0\0\0\x10\0\0\0\0\0\0\0\0\0\x01\x07\x01\x01"
                        "\xFF\x90\0\x0A\0\0\0\0\0\x0F\0\x01\xFF\x93\0\xFF\xD9"sv};
}

}  // namespace siltra
