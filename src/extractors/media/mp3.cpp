// MP3: MPEG audio found at an ID3v2 tag or a frame sync, measured by walking
// frame headers (the audio itself is never decoded), named by the song title
// of its ID3 tags.
#include "engine/format_table.h"
#include "engine/paths.h"
#include "engine/text_encoding.h"
#include "extractors/media/audio.h"
#include "extractors/media/candidates.h"

namespace siltra {
namespace {

constexpr size_t kMinBuffer = 201;
constexpr uint64_t kSearchEndsBeforeEnd = 144;
constexpr uint32_t kMaxTagSize = 4'999'999;
constexpr uint64_t kTagHeader = 10;
constexpr int kGoodFramesNeeded = 26;
constexpr int kPenaltiesAllowed = 5;          // walk on while below
constexpr int kPenaltiesAllowedTitled = 49;   // walk on while at most this, with a title
constexpr size_t kResyncSpan = 32;
constexpr size_t kResyncSpanTitled = 1'040;
constexpr size_t kTitleBytes = 255;
constexpr size_t kID3v1Search = 1'024;
constexpr size_t kNextTagSearch = 1'000;
constexpr uint32_t kBad = 999;
// The title is looked for among the tag's first frames: taggers write it
// early, and a tag of many small frames cannot cost more than these.
constexpr int kTitleFramesWalked = 32;

// Candidates: an ID3v2 tag, or a frame sync (FF and three set bits). Syncs
// are searched in the bytes, not through the signature pass: in a run of FF
// bytes (erased flash, padding) the pass would list every position.
constexpr Signature kTagSignature{.bytes = "ID3"};
constexpr Signature kFrameSync{.bytes = "\xFF\xE0", .mask = "\xFF\xE0"};
// kbit/s by bit-rate index for MPEG-1 layers I, II, III and MPEG-2/2.5
// layer I, layers II and III.
constexpr uint32_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, kBad},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, kBad},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, kBad},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, kBad},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, kBad},
};
// Hz by sampling-rate index for MPEG-1, MPEG-2, MPEG-2.5 (and the reserved version).
constexpr uint32_t kSampleRates[3][3] = {{44'100, 48'000, 32'000}, {22'050, 24'000, 16'000}, {11'025, 12'000, 8'000}};

bool IsSync(ByteView v, size_t p) { return v.at(p) == 0xFF && v.at(p + 1) > 0xDF && p + 1 < v.size(); }

// An ID3v2 tag header that starts a candidate: "ID3" with version bytes of
// at most 6, and not an "AlbumWrap" tag (those wrap other tags).
bool IsTagCandidate(ByteView v, size_t p) {
    if (v.at(p + 3) > 6 || v.at(p + 4) > 6 || !v.has(p, 5)) return false;
    return !v.sub(p + 8, std::min<size_t>(128 + 8, v.size() - std::min(v.size(), p + 8))).find("AlbumWrap");
}

// Text that ends at its first zero byte, as UTF-8 when it is, else Latin-1.
std::string ZeroEndedText(ByteView b) {
    if (auto z = b.findByte(0)) b = b.first(*z);
    return IsValidUTF8(b) ? std::string(b.asString()) : UTF8FromLatin1(b);
}

// Where the run of `b` bytes from `p` ends (the buffer's size when it runs to the end).
uint64_t RunEnd(ByteView v, uint64_t p, uint8_t b) {
    while (p < v.size() && v.at(p) == b) ++p;
    return p;
}

// A frame header at p whose frame is followed by another frame sync.
bool FollowedByFrame(ByteView v, uint64_t p) {
    const uint32_t n = MPEGFrameLength(v.at(p + 1), v.at(p + 2));
    return n > 0 && (IsSync(v, p + n) || IsSync(v, p + n - 1));
}

// A frame identifier: upper-case letters and digits.
bool IsFrameID(ByteView id) {
    if (id.empty()) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const uint8_t b = id.at(i);
        if (!((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))) return false;
    }
    return true;
}

uint64_t SyncSafe(uint32_t n) {
    return (n >> 24 & 0x7F) << 21 | (n >> 16 & 0x7F) << 14 | (n >> 8 & 0x7F) << 7 | (n & 0x7F);
}

// Where the title frame (TT2, or TIT2 from version 3 on) of the ID3v2 tag
// `tag` starts: its frames are walked by their sizes, so a frame's data is
// never taken for a frame, and a tag claiming megabytes costs no more than
// its first frames. None at padding, at bytes that are no frame, or after
// kTitleFramesWalked frames.
std::optional<size_t> TitleFrame(ByteView tag) {
    if (!tag.matches(0, "ID3")) return std::nullopt;
    const uint8_t version = tag.at(3);
    const bool v22 = version < 3;
    const size_t idBytes = v22 ? 3 : 4, header = v22 ? 6 : 10;
    const std::string_view title = v22 ? "TT2" : "TIT2";
    uint64_t p = kTagHeader;
    if (!v22 && (tag.at(5) & 0x40)) {  // an extended header: version 3 leaves its size field out of its size
        const uint32_t size = tag.u32be(kTagHeader).value_or(UINT32_MAX);
        p += version == 3 ? uint64_t{size} + 4 : SyncSafe(size);
    }
    // Whether a frame, padding or the tag's end stands at q.
    auto frameOrEnd = [&](uint64_t q) { return q >= tag.size() || tag.at(q) == 0 || IsFrameID(tag.sub(q, idBytes)); };
    for (int n = 0; n < kTitleFramesWalked && tag.has(p, header); ++n) {
        if (!IsFrameID(tag.sub(p, idBytes))) return std::nullopt;
        if (tag.matches(p, title)) return p;
        uint64_t size = 0;
        if (v22) {
            size = uint64_t{tag.at(p + 3)} << 16 | uint64_t{tag.at(p + 4)} << 8 | tag.at(p + 5);
        } else {
            const uint32_t raw = tag.u32be(p + 4).value_or(0);
            size = raw;
            // Version 4 sizes are sync-safe; some writers stored plain ones.
            if (version >= 4 && (raw & 0x80808080) == 0) {
                size = SyncSafe(raw);
                if (!frameOrEnd(p + header + size) && frameOrEnd(p + header + raw)) size = raw;
            }
        }
        p += header + size;
    }
    return std::nullopt;
}

// The walk of the frames from the first one at `s`: where the stream ends
// and how many frames were followed by another.
struct Walk {
    uint64_t end = 0;
    int goodFrames = 0;
    bool pastFirstFrame = false;
    bool endedAtTag = false;  // at the ID3 tag of a following file (depends on the candidate's start)
};

Walk WalkFrames(ByteView v, uint64_t start, uint64_t s, bool titled) {
    const uint64_t D = v.size();
    Walk w;
    int penalty = 0;
    for (bool first = true;; first = false) {
        if (!first) w.pastFirstFrame = true;
        bool bad = false;
        uint64_t u = MPEGFrameLength(v.at(s + 1), v.at(s + 2), &bad);
        bool nextFound = u > 0;
        if (u > 0) {
            // The next frame must start with a whole sync, not just FF: a
            // file followed by other bytes then ends at its own last frame.
            if (IsSync(v, s + u)) {
                ++w.goodFrames;
            } else if (IsSync(v, s + u - 1)) {
                --u;
                ++w.goodFrames;
            } else if (v.matches(s + u, "TAG") || v.matches(s + u, "ID3")) {
                nextFound = false;  // a tag right after the last frame ends the stream
            } else if (u >= 33) {
                // Resynchronise on the next frame near where this one should
                // end; only a frame followed by another counts, or a damaged
                // stream would run on through whatever bytes follow it.
                uint64_t resyncAt = 0;
                const uint64_t from = s + u - 16;
                const uint64_t span = titled ? kResyncSpanTitled : kResyncSpan;
                for (uint64_t p = from; p < from + span && p + 2 < D; ++p)
                    if (IsSync(v, p) && FollowedByFrame(v, p)) {
                        resyncAt = p;
                        break;
                    }
                // A false sync in other data fails here, at its first frame,
                // whatever follows: the search for a next file's tag below
                // could only end the walk where it ends anyway.
                if (resyncAt == 0 && first) break;
                // A new file may start inside the last frames: its tag ends this stream.
                if (s > u && s + 2'000 < D && s + u < D - 2'000) {
                    const uint64_t tagFrom = s - u;
                    const auto hit = v.sub(tagFrom, std::min<uint64_t>(kNextTagSearch + 2, D - tagFrom)).find("ID3");
                    if (hit && tagFrom + *hit > start) {
                        w.end = tagFrom + *hit;
                        w.endedAtTag = true;
                        return w;
                    }
                }
                nextFound = resyncAt != 0;
                if (nextFound) u = resyncAt - s;
            } else {
                nextFound = false;
            }
        }
        s = std::min(s + u, D);
        if (!nextFound || u == 0) break;
        if (s >= D) ++penalty;
        if (bad) ++penalty;
        if (!(s + 5 < D && (penalty < kPenaltiesAllowed || (titled && penalty <= kPenaltiesAllowedTitled)))) break;
    }
    w.end = s;
    return w;
}

}  // namespace

uint32_t MPEGFrameLength(uint8_t h1, uint8_t h2, bool* bad) {
    const int version = (h1 >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const int layer = (h1 >> 1) & 3;    // 3 layer I, 2 layer II, 1 layer III, 0 reserved
    const int rateIndex = (h2 >> 2) & 3;
    if (bad) *bad = version == 1;
    // Reserved layers, rates and bit rates have no length; free-format
    // frames (bit rate 0) carry theirs nowhere in the header.
    if (layer == 0 || rateIndex == 3) {
        if (bad) *bad = true;
        return 0;
    }
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const uint32_t bitRate = kBitRates[table][h2 >> 4];
    const uint32_t rate = kSampleRates[mpeg1 ? 0 : version == 2 ? 1 : 2][rateIndex];
    const uint32_t padding = (h2 >> 1) & 1;
    if (bitRate == kBad || bitRate == 0) {
        if (bad) *bad = true;
        return 0;
    }
    if (layer == 3) return (bitRate * 12'000 / rate + padding) * 4;
    // MPEG-2 and 2.5 layer III frames hold half as many samples.
    const uint32_t factor = (layer == 1 && !mpeg1) ? 72'000 : 144'000;
    return bitRate * factor / rate + padding;
}

std::string ID3v2Title(ByteView tag) {
    const auto at = TitleFrame(tag);
    if (!at) return {};
    const bool v22 = tag.at(3) < 3;
    const size_t length = v22 ? size_t{tag.at(*at + 4)} * 128 + tag.at(*at + 5)
                              : size_t{tag.at(*at + 6)} * 128 + tag.at(*at + 7);
    const ByteView text = tag.from(*at + (v22 ? 6 : 10)).first(std::min(length, kTitleBytes));
    if (text.empty()) return {};
    const uint8_t encoding = text.at(0);
    const ByteView body = text.from(1);
    switch (encoding) {
        case 0: {
            ByteView b = body;
            if (auto z = b.findByte(0)) b = b.first(*z);
            return UTF8FromLatin1(b);
        }
        case 1: {  // UTF-16 with a byte-order mark (little-endian without one)
            const auto mark = UTF16ByteOrderMark(body);
            return UTF8FromUTF16(UTF16UpToNul(body.from(mark ? 2 : 0)), mark.value_or(ByteOrder::LittleEndian));
        }
        case 2:
            return UTF8FromUTF16(UTF16UpToNul(body), ByteOrder::BigEndian);
        default:
            return ZeroEndedText(body);
    }
}

std::string TitleAsFileName(std::string_view title) {
    std::string out;
    for (char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        out.push_back(c == '/' ? '_' : ch);
    }
    out.resize(TruncateUTF8(out, 255).size());
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out == "." || out == "..") return {};
    return out;
}

int quarneMP3(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < kMinBuffer) return 0;
    const uint64_t bound = D - kSearchEndsBeforeEnd;
    const uint64_t last = std::min(bound, c.end());
    // Each search goes on from its last answer: a run of tags pointing into
    // data without a sync must not search that data again for each of them.
    NextCandidate tags, syncs, firstFrames;
    auto nextTag = [&](uint64_t from) {
        return tags.next(from, last, [&](uint64_t f, uint64_t b) -> std::optional<uint64_t> {
            for (auto hit = c.next(kTagSignature, f, b); hit; hit = c.next(kTagSignature, *hit + 1, b))
                if (IsTagCandidate(v, *hit)) return hit;
            return std::nullopt;
        });
    };
    // A sync whose header gives no frame length would end its walk at once:
    // it is no candidate. Nor is any FF byte of a run but its last two,
    // whose headers take the byte after the run.
    auto nextSync = [&](uint64_t from) {
        return syncs.next(from, last, [&](uint64_t f, uint64_t b) -> std::optional<uint64_t> {
            for (auto hit = c.next(kFrameSync, f, b); hit;) {
                if (MPEGFrameLength(v.at(*hit + 1), v.at(*hit + 2)) > 0) return hit;
                uint64_t after = *hit + 1;
                if (v.at(*hit + 1) == 0xFF && v.at(*hit + 2) == 0xFF)
                    after = std::max(after, RunEnd(v, *hit, 0xFF) - 2);
                hit = c.next(kFrameSync, after, b);
            }
            return std::nullopt;
        });
    };
    // The first frame after a tag may lie past the window: searched in the bytes.
    auto firstFrame = [&](uint64_t from) {
        return firstFrames.next(from, D - 5, [&](uint64_t f, uint64_t b) { return FindSignature(v, kFrameSync, f, b); });
    };
    // The last rejected walk: tags that point at the same first frame walk it once.
    uint64_t lastWalkFrom = UINT64_MAX;
    bool lastWalkTitled = false;
    Walk lastWalk;

    if (c.finished()) return 0;
    uint64_t cursor = c.begin();
    while (cursor < last && !c.stopRequested()) {
        const uint64_t pos = cursor;
        const auto tag = nextTag(pos);
        const auto sync = nextSync(pos);
        if (!tag && !sync) {
            cursor = last;
            break;
        }
        const uint64_t start = std::min(tag.value_or(UINT64_MAX), sync.value_or(UINT64_MAX));

        std::string title;
        uint64_t framesFrom = start;
        if (tag && start == *tag) {  // a tag, not a frame sync
            const uint8_t b6 = v.at(start + 6), b7 = v.at(start + 7), b8 = v.at(start + 8), b9 = v.at(start + 9);
            const uint64_t size = (uint64_t{b6} << 21) + (uint64_t{b7} << 14) + (uint64_t{b8} << 7) + b9;
            // The size leaves out the 10-byte tag header: frames are looked
            // for after it, not in the tag's last bytes (a UTF-16 byte-order
            // mark there reads as a frame sync).
            if (size <= kMaxTagSize && start + kTagHeader + size < D && ((b6 | b7 | b8 | b9) & 0x80) == 0) {
                title = ID3v2Title(v.sub(start, kTagHeader + size));
                framesFrom = start + kTagHeader + size;
            }
        }
        const auto first = firstFrame(framesFrom);
        if (!first) {  // no frame after this candidate: none after any later one either
            c.finish();
            return c.found();
        }
        const bool titled = !title.empty();
        Walk w;
        if (*first == lastWalkFrom && titled == lastWalkTitled && !lastWalk.endedAtTag) {
            w = lastWalk;
        } else {
            w = WalkFrames(v, start, *first, titled);
        }
        uint64_t end = w.end;
        // An ID3v1 tag right after the frames holds the title too, and ends
        // the file (looked for only when the frames make a file).
        if (w.goodFrames >= kGoodFramesNeeded && end + 128 < D) {
            const uint64_t limit = std::min<uint64_t>(end + kID3v1Search, D - 32);
            if (limit > end) {
                if (const auto t = v.sub(end, limit - end + 2).find("TAG")) {
                    const uint64_t tagAt = end + *t;
                    const std::string v1 = ZeroEndedText(v.sub(tagAt + 3, 30));
                    if (!v1.empty()) title = v1;
                    end = std::min<uint64_t>(tagAt + 128, D);
                }
            }
        }
        uint64_t next;
        if (end <= D && w.goodFrames >= kGoodFramesNeeded) {
            // Named by the title (or the buffer's name), numbered 0 like every MP3.
            const std::string name = TitleAsFileName(title);
            c.emit(Find{.offset = start, .length = end - start, .type = "mp3", .name = name, .number = 0});
            next = end == start ? start + 1 : end;
        } else {
            lastWalkFrom = *first;
            lastWalkTitled = titled;
            lastWalk = w;
            // A false sync that failed at its first frame hides nothing behind it.
            next = w.pastFirstFrame ? end + 1 : start + 1;
        }
        cursor = std::max(next, pos + 1);
    }
    c.resumeAt(cursor);
    return c.found();
}

// ---- rows ----

namespace {

// 27 MPEG-1 layer I frames of 32 bytes (32 kbit/s at 48 kHz): 26 of them
// followed by another, as many as an MP3 needs.
std::string_view MP3Seed() {
    static const std::string seed = [] {
        std::string frame("\xFF\xFF\x14\x00", 4);
        frame.resize(32, '\0');
        std::string frames;
        for (int i = 0; i < 27; ++i) frames += frame;
        return frames;
    }();
    return seed;
}

}  // namespace

FormatRow MP3Format() {
    return {.type = "mp3", .preferenceKey = "scanForMP3", .passes = {{{quarneMP3}, RunMode::Queued, true}},
            .signatures = {&kTagSignature},
            .fuzzSeed = MP3Seed(), .progressAfterQueuedRun = true};
}

}  // namespace siltra
