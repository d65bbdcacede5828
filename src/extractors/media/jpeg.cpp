// JPEG: finds every complete JPEG image in a buffer by walking its marker
// segments, measures it to its EOI and reports it. Also serves camera raw
// previews (largest-only mode), SWF image records and truncated images.
#include "extractors/media/jpeg.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/diagnostics.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/format_table.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

constexpr size_t kMinSearchable = 101;
constexpr uint64_t kDefaultFrameLimit = 3000ull * 4000 * 3;
constexpr size_t kSearchChunk = 1 << 20;  // quick stop is honoured between chunks
constexpr uint32_t kMaxTablesRecord = 19'999'999;
constexpr uint64_t kProgressAbove = 1'000'000;

// SWF long-form tag headers (code << 6 | 0x3F, little-endian) before the data.
constexpr uint8_t kJPEGTables[] = {0x3F, 0x02};
constexpr uint8_t kDefineBits[] = {0xBF, 0x01};
constexpr uint8_t kDefineBitsJPEG3[] = {0xFF, 0x08};

bool BytesAt(ByteView v, size_t off, const uint8_t (&b)[2]) { return v.matches(off, {b[0], b[1]}); }

enum class WalkEnd { Invalid, AtEOI, Partial, FrameLimit, RanOut };

struct Walk {
    size_t start = 0;
    size_t position = 0;
    WalkEnd end = WalkEnd::Invalid;
    bool valid = true;
    uint8_t scanComponents = 0;
    size_t splitOffset = 0;  // from start; 0 when the image is one block
};

struct CallState {
    ByteView v;
    size_t len = 0;
    bool isSWF = false;
    QuarnerProgress* dumps = nullptr;  // set when the developer asked for segment dumps
};

// Next FF D8 FF at or after `from`, honouring the two-alignment window rule:
// a candidate at an even distance from `from` must lie below len - 8, one at an
// odd distance at or below len - 8. Polls `cursor` for quick stop.
std::optional<size_t> FindSOI(ByteView v, size_t from, const std::atomic<uint64_t>& cursor, uint64_t armedValue) {
    const size_t len = v.size();
    if (len < 9 || from > len - 8) return std::nullopt;
    const size_t last = len - 8;  // highest candidate offset that can ever be accepted
    size_t p = from;
    while (p <= last) {
        if (cursor.load(std::memory_order_relaxed) != armedValue) return std::nullopt;  // quick stop
        const size_t chunkEnd = std::min(last + 1, p + kSearchChunk);
        while (p < chunkEnd) {
            const void* hit = std::memchr(v.data() + p, 0xFF, chunkEnd - p);
            if (!hit) {
                p = chunkEnd;
                break;
            }
            const size_t c = static_cast<size_t>(static_cast<const uint8_t*>(hit) - v.data());
            if (v.at(c + 1) == 0xD8 && v.at(c + 2) == 0xFF) {
                const bool odd = ((c - from) & 1) != 0;
                if (c < last || odd) return c;
                return std::nullopt;
            }
            p = c + 1;
        }
    }
    return std::nullopt;
}

// Walks the marker segments of the image whose SOI is at `candidate`.
Walk WalkMarkers(const CallState& s, size_t candidate) {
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
            size_t p = pos;
            bool partial = false, newSOI = false;
            for (;;) {
                if (overLimit(p)) break;
                if (p > len - 2) {
                    partial = true;
                    break;
                }
                const size_t searchEnd = std::min(limitEnd, len - 1);
                const void* hit = p < searchEnd ? std::memchr(v.data() + p, 0xFF, searchEnd - p) : nullptr;
                if (!hit) {
                    p = std::max(p, searchEnd);
                    if (overLimit(p)) break;
                    partial = true;
                    p = len - 1;
                    break;
                }
                p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - v.data());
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
            const uint64_t h = std::clamp<uint64_t>(*v.u16be(pos + 5), 1, 30'000);
            const uint64_t wd = std::clamp<uint64_t>(*v.u16be(pos + 7), 1, 30'000);
            frameLimit = h * wd * 3;
        }
        if (pos >= len - 3) {
            w.valid = false;
            w.end = WalkEnd::Invalid;
            return w;
        }
        const size_t segLen = *v.u16be(pos + 2);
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

}  // namespace

int Quarner::quarneJPEG(const BufferPtr& data, const std::string& path, const std::string& originally,
                        bool transfer) {
    QuarnerProgress& c = quarnerController;
    CallState s;
    s.v = data ? data->view() : ByteView();
    s.len = s.v.size();
    if (c.diagnosticDumpsWanted()) s.dumps = &c;

    std::string baseName = DeletingPathExtension(path);
    if (EndsWith(path, ".approject/AP.Thumbnails")) baseName = DeletingPathExtension(DeletingLastPathComponent(path));
    const std::string pathStem = DeletingPathExtension(path);
    s.isSWF = EndsWith(path, ".swf") || EndsWith(originally, ".swf");
    const std::string ext = ToLower(PathExtension(path));
    const bool isRawExt = ext == "nef" || ext == "cr2" || ext == "crw" || ext == "dng" || ext == "arw";
    const bool isJpgExt = ext == "jpg" || ext == "jpeg";
    std::string subFolder = SubFolderForPath(path);
    bool largestOnly = c.boolPreference("returnOnlyLargestFile") || (!c.runningFromCommandLine() && isRawExt);

    int found = 0;
    Bytes tables;
    bool haveTables = false;
    Bytes largest;

    auto reportRange = [&](uint64_t from, uint64_t length, const BufferPtr& bytes) {
        if (!subFolder.empty()) c.saveQuarneInSubFolder(subFolder);
        c.saveQuarne(bytes, from, length, "jpg", baseName, originally, found);
        if (!subFolder.empty()) c.saveQuarneInSubFolder(std::nullopt);
        ++found;
    };

    if (s.len >= kMinSearchable) {
        const uint64_t stopValue = s.len - 6;
        std::atomic<uint64_t> cursor{0};
        while (cursor.load() < s.len - 6) {
            if (c.stopQuarner()) break;
            std::optional<size_t> hit;
            {
                const uint64_t from = cursor.load();
                QuickStopScope armed(*this, &cursor, stopValue);
                hit = FindSOI(s.v, from, cursor, from);
            }
            if (!hit) {
                cursor.store(s.len);  // searched out (or quick-stopped)
                break;
            }
            const size_t cand = *hit;
            if (DebugEnabled()) DebugLog("JPEG: " + std::to_string(cand));

            // SWF JPEGTables record: the shared tables for later DefineBits images.
            if (cand >= 7 && BytesAt(s.v, cand - 6, kJPEGTables)) {
                const uint32_t recLen = *s.v.u32le(cand - 4);
                // A record that would run past the buffer is no record: the
                // candidate is walked as a plain image, and the search goes on.
                if (recLen <= kMaxTablesRecord && cand + recLen < s.len) {
                    if (recLen >= 2) {
                        ByteView t = s.v.sub(cand, recLen - 2);
                        tables.assign(t.data(), t.data() + t.size());
                        haveTables = true;
                    }
                    cursor.store(cand + 2);
                    continue;
                }
            }
            // SWF DefineBits record: the image data joined to the held tables.
            if (cand >= 9 && BytesAt(s.v, cand - 8, kDefineBits) && haveTables) {
                const uint32_t recLen = *s.v.u32le(cand - 6);
                if (recLen >= 4 && cand + recLen < s.len) {
                    ByteView image = s.v.sub(cand + 2, recLen - 4);
                    if (s.v.matches(cand + recLen - 4, {0xFF, 0xD9})) {
                        Bytes joined(tables);
                        joined.insert(joined.end(), image.data(), image.data() + image.size());
                        const size_t joinedLen = joined.size();
                        auto buf = MakeBuffer(std::move(joined));
                        c.saveQuarne(buf, 0, joinedLen, "jpg", pathStem, originally, found);
                        ++found;
                        cursor.store(std::max<size_t>(cand + recLen - 2, cand + 2));
                    } else {
                        // A record whose image does not end where its length
                        // says: the length is not to be trusted to skip by.
                        DebugLog("Swf JPEG error");
                        cursor.store(cand + 2);
                    }
                } else {
                    cursor.store(cand + 2);
                }
                continue;
            }
            // SWF DefineBitsJPEG3 record: skipped over, not reported here.
            if (cand >= 13 && BytesAt(s.v, cand - 12, kDefineBitsJPEG3) && cand < s.len - 2) {
                const uint32_t alphaOffset = *s.v.u32le(cand - 4);
                if (alphaOffset >= 2 && cand + alphaOffset < s.len &&
                    s.v.matches(cand + alphaOffset - 2, {0xFF, 0xD9}))
                    cursor.store(cand + alphaOffset);
                else
                    cursor.store(cand + 2);
                continue;
            }

            // A plain candidate.
            const Walk w = WalkMarkers(s, cand);
            const bool reportable =
                w.valid && (w.end == WalkEnd::AtEOI || w.end == WalkEnd::Partial) && w.position < s.len;
            if (!reportable) {
                // Nothing reported: images inside its segments or data may
                // still be whole, so the search goes on just past its SOI.
                cursor.store(w.start + 2);
                continue;
            }
            const bool partial = w.end == WalkEnd::Partial;
            const size_t length = partial ? s.len - w.start : w.position - w.start + 2;
            if (partial) {
                subFolder = "Partial JPEG";
                largestOnly = false;
            }
            if (w.start == 0 && length > s.len - 8) c.setAtomicFileFound(true);

            // The next search starts at the EOI, so a thumbnail inside is not
            // reported apart; after a partial image it starts just past the SOI.
            cursor.store(partial ? w.start + 2 : w.position);

            bool offered = true;
            if (largestOnly) {
                if (w.scanComponents == 1 && ext == "crw") {
                    offered = false;
                } else if (length > largest.size()) {
                    ByteView img = s.v.sub(w.start, length);
                    largest.assign(img.data(), img.data() + img.size());
                }
            } else if (w.splitOffset != 0) {
                // An SWF image stored as two blocks: drop the four join bytes.
                Bytes joined;
                joined.reserve(length - 4);
                ByteView a = s.v.sub(w.start, w.splitOffset);
                ByteView b = s.v.sub(w.start + w.splitOffset + 4, length - w.splitOffset - 4);
                joined.insert(joined.end(), a.data(), a.data() + a.size());
                joined.insert(joined.end(), b.data(), b.data() + b.size());
                const size_t joinedLen = joined.size();
                reportRange(0, joinedLen, MakeBuffer(std::move(joined)));
            } else {
                reportRange(w.start, length, data);
            }
            if (offered && length > kProgressAbove) c.bytesQuarnedInFile(cursor.load());
        }
    }

    if (!largest.empty()) {
        if (transfer && ext != "jpg") {
            const Bytes meta = TransferMetaInfo(path, ByteView(largest.data(), largest.size()));
            const ByteView metaView(meta.data(), meta.size());
            const auto exif = RawEXIFFromData(metaView, 67000);
            if (!exif) {
                DebugLog("RawEXIFFromData failed");
            } else {
                const auto icc = GetICCMarkerFromJPEGData(metaView);
                std::optional<ByteView> iccView;
                if (icc) iccView = ByteView(icc->data(), icc->size());
                auto merged = SetEXIFInJPEG(ByteView(largest.data(), largest.size()),
                                            ByteView(exif->data(), exif->size()), iccView);
                if (!merged) DebugLog("SetEXIFInJPEG failed");
                else largest = std::move(*merged);
            }
        }
        const size_t n = largest.size();
        c.saveQuarne(MakeBuffer(std::move(largest)), 0, n, "jpg", pathStem, originally, found);
        ++found;
    }

    if (isJpgExt && found == 0) {
        c.saveQuarneInSubFolder(std::string("jpg - damaged"));
        c.saveQuarne(data, 0, s.len, "damaged.jpg", pathStem, originally, 0);
        c.saveQuarneInSubFolder(std::nullopt);
    }
    return found;
}

std::optional<Bytes> RawEXIFFromData(ByteView data, size_t limit) {
    const size_t len = data.size();
    if (len < 101) return std::nullopt;
    const size_t end = limit < 13 ? len : std::min(limit, len);
    for (size_t i = 0; i + 12 < end; ++i) {
        if (data.at(i) != 0xFF) {
            const void* hit = std::memchr(data.data() + i, 0xFF, end - 12 - i);
            if (!hit) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data.data());
        }
        if (data.matches(i, {0xFF, 0xE1}) && data.matches(i + 4, {'E', 'x', 'i', 'f', 0, 0})) {
            const size_t segLen = *data.u16be(i + 2);
            if (i + segLen < len) {
                ByteView seg = data.sub(i, segLen + 2);
                if (seg.size() != segLen + 2) return std::nullopt;
                return Bytes(seg.data(), seg.data() + seg.size());
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Bytes> GetICCMarkerFromJPEGData(ByteView data) {
    const size_t len = data.size();
    if (len < 100 || !data.matches(0, {0xFF, 0xD8})) return std::nullopt;
    size_t off = 2;
    while (off < len - 10) {
        if (data.at(off) != 0xFF) return std::nullopt;
        const size_t segLen = *data.u16be(off + 2);
        if (data.at(off + 1) == 0xE2 && segLen < 30'000) {
            ByteView seg = data.sub(off, segLen + 2);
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
    out.insert(out.end(), exif->data(), exif->data() + exif->size());
    if (icc && !icc->empty()) out.insert(out.end(), icc->data(), icc->data() + icc->size());
    ByteView rest = jpeg.from(2);
    out.insert(out.end(), rest.data(), rest.data() + rest.size());
    return out;
}

// ---- rows ----

namespace {

// JPEGs, or for a camera raw input the converted image when one is wanted
// (and not already saved beside the input), falling back to its previews.
int JPEGPass(ExtractorCall& c) {
    const ExtractorSettings& s = c.settings();
    const bool conversionWanted = c.topLevel() && IsRawExtension(c.inputExtension()) && (s.rawToJPEG || s.rawToTIFF) &&
                                  !s.skipRawConversion;
    if (conversionWanted && s.rawToJPEG) {
        if (!s.saveRadioChosen && FileExists(DeletingPathExtension(c.from()) + ".jpg")) return 0;
        if (c.quarner()->quarneRAW(c.data(), c.from(), c.originally(), "jpg")) return 0;
    }
    return c.quarner()->quarneJPEG(c.data(), c.from(), c.originally(), s.transferEXIF);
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
    return {.type = "jpg", .preferenceKey = "scanForJPEG", .passes = {{{JPEGPass}}}, .imageType = true,
            .thumbnailed = true,
            .inputReaders = {{.step = 16, .sniffedAs = {"jpg"}, .whenSearching = {"jpg"}, .read = AssetStorePicture}},
            .fuzzSeed = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x04\x00\x01"
                        "\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"
                        "\x12\x34\xFF\xD9"sv};
}

}  // namespace siltra
