// TIFF and camera raw files: TIFFs (and the raw formats built on TIFF) are
// measured by walking their image file directories, never their image data;
// Canon CRW, Fuji RAF and Minolta MRW by their own headers.
#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "engine/diagnostics.h"
#include "engine/paths.h"
#include "engine/format_table.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {

constexpr size_t kMinTIFFBuffer = 513;
constexpr size_t kNearEnd = 200;
constexpr int kMaxErrors = 10;
constexpr size_t kMaxSubIFDs = 255;
constexpr uint32_t kMaxTagArray = 65'536;
constexpr uint64_t kKodakTail = 17'000;
constexpr uint64_t kMaxCRW = 64ull << 20;
constexpr uint64_t kProgressAbove = 1'000'000;

enum Tag : uint16_t {
    kImageLength = 257, kStripOffsets = 273, kStripByteCounts = 279, kMake = 271, kModel = 272,
    kTileOffsets = 324, kTileByteCounts = 325, kSubIFDs = 330, kTag400 = 400, kJPEGInterchangeFormat = 513,
    kJPEGInterchangeFormatLength = 514, kExifIFD = 34665, kGPSIFD = 34853, kTIFFEPStandardID = 37398,
    kMakerNote = 37500, kInteroperabilityIFD = 40965, kDNGVersion = 50706,
};

// Reads of one candidate, relative to its first byte, in its byte order.
struct TIFFReader {
    ByteView v;  // from the candidate to the end of the buffer
    bool little;
    std::optional<uint16_t> u16(uint64_t off) const { return off > v.size() ? std::nullopt : little ? v.u16le(off) : v.u16be(off); }
    std::optional<uint32_t> u32(uint64_t off) const { return off > v.size() ? std::nullopt : little ? v.u32le(off) : v.u32be(off); }
};

struct Walk {
    uint64_t extent = 0;
    int errors = 0;
    bool imageLength = false, tiffEP = false, makerNote = false, dng = false;
    bool nikon = false, epson = false, sony = false, pentax = false, kodak = false, sonyModel = false;
};

// Values of a tag array: 16-bit for type 3, else 32-bit; from the value field
// when they fit in it, else from the offset when it lies inside, else zeros.
std::vector<uint32_t> TagArray(const TIFFReader& r, uint64_t entry, uint16_t type, uint32_t count) {
    const uint64_t size = type == 3 ? 2 : 4;
    std::vector<uint32_t> values(count, 0);
    uint64_t at = entry + 8;
    if (size * count > 4) {
        at = r.u32(entry + 8).value_or(0);
        if (!r.v.has(at, size * count)) return values;
    }
    for (uint32_t k = 0; k < count; ++k)
        values[k] = size == 2 ? r.u16(at + 2 * k).value_or(0) : r.u32(at + 4 * k).value_or(0);
    return values;
}

uint64_t TypeSize(uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 1;
    }
}

// Grows the extent to `end` when that lies inside the buffer, else counts an error.
void Reach(Walk& w, const TIFFReader& r, uint64_t end) {
    if (end <= w.extent) return;
    if (end <= r.v.size()) w.extent = end;
    else ++w.errors;
}

std::string TagString(const TIFFReader& r, uint64_t entry, uint32_t count) {
    if (count > 4) {
        const uint32_t at = r.u32(entry + 8).value_or(0);
        if (r.v.has(at, count)) return std::string(r.v.sub(at, count).asString());
    }
    return std::string(r.v.sub(entry + 8, std::min<uint32_t>(count, 4)).asString());
}

Walk WalkTIFF(const TIFFReader& r) {
    Walk w;
    const uint64_t D = r.v.size();  // relative: the bytes from the candidate on
    std::vector<uint32_t> subIFDs;
    // IFDs that hang off the chain, each visited once after it: Exif, the
    // tag-400 IFD, then the GPS and interoperability IFDs, whose values count
    // toward the extent like any other.
    uint32_t exifIFD = 0, tag400IFD = 0, gpsIFD = 0, interopIFD = 0;
    uint64_t o = r.u32(4).value_or(0);
    if (o == 0) {
        w.errors = kMaxErrors;
        return w;
    }
    for (int index = 0;; ++index) {
        if (o > D - 6 || w.errors > 9) break;
        const uint16_t n = r.u16(o).value_or(0);
        if (n < 1 || n > 99 || index > 99) {
            w.errors = kMaxErrors;
            break;
        }
        const uint64_t ifdEnd = o + 12ull * n + 6;
        Reach(w, r, ifdEnd);
        // Strip or tile offsets and byte counts, and the JPEG thumbnail's
        // offset and length, are paired once the whole IFD is read: writers
        // do not always sort their tags.
        std::vector<uint32_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
        uint32_t thumbnailAt = 0, thumbnailLength = 0;
        for (uint16_t j = 0; j < n && w.errors < kMaxErrors; ++j) {
            const uint64_t e = o + 2 + 12ull * j;
            if (e + 12 > D) {
                ++w.errors;
                continue;
            }
            const uint16_t tag = r.u16(e).value_or(0), type = r.u16(e + 2).value_or(0);
            const uint32_t count = r.u32(e + 4).value_or(0), value = r.u32(e + 8).value_or(0);
            if (tag == kSubIFDs && (type == 4 || type == 13)) {
                if (count == 1 && subIFDs.size() < kMaxSubIFDs) subIFDs.push_back(value);
                if (count >= 2 && count <= 15)
                    for (uint32_t k = 0; k < count && subIFDs.size() < kMaxSubIFDs; ++k)
                        if (auto sub = r.u32(uint64_t{value} + 4 * k); sub && *sub < D - 4) subIFDs.push_back(*sub);
            } else if (tag == kMake && type == 2 && count >= 1 && count <= 255) {
                const std::string make = TagString(r, e, count);
                w.nikon |= ContainsIgnoringCase(make, "nikon");
                w.epson |= ContainsIgnoringCase(make, "epson");
                w.sony |= ContainsIgnoringCase(make, "sony");
                w.pentax |= ContainsIgnoringCase(make, "pentax");
                w.kodak |= ContainsIgnoringCase(make, "Kodak");
            } else if (tag == kModel && w.sony && type == 2 && count >= 1 && count <= 255) {
                w.sonyModel |= ContainsIgnoringCase(TagString(r, e, count), "DSLR-A");
            } else if (tag == kTIFFEPStandardID) {
                w.tiffEP = true;
            } else if (tag == kMakerNote) {
                w.makerNote = true;
            } else if (tag == kDNGVersion) {
                w.dng = true;
            } else if (tag == kExifIFD) {
                exifIFD = value;
            } else if (tag == kTag400) {
                tag400IFD = value;
            } else if (tag == kGPSIFD && count == 1) {
                gpsIFD = value;
            } else if (tag == kInteroperabilityIFD && count == 1) {
                interopIFD = value;
            } else if (tag == kImageLength) {
                w.imageLength = true;
            } else if ((tag == kStripOffsets || tag == kTileOffsets) && count < kMaxTagArray) {
                (tag == kStripOffsets ? stripOffsets : tileOffsets) = TagArray(r, e, type, count);
            } else if ((tag == kStripByteCounts || tag == kTileByteCounts) && count < kMaxTagArray) {
                (tag == kStripByteCounts ? stripCounts : tileCounts) = TagArray(r, e, type, count);
            } else if (tag == kJPEGInterchangeFormat && count == 1) {
                thumbnailAt = value;
            } else if (tag == kJPEGInterchangeFormatLength && count == 1) {
                thumbnailLength = value;
            }
            if (type > 500) {
                DebugLog("IllegalTagType:" + std::to_string(type));
                ++w.errors;
            }
            const uint64_t dataSize = uint64_t{count} * TypeSize(type);
            if (dataSize >= 5) Reach(w, r, uint64_t{value} + dataSize);
        }
        for (const auto& [offsets, counts] : {std::pair{&stripOffsets, &stripCounts}, std::pair{&tileOffsets, &tileCounts}})
            if (!offsets->empty() && !counts->empty() && counts->size() <= offsets->size())
                for (size_t k = 0; k < counts->size(); ++k) Reach(w, r, uint64_t{(*offsets)[k]} + (*counts)[k]);
        if (thumbnailAt != 0 && thumbnailLength != 0) Reach(w, r, uint64_t{thumbnailAt} + thumbnailLength);
        uint64_t next = 0;
        if (ifdEnd > D) ++w.errors;
        else next = r.u32(o + 12ull * n + 2).value_or(0);
        if (next == 0 && !subIFDs.empty()) {
            next = subIFDs.back();
            subIFDs.pop_back();
        } else if (next == 0 && exifIFD) {
            next = std::exchange(exifIFD, 0);
        } else if (next == 0 && tag400IFD) {
            next = std::exchange(tag400IFD, 0);
        } else if (next == 0 && gpsIFD) {
            next = std::exchange(gpsIFD, 0);
        } else if (next == 0 && interopIFD) {
            next = std::exchange(interopIFD, 0);
        }
        if (next == 0) break;
        o = next;
    }
    return w;
}

// What lasts over the windows of one buffer.
struct TIFFSearch {
    int walked = 0;  // candidates walked: rejected ones are counted and numbered too
    bool conversionTried = false;  // the row's raw conversion ran (first window)
};

// TIFF signatures: both byte orders, and Olympus ORF files with raw recovery.
constexpr Signature kTIFFLittle{.bytes = std::string_view("II*\0", 4)};
constexpr Signature kTIFFBig{.bytes = std::string_view("MM\0*", 4)};
constexpr Signature kORFLittle{.bytes = "IIRO"};
constexpr Signature kORFBig{.bytes = "MMOR"};
constexpr const Signature* kTIFFSignatures[] = {&kTIFFLittle, &kTIFFBig, &kORFLittle, &kORFBig};
// Canon CRW: "II", the header length, then the CIFF heap's type.
constexpr Signature kCRWSignature{.bytes = std::string_view("II\0\0\0\0HEAPCCDR", 14),
                                  .mask = std::string_view("\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 14)};
constexpr Signature kRAFSignature{.bytes = "FUJIFILMCCD-RAW"};
// Minolta MRW: the MRM block and, as its first sub-block, PRD.
constexpr Signature kMRWSignature{.bytes = std::string_view("\0MRM\0\0\0\0\0PRD", 12),
                                  .mask = std::string_view("\0\xFF\xFF\xFF\0\0\0\0\0\xFF\xFF\xFF", 12)};

// The first of several signatures at or after a position. Each signature's
// next candidate is kept while it lies ahead, so one that stands rarely is
// not searched for again at every candidate of the others.
class FirstOf {
public:
    FirstOf(const ExtractorCall& c, std::span<const Signature* const> signatures) : c_(c), signatures_(signatures) {}

    std::optional<uint64_t> next(uint64_t from, uint64_t bound) {
        std::optional<uint64_t> first;
        for (size_t i = 0; i < signatures_.size(); ++i) {
            Ahead& a = ahead_[i];
            // The kept answer is the first candidate of [a.from, a.bound).
            const bool kept = a.searched && a.from <= from && (a.hit ? *a.hit >= from : a.bound >= bound);
            if (!kept) a = {true, from, bound, c_.next(*signatures_[i], from, bound)};
            if (a.hit && *a.hit < bound && (!first || *a.hit < *first)) first = a.hit;
        }
        return first;
    }

private:
    struct Ahead {
        bool searched = false;
        uint64_t from = 0, bound = 0;
        std::optional<uint64_t> hit;
    };
    const ExtractorCall& c_;
    std::span<const Signature* const> signatures_;
    std::array<Ahead, 4> ahead_{};
};

// The length of a Fuji RAF file from its header (big-endian, relative to
// the file): the offset and length pairs of the JPEG preview (84), the CFA
// header (92) and the CFA data (100) must each lie after the header (which
// ends where the preview begins) and inside `v`, without overlapping; the
// file ends at the furthest of them, or further at the end of another pair in
// the header that continues one of them (cameras with two sensor readouts
// list a second CFA header and data there). Reading the header's other words
// as pairs would take unrelated fields for a length.
std::optional<uint64_t> RAFLength(ByteView v) {
    // The largest file: cameras of 100 megapixels write uncompressed files of
    // some 200 MB, so the bound leaves room above them.
    constexpr uint64_t kFirstPair = 84, kNamedPairs = 3, kAlignmentSlack = 16, kMaxRAF = 1ull << 30;
    const auto headerSize = v.u32be(kFirstPair);
    if (!headerSize || *headerSize < kFirstPair + 8 * kNamedPairs || *headerSize > 199) return std::nullopt;
    struct Block {
        uint64_t begin, end;
    };
    auto pairAt = [&](uint64_t k) -> std::optional<Block> {
        const auto offset = v.u32be(k), length = v.u32be(k + 4);
        if (!offset || !length || *length == 0 || *offset < *headerSize) return std::nullopt;
        const uint64_t end = uint64_t{*offset} + *length;
        if (end > v.size()) return std::nullopt;
        return Block{*offset, end};
    };
    std::vector<Block> blocks;
    for (uint64_t k = kFirstPair; k < kFirstPair + 8 * kNamedPairs; k += 8) {
        const auto b = pairAt(k);
        if (!b) return std::nullopt;
        for (const Block& other : blocks)
            if (b->begin < other.end && other.begin < b->end) return std::nullopt;
        blocks.push_back(*b);
    }
    std::vector<Block> others;
    for (uint64_t k = kFirstPair + 8 * kNamedPairs; k + 8 <= *headerSize; k += 4)
        if (auto b = pairAt(k)) others.push_back(*b);
    // A further pair counts when it starts where a counted block ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = others.begin(); it != others.end(); ++it) {
            const bool continues = std::any_of(blocks.begin(), blocks.end(), [&](const Block& b) {
                return it->begin >= b.end && it->begin - b.end < kAlignmentSlack;
            });
            if (!continues) continue;
            blocks.push_back(*it);
            others.erase(it);
            grew = true;
            break;
        }
    }
    uint64_t end = 0;
    for (const Block& b : blocks) end = std::max(end, b.end);
    if (end >= kMaxRAF) return std::nullopt;
    return end;
}

}  // namespace

int quarneTIFF(ExtractorCall& c, bool doRAWRecovery) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < kMinTIFFBuffer || c.finished()) return 0;
    const std::string original = DeletingPathExtension(c.from());
    TIFFSearch& st = c.state<TIFFSearch>();
    int counted = 0;
    FirstOf signatures(c, std::span(kTIFFSignatures).first(doRAWRecovery ? 4 : 2));
    // A signature this near the end has no room for a TIFF.
    const uint64_t bound = std::min<uint64_t>(D - kNearEnd, c.end());
    uint64_t cursor = c.begin();
    while (cursor < bound && !c.stopRequested()) {
        const auto hit = signatures.next(cursor, bound);
        if (!hit) {
            cursor = bound;
            break;
        }
        const uint64_t start = *hit;
        if (start >= 6 && v.matches(start - 6, "Exif")) {  // the Exif block of a JPEG
            cursor = start + 8;
            continue;
        }
        const bool orf = v.matches(start, "IIRO") || v.matches(start, "MMOR");
        std::string type = v.matches(start + 8, {'C', 'R', 2}) ? "cr2" : "tiff";
        const TIFFReader reader{v.from(start), v.at(start) == 'I'};
        Walk w = WalkTIFF(reader);
        uint64_t length = D - start;
        if (w.extent != 0 && w.extent < length) length = w.extent;
        if (!w.imageLength) w.errors += 10;
        const int number = st.walked++;
        ++counted;
        if (w.errors > 0) {
            if (start == 0 && length > D - 8) c.progress().setAtomicFileFound(true);
            cursor = start + 8;
            if (length > kProgressAbove) c.progressAt(cursor);
            continue;
        }
        if (!doRAWRecovery) type = "tiff";
        else {
            if (w.tiffEP && w.nikon) type = "nef";
            if (orf) type = "orf";
            if (w.tiffEP && w.epson) type = "erf";
            if (w.sonyModel) type = "arw";
            if (w.tiffEP && w.sony) type = "sr2";
            if (w.makerNote && w.pentax) type = "pef";
            if (w.dng) type = "dng";
            if (w.kodak && w.tiffEP) {
                type = "dcr";
                length = std::min<uint64_t>(length + kKodakTail, D - start);
            }
        }
        c.emit({.offset = start, .length = length, .type = type, .name = original, .number = number});
        cursor = start + length;
    }
    c.resumeAt(cursor);
    return counted;
}

int quarneCRW(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D <= 512) return 0;
    const std::string original = DeletingPathExtension(c.from());
    c.scan(kCRWSignature, D - 16, [&](uint64_t start) -> std::optional<uint64_t> {
        if (start >= D - kNearEnd) return start + 8;
        // The root directory's offset is the file's last 4 bytes: look for a
        // position whose value points back at a directory that ends there.
        // The look is bounded: CIFF files are a few tens of megabytes at most,
        // and over gigabytes of other data a chance match would cut a find
        // hundreds of megabytes long. A file has one header, so the look also
        // ends where the next one begins, and every candidate's look together
        // covers the buffer about once.
        uint64_t limit = std::min<uint64_t>(D - 4, start + kMaxCRW);
        if (const auto next = v.first(std::min<uint64_t>(D, limit + 14)).find("HEAPCCDR", start + 7))
            limit = std::min<uint64_t>(limit, *next - 6);
        // The directory lies more than a megabyte into the heap.
        constexpr uint64_t kMinDirectory = 1'000'000;
        for (uint64_t i = kMinDirectory + 1; start + i + 1 <= limit; ++i) {
            const uint64_t o = v.u32le(start + i).value_or(0);
            if (o > kMinDirectory && i > o) {
                const auto n = v.u16le(start + 26 + o);
                if (n && i == o + 28 + 10ull * *n) {
                    c.emit({.offset = start, .length = i + 4, .type = "crw", .name = original, .number = 0});
                    return start + i;
                }
            }
        }
        return start + 8;  // no directory ends it: not a CIFF file, later ones may be
    });
    return 0;
}

int quarneRAF(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D <= 512) return 0;
    const std::string original = DeletingPathExtension(c.from());
    c.scan(kRAFSignature, D - 16, [&](uint64_t start) -> std::optional<uint64_t> {
        if (start >= D - kNearEnd) return start + 8;
        const auto length = RAFLength(v.from(start));
        if (!length) return start + 8;
        c.emit({.offset = start, .length = *length, .type = "raf", .name = original, .number = 0});
        return start + *length;
    });
    return 0;
}

int quarneMRW(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D <= 512) return 0;
    const std::string original = DeletingPathExtension(c.from());
    c.scan(kMRWSignature, D - 16, [&](uint64_t start) -> std::optional<uint64_t> {
        if (start >= D - kNearEnd) return start + 8;
        ByteCursor header(v, start + 4);
        const uint64_t g = header.u32be();
        header.skip(16);
        const uint32_t height = header.u16be(), width = header.u16be();
        header.skip(4);
        const uint8_t dataSize = header.u8(), pixelSize = header.u8(), storage = header.u8();
        if (!header.ok()) return start + 8;
        const uint64_t imageBytes = uint64_t{height} * width * (storage == 'R' ? dataSize : pixelSize) / 8;
        const bool ok = g < D - start && height >= 401 && height <= 15'999 && width >= 401 && width <= 15'999 &&
                        dataSize >= 8 && dataSize <= 16 && pixelSize >= 8 && pixelSize <= 16 &&
                        (storage == 'R' || storage == 'Y') && g + 8 >= 101 && start + g + 8 < D && imageBytes != 0;
        if (!ok) return start + 8;
        // Image data cut short by the end of the buffer: the find is what is there.
        const uint64_t length = std::min<uint64_t>(g + 8 + imageBytes, D - start);
        c.emit({.offset = start, .length = length, .type = "mrw", .name = original, .number = 0});
        return start + length;
    });
    return 0;
}

// ---- rows ----

namespace {

// TIFFs: for a raw input the converted TIFF when wanted; else the walker,
// which names raw files by camera when raw files are searched. The
// conversion reads the file from disk: it is tried once, at the first window.
int TIFFPass(ExtractorCall& c) {
    const ExtractorSettings& s = c.settings();
    const bool rawSearched = s.searches("raw");
    const bool conversionWanted = c.topLevel() && IsRawExtension(c.inputExtension()) && (s.rawToJPEG || s.rawToTIFF) &&
                                  !s.skipRawConversion;
    if (conversionWanted && s.rawToTIFF && !std::exchange(c.state<TIFFSearch>().conversionTried, true) &&
        quarneRAW(c, "tiff")) {
        c.finish();
        return 0;
    }
    if (rawSearched || !c.topLevel() || !IsTIFFBasedRawExtension(c.inputExtension())) return quarneTIFF(c, rawSearched);
    c.finish();
    return 0;
}

}  // namespace

FormatRow TIFFFormat() {
    using namespace std::string_view_literals;
    return {.type = "tiff", .preferenceKey = "scanForTIFF", .passes = {{{TIFFPass}, RunMode::Sync, true}},
            .signatures = {&kTIFFLittle, &kTIFFBig, &kORFLittle, &kORFBig}, .imageType = true, .thumbnailed = true,
            .alsoSaves = {"cr2", "nef", "orf", "erf", "arw", "sr2", "pef", "dng", "dcr"},
            .alsoSavesCameraRaw = true,
            .wholeFileSaves = {{.sniffed = "icns", .maxLength = UINT64_MAX, .savedAs = "icns", .marksHandled = false}},
            .fuzzSeed = "II*\0\x08\0\0\0\x03\0\x00\x01\x03\0\x01\0\0\0\x10\0\0\0\x01\x01\x03\0\x01\0\0\0\x10\0\0\0"
                        "\x11\x01\x04\0\x01\0\0\0\x2A\0\0\0\0\0\0\0"sv,
            .firstWhenSearching = "raw"};
}

FormatRow CameraRawFormat() {
    using namespace std::string_view_literals;
    return {.type = "raw", .preferenceKey = "scanForRAW",
            .passes = {{{quarneCRW, quarneMRW, quarneRAF}, RunMode::Queued, true}},
            .signatures = {&kCRWSignature, &kMRWSignature, &kRAFSignature},
            .imageType = true, .alsoSaves = {"crw", "raf", "mrw"}, .alsoSavesCameraRaw = true,
            // A Fuji RAF header whose preview, CFA header and CFA data follow it.
            .fuzzSeed = "FUJIFILMCCD-RAW 0201FF383501                                                        "
                        "\0\0\0\x94\0\0\0" "d\0\0\0\xF8\0\0\0" "d\0\0\x01\x5C\0\0\0" "d"sv};
}

}  // namespace siltra
