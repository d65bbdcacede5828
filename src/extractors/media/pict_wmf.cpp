// PICT, WMF and EMF pictures.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {
constexpr size_t kPICTFileHeader = 512;  // the zeroed header PICT files carry on disk
// A version 2 picture is measured by walking its opcodes; the walk gives up
// past this many bytes or steps (opcodes plus counted pixel rows). Both lie
// far beyond any picture QuickDraw drew from memory, and the step bound keeps
// a walk over a run of zero bytes (each a NOP) short.
constexpr uint64_t kMaxPictWalkBytes = 268'435'456;
constexpr uint64_t kMaxPictWalkSteps = 16'777'216;
// A picture the walk cannot follow is measured by its 16-bit size word, or
// runs to the end of the buffer when that word says nothing. Neither is the
// picture's end, only a guess, and in a disk image the rest of the buffer is
// the rest of the disk: the guess stops at the bound the BMP finder puts on
// its own finds, and before the next picture's signature, so guesses never
// overlap and all of them together are never longer than the buffer.
constexpr uint64_t kMaxPictGuess = limits::kMaxBitmapLength;
constexpr uint64_t kMaxMetafile = 10'485'759;

// A version 2 picture: its version opcode and header opcode, after the
// 16-bit size word and the 8-byte frame.
constexpr Signature kPICTSignature{.bytes = std::string_view("\x00\x11\x02\xFF\x0C\x00", 6), .offset = 10};
// A METAHEADER: type 0 or 1, a header of 9 words, version 0x0300.
constexpr Signature kWMFSignature{.bytes = std::string_view("\x00\x00\x09\x00\x00\x03", 6),
                                  .mask = std::string_view("\xFE\xFF\xFF\xFF\xFF\xFF", 6)};
// An enhanced metafile's header record names its signature at 40.
constexpr Signature kEMFSignature{.bytes = " EMF", .offset = 40};

// Follows a version 2 picture from its size word, opcode by opcode, to the
// end-of-picture opcode. Every read goes through one cursor over a view cut
// at the byte bound; any read past it, absurd value or spent step budget
// ends the walk without a length.
class PictWalk {
public:
    explicit PictWalk(ByteView picture) : v_(picture.first(kMaxPictWalkBytes)), c_(v_) {}

    // The picture's length through its end opcode.
    std::optional<uint64_t> length() {
        c_.skip(kFirstOpcode);
        while (c_.ok()) {
            if (++steps_ > kMaxPictWalkSteps) return std::nullopt;
            const size_t at = c_.offset();
            const uint16_t op = c_.u16be();
            if (!c_.ok()) break;
            if (op == kEndOfPicture) return c_.offset();
            if (!data(op)) break;
            if (c_.offset() % 2 != 0) c_.skip(1);  // odd data has a pad byte: opcodes are word-aligned
            if (!c_.ok() || c_.offset() <= at) break;
        }
        return std::nullopt;
    }

private:
    static constexpr size_t kFirstOpcode = 10;  // after the size word and the frame
    static constexpr uint16_t kEndOfPicture = 0x00FF;
    // A PixMap after its rowBytes and bounds: version, packType, then packSize,
    // resolutions, pixel type and sizes, planeBytes, pmTable and a reserved long.
    static constexpr uint64_t kPixMapAfterPackType = 32;
    // srcRect, dstRect and the transfer mode of the pixel opcodes.
    static constexpr uint64_t kRectsAndMode = 18;
    static constexpr uint64_t kMinRegion = 10;  // its size word and bounds
    static constexpr uint16_t kMaxColourIndex = 255;  // indexed pixels have at most 8 bits

    struct Bounds {
        int32_t top, left, bottom, right;
    };

    bool skip(uint64_t n) {
        if (n > v_.size()) return fail();
        c_.skip(static_cast<size_t>(n));
        return c_.ok();
    }
    bool fail() {
        c_.skip(v_.size() + 1);  // sets the cursor's failure flag
        return false;
    }
    bool wordCounted() { return skip(c_.u16be()); }
    bool longCounted() { return skip(c_.u32be()); }
    // Regions and polygons: a size word that counts itself.
    bool sized() {
        const uint16_t size = c_.u16be();
        return c_.ok() && size >= kMinRegion && skip(size - 2u);
    }
    bool text(uint64_t before) { return skip(before) && skip(c_.u8()); }
    Bounds bounds() {
        Bounds b{};
        b.top = static_cast<int16_t>(c_.u16be());
        b.left = static_cast<int16_t>(c_.u16be());
        b.bottom = static_cast<int16_t>(c_.u16be());
        b.right = static_cast<int16_t>(c_.u16be());
        return b;
    }

    // Data lengths of the version 2 opcodes, after Inside Macintosh: Imaging
    // With QuickDraw, appendix A.
    bool data(uint16_t op) {
        if (op >= 0x8100) return longCounted();
        if (op >= 0x8000) return true;
        if (op == 0x02FF) return skip(2);  // the version word read as an opcode
        if (op >= 0x0100) return skip(2u * (op >> 8));  // HeaderOp 0x0C00: 24
        if (op >= 0x00D0) return longCounted();
        if (op >= 0x00B0) return true;
        if (op >= 0x00A2) return wordCounted();
        if (op >= 0x0030 && op <= 0x006F) {  // rects, round rects, ovals, arcs, then their "same" forms
            static constexpr uint8_t kShape[] = {8, 0, 8, 0, 8, 0, 12, 4};
            return skip(kShape[(op - 0x0030) / 8]);
        }
        switch (op) {
        case 0x0000: case 0x0017: case 0x0018: case 0x0019: case 0x001C: case 0x001E:
            return true;
        case 0x0004:
            return skip(1);
        case 0x0003: case 0x0005: case 0x0008: case 0x000D: case 0x0011: case 0x0015: case 0x0016: case 0x0023:
        case 0x00A0:
            return skip(2);
        case 0x0006: case 0x0007: case 0x000B: case 0x000C: case 0x000E: case 0x000F: case 0x0021:
            return skip(4);
        case 0x001A: case 0x001B: case 0x001D: case 0x001F: case 0x0022:
            return skip(6);
        case 0x0002: case 0x0009: case 0x000A: case 0x0010: case 0x0020:
            return skip(8);
        case 0x0001:
            return sized();
        case 0x0012: case 0x0013: case 0x0014:
            return pixelPattern();
        case 0x0028:
            return text(4);  // txLoc, then a counted string
        case 0x0029: case 0x002A:
            return text(1);
        case 0x002B:
            return text(2);
        case 0x0090: case 0x0091: case 0x0098: case 0x0099:
            return bits(op);
        case 0x009A: case 0x009B:
            return directBits(op);
        case 0x00A1:
            return skip(2) && wordCounted();  // kind, then counted data
        default:
            break;
        }
        if (op >= 0x0070 && op <= 0x0087) return (op & 0x0F) < 8 ? sized() : true;  // polygons, regions
        if (op >= 0x0088 && op <= 0x008F) return true;
        return wordCounted();  // 0x0024-0x0027, 0x002C-0x002F, 0x0092-0x0097, 0x009C-0x009F
    }

    bool colourTable() {
        c_.skip(6);  // seed, flags
        const uint16_t size = c_.u16be();
        if (!c_.ok() || size > kMaxColourIndex) return fail();
        return skip((uint64_t{size} + 1) * 8);
    }

    // BkPixPat, PnPixPat, FillPixPat: type, the old 8-byte pattern, then a
    // full pixel pattern (type 1) or the RGB colour a dither stands for (type 2).
    bool pixelPattern() {
        const uint16_t type = c_.u16be();
        if (!skip(8)) return false;
        if (type == 2) return skip(6);
        if (type != 1) return fail();
        const auto rowBytes = static_cast<uint16_t>(c_.u16be() & 0x3FFF);
        const Bounds b = bounds();
        c_.skip(2);
        const uint16_t packType = c_.u16be();
        return skip(kPixMapAfterPackType) && colourTable() && pixelData(rowBytes, b, packType, false);
    }

    // BitsRect, BitsRgn, PackBitsRect, PackBitsRgn: a PixMap and its colour
    // table when rowBytes has its high bit, else a BitMap of bounds only.
    bool bits(uint16_t op) {
        const uint16_t word = c_.u16be();
        const auto rowBytes = static_cast<uint16_t>(word & 0x3FFF);
        const Bounds b = bounds();
        uint16_t packType = 0;
        if (word & 0x8000) {
            c_.skip(2);
            packType = c_.u16be();
            if (!skip(kPixMapAfterPackType) || !colourTable()) return false;
        }
        if (!skip(kRectsAndMode)) return false;
        if ((op & 1) && !sized()) return false;  // the mask region
        return pixelData(rowBytes, b, packType, op == 0x0090 || op == 0x0091);
    }

    // DirectBitsRect, DirectBitsRgn: a base address, then a PixMap without
    // colour table.
    bool directBits(uint16_t op) {
        c_.skip(4);
        const auto rowBytes = static_cast<uint16_t>(c_.u16be() & 0x3FFF);
        const Bounds b = bounds();
        c_.skip(2);
        const uint16_t packType = c_.u16be();
        if (!skip(kPixMapAfterPackType) || !skip(kRectsAndMode)) return false;
        if ((op & 1) && !sized()) return false;
        return pixelData(rowBytes, b, packType, false);
    }

    bool pixelData(uint16_t rowBytes, const Bounds& b, uint16_t packType, bool unpacked) {
        if (!c_.ok() || b.bottom < b.top) return fail();
        const uint64_t rows = static_cast<uint64_t>(b.bottom - b.top);  // at most 65,535
        if (rows == 0) return true;
        if (rowBytes == 0) return fail();
        // Factors of at most 16 bits: no product below can overflow.
        if (unpacked || rowBytes < 8 || packType == 1) return skip(rowBytes * rows);
        if (packType == 2) {  // 32-bit pixels without their pad byte
            if (b.right <= b.left) return fail();
            const uint64_t row = 3 * static_cast<uint64_t>(b.right - b.left);
            if (row > rowBytes) return fail();
            return skip(row * rows);
        }
        // Packed rows, each led by its byte count. PackBits grows a row by at
        // most one byte in 128 (and per component); more is not a count.
        steps_ += rows;
        if (steps_ > kMaxPictWalkSteps) return fail();
        const uint64_t maxCount = rowBytes + rowBytes / 8u + 16;
        const bool wordCounts = rowBytes > 250;
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t count = wordCounts ? c_.u16be() : c_.u8();
            if (!c_.ok() || count > maxCount) return fail();
            if (!skip(count)) return false;
        }
        return true;
    }

    ByteView v_;
    ByteCursor c_;
    uint64_t steps_ = 0;
};

// The length the walk could not give: the size word tried at each 64 KiB
// wrap for the end opcode (the word holds the low 16 bits of the size), else
// the rest of the buffer; both within the guess bound.
uint64_t GuessPictLength(ByteView v, size_t start) {
    const uint64_t room = std::min<uint64_t>(v.size() - start, kMaxPictGuess);  // v ends at the next picture
    const uint64_t size16 = v.u16be(start).value_or(0);
    if (size16 > 1)
        for (uint64_t k = size16; k <= room; k += 65'536)
            if (v.matches(start + k - 2, {0x00, 0xFF})) return k;
    return room;
}

// Where the next picture starts after the one at `start`: inside the call's
// window from its candidates, past it from the bytes. Only a start the walk
// or the guess could reach matters.
std::optional<uint64_t> NextPicture(const ExtractorCall& c, uint64_t start, uint64_t bound) {
    bound = std::min(bound, start + kMaxPictWalkBytes);
    if (auto next = c.next(kPICTSignature, start + 1, bound)) return next;
    if (bound <= c.end() || c.stopRequested()) return std::nullopt;
    return FindSignature(c.view(), kPICTSignature, std::max(start + 1, c.end()), bound);
}

// The rest of a METAHEADER after its signature: its unused member count
// (at 16) is 0, and it declares objects (at 10).
bool IsMetaHeader(ByteView v, size_t pos) {
    return v.matches(pos + 16, {0, 0}) && (v.at(pos + 10) != 0 || v.at(pos + 11) != 0);
}

// What lasts over the windows of one buffer: each kind has its own search.
// Enhanced metafiles are numbered after all Windows metafiles, as when the
// buffer is read in two passes: they are reported once the last window is
// searched.
struct MetafileSearch {
    uint64_t wmfFrom = 0, emfFrom = 0;
    bool wmfDone = false, emfDone = false;
    std::vector<std::pair<uint64_t, uint64_t>> enhanced;  // start and length
};

}  // namespace

int quarnePICT(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 18) return 0;  // no room for a signature after the size word and frame
    // Pictures start below this: their signatures, 10 bytes in, below D - 8.
    const uint64_t lastStart = D - 18;
    c.scan(kPICTSignature, lastStart, [&](uint64_t start) -> std::optional<uint64_t> {
        // A picture is walked and guessed no further than the next one's
        // start, so pictures stacked in other data cost one pass in all.
        const auto next = NextPicture(c, start, lastStart);
        if (c.stopRequested()) return std::nullopt;
        const ByteView upToNext = v.first(next.value_or(D));
        const std::optional<uint64_t> walked = PictWalk(upToNext.from(start)).length();
        const uint64_t length = walked ? *walked : GuessPictLength(upToNext, start);
        if (start == 0 && length > D - 8) c.progress().setAtomicFileFound(true);
        std::vector<uint8_t> file(kPICTFileHeader, 0);
        const ByteView picture = v.sub(start, length);
        file.insert(file.end(), picture.data(), picture.data() + picture.size());
        c.emitMade(MakeBuffer(std::move(file)), "pct");
        // A walked picture is whole: the search goes on for signatures after
        // it (each lies 10 bytes into its picture). A guessed one may cover
        // complete pictures behind a damaged start, so the search goes on
        // right after its signature.
        const uint64_t past = start + kPICTSignature.reach();
        return walked ? std::max<uint64_t>(start + length, past) - kPICTSignature.offset : past - kPICTSignature.offset;
    });
    return c.found();
}

int quarneWMF(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 101) return 0;
    MetafileSearch& st = c.state<MetafileSearch>();

    // Windows metafiles, found by their METAHEADER.
    for (uint64_t from = std::max(st.wmfFrom, c.begin()); !st.wmfDone && !c.stopRequested();) {
        const auto pos = c.next(kWMFSignature, from, D - 24);
        if (!pos) {
            // Searched to the end of the window; past the last one the
            // search is over.
            if (c.end() >= D - 24) st.wmfDone = true;
            st.wmfFrom = std::max(from, c.end());
            break;
        }
        if (!IsMetaHeader(v, *pos)) {
            from = *pos + 1;
            continue;
        }
        const size_t start = (*pos >= 22 && v.matches(*pos - 22, {0xD7, 0xCD, 0xC6, 0x9A})) ? *pos - 22 : *pos;
        const uint32_t sizeWords = v.u32le(*pos + 6).value_or(0);
        const uint64_t size = 2ull * sizeWords;
        const uint64_t objects = v.u16le(*pos + 10).value_or(0);
        bool ok = 6 * objects <= size;
        uint64_t words = 0;
        for (uint64_t r = *pos + 18; ok;) {
            const auto recordWords = v.u32le(r);
            const auto function = v.u16le(r + 4);
            if (!recordWords || !function || *function > 4094) {
                ok = false;
                break;
            }
            words += *recordWords;
            if (words > (sizeWords & 0x7FFFFFFF) || *recordWords < 3) {
                ok = false;
                break;
            }
            r += 2 * uint64_t{*recordWords};
            if (*function == 0 || r >= D - 6) break;
        }
        if (ok && size >= 1 && size <= kMaxMetafile && *pos + size <= D) {
            c.emit(start, *pos + size - start, "wmf");
            from = *pos + size;
        } else {
            from = *pos + 26;
        }
        st.wmfFrom = from;
    }

    // Enhanced metafiles: header record type 1 with " EMF" at 40.
    for (uint64_t from = std::max(st.emfFrom, c.begin()); !st.emfDone && !c.stopRequested();) {
        const auto pos = c.next(kEMFSignature, from, D - 52);
        if (!pos) {
            if (c.end() >= D - 52) st.emfDone = true;
            st.emfFrom = std::max(from, c.end());
            break;
        }
        const uint32_t size = v.u32le(*pos + 48).value_or(0);
        if (v.u32le(*pos) == 1u && size >= 1 && size <= kMaxMetafile && size <= D - *pos) {
            st.enhanced.emplace_back(*pos, size);
            from = *pos + size;
        } else {
            from = *pos + 8;
        }
        st.emfFrom = from;
    }
    if (c.atLastWindow())
        for (const auto& [start, length] : std::exchange(st.enhanced, {})) c.emit(start, length, "emf");
    return c.found();
}

// ---- rows ----

FormatRow WMFFormat() {
    using namespace std::string_view_literals;
    return {.type = "wmf", .preferenceKey = "scanForWMF", .passes = {{{quarneWMF}, RunMode::Queued, true}},
            .signatures = {&kWMFSignature, &kEMFSignature}, .imageType = true, .alsoSaves = {"emf"},
            .fuzzSeed = "\xD7\xCD\xC6\x9A\0\0\0\0\0\0\x10\0\x10\0\xE0\x01\0\0\0\0\0\0"
                        "\x01\0\x09\0\0\x03\x10\0\0\0\x01\0\x04\0\0\0\0\0\x04\0\0\0\x03\x01\x08\0\x03\0\0\0\0\0"sv};
}

FormatRow PICTFormat() {
    using namespace std::string_view_literals;
    return {.type = "pct", .preferenceKey = "scanForPICT", .passes = {{{quarnePICT}, RunMode::Sync, true}},
            .signatures = {&kPICTSignature}, .imageType = true,
            .fuzzSeed = "\0\0\0\0\0\0\0\x0A\0\x0A\0\x11\x02\xFF\x0C\0\xFF\xFE\0\0\0\x48\0\0\0\x48\0\0\0\0\0\0\0\x0A"
                        "\0\x0A\0\0\0\0\0\x1E\0\xFF"sv,
            .onResourceFork = true};
}

}  // namespace siltra
