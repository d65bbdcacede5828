// JPEG: finds every complete JPEG image in a buffer by walking its marker
// segments, measures it to its EOI and reports it. Also serves camera raw
// previews (largest-only mode), SWF image records and truncated images.
#include "extractors/media/jpeg.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/diagnostics.h"
#include "engine/format_table.h"
#include "engine/paths.h"
#include "engine/sniff.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {

constexpr size_t kMinSearchable = 101;
constexpr uint64_t kDefaultFrameLimit = 3000ull * 4000 * 3;
constexpr uint32_t kMaxTablesRecord = 19'999'999;
constexpr uint64_t kProgressAbove = 1'000'000;

// SOI and the first byte of the marker after it.
constexpr Signature kSOI{.bytes = "\xFF\xD8\xFF"};

// SWF long-form tag headers (code << 6 | 0x3F, little-endian) before the data.
constexpr uint8_t kJPEGTables[] = {0x3F, 0x02};
constexpr uint8_t kDefineBits[] = {0xBF, 0x01};
constexpr uint8_t kDefineBitsJPEG3[] = {0xFF, 0x08};

bool BytesAt(ByteView v, size_t off, const uint8_t (&b)[2]) { return v.matches(off, {b[0], b[1]}); }

void AppendView(Bytes& to, ByteView from) { to.insert(to.end(), from.data(), from.data() + from.size()); }

enum class WalkEnd { Invalid, AtEOI, Partial, FrameLimit, RanOut };

struct Walk {
    size_t start = 0;
    size_t position = 0;
    WalkEnd end = WalkEnd::Invalid;
    bool valid = true;
    uint8_t scanComponents = 0;
    size_t splitOffset = 0;  // from start; 0 when the image is one block
};

struct WalkSetup {
    ByteView v;
    size_t len = 0;
    bool isSWF = false;
    QuarnerProgress* dumps = nullptr;  // set when the developer asked for segment dumps
};

// What lasts over the windows of one buffer.
struct JPEGSearch {
    // Where the running signature search began: the search steps by two
    // bytes from there, so a candidate at the very last place counts only at
    // an odd distance from it.
    uint64_t searchedFrom = 0;
    Bytes tables;  // of the last SWF JPEGTables record, without their EOI
    bool haveTables = false;
    Bytes largest;  // largest-only mode: the largest image so far
    // After a partial image: its sub-folder for the rest of the buffer, and
    // every image reported.
    bool partialSeen = false;
    bool conversionTried = false;  // the row's raw conversion ran (first window)
};

// Walks the marker segments of the image whose SOI is at `candidate`.
Walk WalkMarkers(const WalkSetup& s, size_t candidate) {
    ByteView v = s.v;
    const size_t len = s.len;
    Walk w;
    w.start = candidate;
    w.position = candidate + 2;
    if (v.matches(w.position, {0xFF, 0xD8})) {  // doubled SOI
        w.start = w.position;
        w.position = w.start + 2;
    }
    if (w.position > len - 2) {
        w.valid = false;
        return w;
    }
    // The frame size bounds the image data, counted from the first scan;
    // the segments before it (an ICC profile or Exif block can be larger than
    // a small image) are bounded by the default.
    uint64_t frameLimit = kDefaultFrameLimit, limit = kDefaultFrameLimit;
    size_t limitBase = w.start;
    auto overLimit = [&](size_t at) { return at > limitBase && at - limitBase > limit; };
    bool seenApp0OrScan = false, seenFrame = false, seenDQT = false;
    size_t& pos = w.position;

    for (;;) {
        if (overLimit(pos)) {
            w.end = WalkEnd::FrameLimit;
            return w;
        }
        if (v.at(pos) == 0xFF && v.at(pos + 1) == 0xD9) {
            if (s.isSWF && pos < len - 4 && v.matches(pos + 2, {0xFF, 0xD8})) {
                w.splitOffset = pos - w.start;
                pos += 4;
                // The marker after the join is handled as an ordinary segment below.
            } else {
                w.end = WalkEnd::AtEOI;
                w.valid = w.valid && seenApp0OrScan && seenFrame;
                return w;
            }
        } else if (v.at(pos + 1) == 0xDA) {
            w.scanComponents = v.at(pos + 4);
            if (limitBase == w.start) {  // the first scan: its data starts after its header
                limitBase = pos + 2 + v.u16be(pos + 2).value_or(0);
                limit = frameLimit;
            }
            // Entropy-coded data: stop at FF D8 or FF D9, at the frame limit, or
            // at the end of the buffer (a partial image).
            const size_t limitEnd = limit >= len ? len : std::min<size_t>(len, limitBase + limit + 1);
            const ByteView searched = v.first(std::min(limitEnd, len - 1));
            size_t p = pos;
            bool partial = false, newSOI = false;
            for (;;) {
                if (overLimit(p)) break;
                if (p > len - 2) {
                    partial = true;
                    break;
                }
                const auto hit = searched.findByte(0xFF, p);
                if (!hit) {
                    p = std::max(p, searched.size());
                    if (overLimit(p)) break;
                    partial = true;
                    p = len - 1;
                    break;
                }
                p = *hit;
                if (overLimit(p)) break;
                const uint8_t next = v.at(p + 1);
                if (next == 0xD8) {
                    newSOI = true;
                    break;
                }
                if (next == 0xD9) break;
                ++p;
            }
            if (s.dumps) {
                char name[48];
                std::snprintf(name, sizeof name, "Start Of Scan at %zu", pos);
                s.dumps->writeDiagnosticDump(name, v.sub(pos, p - pos));
            }
            seenApp0OrScan = true;
            pos = p;
            if (newSOI) {
                w.valid = false;
                w.end = WalkEnd::Invalid;
                return w;
            }
            w.valid = w.valid && seenFrame && seenDQT;
            if (partial) {
                w.end = WalkEnd::Partial;
                return w;
            }
            continue;
        }

        const uint8_t m = v.at(pos + 1);
        if (m == 0xE0) seenApp0OrScan = true;
        if (m == 0xDB) seenDQT = true;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC3) seenFrame = true;
        if (m == 0xC0 && pos < len - 9) {
            const uint64_t h = std::clamp<uint64_t>(v.u16be(pos + 5).value_or(0), 1, 30'000);
            const uint64_t wd = std::clamp<uint64_t>(v.u16be(pos + 7).value_or(0), 1, 30'000);
            frameLimit = h * wd * 3;
        }
        if (pos >= len - 3) {
            w.valid = false;
            w.end = WalkEnd::Invalid;
            return w;
        }
        const size_t segLen = v.u16be(pos + 2).value_or(0);
        if (pos + segLen + 2 >= len || (m < 0xC0 && m != 0x01) || v.at(pos + segLen + 2) != 0xFF) {
            w.valid = false;
            w.end = WalkEnd::Invalid;
            return w;
        }
        if (s.dumps) {
            char name[48];
            std::snprintf(name, sizeof name, "JPEGTag-0x%x at %zu", m, pos);
            s.dumps->writeDiagnosticDump(name, v.sub(pos, segLen + 2));
        }
        pos += segLen + 2;
        if (pos > len - 2) {
            w.end = WalkEnd::RanOut;
            return w;
        }
    }
}

std::string SubFolderForPath(const std::string& path) {
    std::string sub;
    if (auto at = path.find(".approject/"); at != std::string::npos) {
        const size_t slash = path.rfind('/', at);
        if (slash != std::string::npos) sub = path.substr(slash + 1, at - slash - 1);
    }
    if (path.find(".photoslibrary/") != std::string::npos) {
        if (path.find("_mini_") != std::string::npos) sub = "jpg mini";
        if (path.find("_thumb_") != std::string::npos) sub = "jpg thumb";
        if (path.find("_largepv_") != std::string::npos) sub = "jpg large preview";
    }
    return sub;
}

// The largest preview with the raw file's Exif and colour profile put in
// front of its own segments; unchanged when they cannot be had.
void TransferMetadata(const std::string& path, Bytes& largest) {
    const Bytes meta = TransferMetaInfo(path, ByteView(largest.data(), largest.size()));
    const ByteView metaView(meta.data(), meta.size());
    const auto exif = RawEXIFFromData(metaView, 67000);
    if (!exif) {
        DebugLog("RawEXIFFromData failed");
        return;
    }
    const auto icc = GetICCMarkerFromJPEGData(metaView);
    std::optional<ByteView> iccView;
    if (icc) iccView = ByteView(icc->data(), icc->size());
    auto merged =
        SetEXIFInJPEG(ByteView(largest.data(), largest.size()), ByteView(exif->data(), exif->size()), iccView);
    if (!merged) DebugLog("SetEXIFInJPEG failed");
    else largest = std::move(*merged);
}

}  // namespace

int quarneJPEG(ExtractorCall& c) { return quarneJPEG(c, c.settings().transferEXIF); }

int quarneJPEG(ExtractorCall& c, bool transfer) {
    const std::string& path = c.from();
    WalkSetup s;
    s.v = c.view();
    s.len = s.v.size();
    if (c.progress().diagnosticDumpsWanted()) s.dumps = &c.progress();
    JPEGSearch& st = c.state<JPEGSearch>();

    std::string baseName = DeletingPathExtension(path);
    if (EndsWith(path, ".approject/AP.Thumbnails")) baseName = DeletingPathExtension(DeletingLastPathComponent(path));
    const std::string pathStem = DeletingPathExtension(path);
    s.isSWF = EndsWith(path, ".swf") || EndsWith(c.originally(), ".swf");
    const std::string ext = ToLower(PathExtension(path));
    const bool isRawExt = ext == "nef" || ext == "cr2" || ext == "crw" || ext == "dng" || ext == "arw";
    const bool isJpgExt = ext == "jpg" || ext == "jpeg";
    const ExtractorSettings& settings = c.settings();
    const bool largestWanted = settings.returnOnlyLargestFile || (!settings.runningFromCommandLine && isRawExt);
    const std::string pathSubFolder = SubFolderForPath(path);

    // Where the search goes on after the candidate at `cand`.
    auto candidate = [&](uint64_t cand) -> uint64_t {
        const ByteView v = s.v;
        if (DebugEnabled()) DebugLog("JPEG: " + std::to_string(cand));
        // At the last place a candidate may stand, one at an even distance
        // from where the search began is past the search's end.
        if (cand == s.len - 8 && ((cand - st.searchedFrom) & 1) == 0) return s.len;

        // SWF JPEGTables record: the shared tables for later DefineBits images.
        if (cand >= 7 && BytesAt(v, cand - 6, kJPEGTables)) {
            const uint32_t recLen = v.u32le(cand - 4).value_or(UINT32_MAX);
            // A record that would run past the buffer is no record: the
            // candidate is walked as a plain image, and the search goes on.
            if (recLen <= kMaxTablesRecord && cand + recLen < s.len) {
                if (recLen >= 2) {
                    st.tables.clear();
                    AppendView(st.tables, v.sub(cand, recLen - 2));
                    st.haveTables = true;
                }
                return cand + 2;
            }
        }
        // SWF DefineBits record: the image data joined to the held tables.
        if (cand >= 9 && BytesAt(v, cand - 8, kDefineBits) && st.haveTables) {
            const uint32_t recLen = v.u32le(cand - 6).value_or(0);
            if (recLen < 4 || cand + recLen >= s.len) return cand + 2;
            if (!v.matches(cand + recLen - 4, {0xFF, 0xD9})) {
                // A record whose image does not end where its length says:
                // the length is not to be trusted to skip by.
                DebugLog("Swf JPEG error");
                return cand + 2;
            }
            Bytes joined(st.tables);
            AppendView(joined, v.sub(cand + 2, recLen - 4));
            c.emitMade(MakeBuffer(std::move(joined)), "jpg", pathStem);
            return std::max<uint64_t>(cand + recLen - 2, cand + 2);
        }
        // SWF DefineBitsJPEG3 record: skipped over, not reported here.
        if (cand >= 13 && BytesAt(v, cand - 12, kDefineBitsJPEG3) && cand < s.len - 2) {
            const uint32_t alphaOffset = v.u32le(cand - 4).value_or(0);
            if (alphaOffset >= 2 && cand + alphaOffset < s.len && v.matches(cand + alphaOffset - 2, {0xFF, 0xD9}))
                return cand + alphaOffset;
            return cand + 2;
        }

        // A plain candidate.
        const Walk w = WalkMarkers(s, cand);
        const bool reportable = w.valid && (w.end == WalkEnd::AtEOI || w.end == WalkEnd::Partial) && w.position < s.len;
        // Nothing reported: images inside its segments or data may still be
        // whole, so the search goes on just past its SOI.
        if (!reportable) return w.start + 2;
        const bool partial = w.end == WalkEnd::Partial;
        const uint64_t length = partial ? s.len - w.start : w.position - w.start + 2;
        if (partial) st.partialSeen = true;
        // The next search starts at the EOI, so a thumbnail inside is not
        // reported apart; after a partial image it starts just past the SOI.
        const uint64_t next = partial ? w.start + 2 : w.position;

        if (largestWanted && !st.partialSeen) {
            if (w.start == 0 && length > s.len - 8) c.progress().setAtomicFileFound(true);
            if (w.scanComponents == 1 && ext == "crw") return next;
            if (length > st.largest.size()) {
                st.largest.clear();
                AppendView(st.largest, v.sub(w.start, length));
            }
            if (length > kProgressAbove) c.progressAt(next);
            return next;
        }
        const std::string subFolder = st.partialSeen ? "Partial JPEG" : pathSubFolder;
        if (!subFolder.empty()) c.progress().saveQuarneInSubFolder(subFolder);
        if (w.splitOffset != 0) {
            // An SWF image stored as two blocks: drop the four join bytes.
            if (w.start == 0 && length > s.len - 8) c.progress().setAtomicFileFound(true);
            Bytes joined;
            joined.reserve(length - 4);
            AppendView(joined, v.sub(w.start, w.splitOffset));
            AppendView(joined, v.sub(w.start + w.splitOffset + 4, length - w.splitOffset - 4));
            c.emitMade(MakeBuffer(std::move(joined)), "jpg", baseName);
        } else {
            c.emit(w.start, length, "jpg", baseName);
        }
        if (!subFolder.empty()) c.progress().saveQuarneInSubFolder(std::nullopt);
        return next;
    };

    if (s.len >= kMinSearchable)
        c.scan(kSOI, s.len - 7, [&](uint64_t cand) -> std::optional<uint64_t> {
            st.searchedFrom = candidate(cand);
            return st.searchedFrom;
        });
    if (!c.atLastWindow()) return c.found();

    if (!st.largest.empty()) {
        if (transfer && ext != "jpg") TransferMetadata(path, st.largest);
        c.emitMade(MakeBuffer(std::move(st.largest)), "jpg", pathStem);
        st.largest.clear();
    }
    // A .jpg input in which nothing was found is kept whole as damaged: not
    // a find of the search, so neither counted nor numbered.
    if (isJpgExt && c.numbered() == 0) {
        c.progress().saveQuarneInSubFolder(std::string("jpg - damaged"));
        c.progress().saveQuarne(c.data(), 0, s.len, "damaged.jpg", pathStem, c.originally(), 0,
                                c.provenance().origin);
        c.progress().saveQuarneInSubFolder(std::nullopt);
    }
    return c.found();
}

std::optional<Bytes> RawEXIFFromData(ByteView data, size_t limit) {
    const size_t len = data.size();
    if (len < 101) return std::nullopt;
    const size_t end = limit < 13 ? len : std::min(limit, len);
    const ByteView searched = data.first(end - 12);  // where a segment may start
    for (std::optional<size_t> i = searched.findByte(0xFF); i; i = searched.findByte(0xFF, *i + 1)) {
        if (!data.matches(*i, {0xFF, 0xE1}) || !data.matches(*i + 4, {'E', 'x', 'i', 'f', 0, 0})) continue;
        const size_t segLen = data.u16be(*i + 2).value_or(0);
        if (*i + segLen >= len) return std::nullopt;
        const ByteView seg = data.sub(*i, segLen + 2);
        if (seg.size() != segLen + 2) return std::nullopt;
        return Bytes(seg.data(), seg.data() + seg.size());
    }
    return std::nullopt;
}

std::optional<Bytes> GetICCMarkerFromJPEGData(ByteView data) {
    const size_t len = data.size();
    if (len < 100 || !data.matches(0, {0xFF, 0xD8})) return std::nullopt;
    size_t off = 2;
    while (off < len - 10) {
        if (data.at(off) != 0xFF) return std::nullopt;
        const size_t segLen = data.u16be(off + 2).value_or(0);
        if (data.at(off + 1) == 0xE2 && segLen < 30'000) {
            const ByteView seg = data.sub(off, segLen + 2);
            if (seg.size() != segLen + 2) return std::nullopt;
            return Bytes(seg.data(), seg.data() + seg.size());
        }
        if (segLen == 0) return std::nullopt;
        off += segLen + 2;
    }
    return std::nullopt;
}

std::optional<Bytes> SetEXIFInJPEG(ByteView jpeg, std::optional<ByteView> exif, std::optional<ByteView> icc) {
    if (!exif || jpeg.size() < 101 || exif->size() < 257 || !jpeg.matches(0, {0xFF, 0xD8})) return std::nullopt;
    if (RawEXIFFromData(jpeg, 67000)) return std::nullopt;
    Bytes out;
    out.reserve(jpeg.size() + exif->size() + (icc ? icc->size() : 0));
    out.push_back(0xFF);
    out.push_back(0xD8);
    AppendView(out, *exif);
    if (icc) AppendView(out, *icc);
    AppendView(out, jpeg.from(2));
    return out;
}

// ---- rows ----

namespace {

// JPEGs, or for a camera raw input the converted image when one is wanted
// (and not already saved beside the input), falling back to its previews.
// The conversion reads the file from disk: it is tried once, at the first window.
int JPEGPass(ExtractorCall& c) {
    const ExtractorSettings& s = c.settings();
    const bool conversionWanted = c.topLevel() && IsRawExtension(c.inputExtension()) && (s.rawToJPEG || s.rawToTIFF) &&
                                  !s.skipRawConversion;
    if (conversionWanted && s.rawToJPEG) {
        if (!s.saveRadioChosen && FileExists(DeletingPathExtension(c.from()) + ".jpg")) {
            c.finish();
            return 0;
        }
        if (!std::exchange(c.state<JPEGSearch>().conversionTried, true) && quarneRAW(c, "jpg")) {
            c.finish();
            return 0;
        }
    }
    return quarneJPEG(c, s.transferEXIF);
}

// Pictures of a photo library's asset store are kept whole as they are.
void AssetStorePicture(ExtractorCall& c, WholeInputState& state) {
    if (c.originally().find("iLifeAssetManagement") == std::string::npos) return;
    c.emit({.offset = 0, .length = c.size(), .type = "jpg", .number = 0});
    ++state.count;
    state.handled = true;
}

}  // namespace

FormatRow JPEGFormat() {
    using namespace std::string_view_literals;
    return {.type = "jpg", .preferenceKey = "scanForJPEG", .passes = {{{JPEGPass}, RunMode::Sync, true}},
            .signatures = {&kSOI}, .imageType = true, .thumbnailed = true,
            .inputReaders = {{.step = 16, .sniffedAs = {"jpg"}, .whenSearching = {"jpg"}, .read = AssetStorePicture}},
            .fuzzSeed = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x04\x00\x01"
                        "\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"
                        "\x12\x34\xFF\xD9"sv};
}

}  // namespace siltra
