// Flash: SWF movies (compressed ones are saved expanded) and FLV video,
// measured by walking its tags.
#include <algorithm>
#include <vector>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "extractors/archives/decompress.h"
#include "extractors/media/movies.h"

namespace siltra {
namespace {

// "FWS" (plain) or "CWS" (zlib-compressed) and a version byte up to 7; the
// mask lets B, C, F and G through, and the reader keeps C and F.
constexpr Signature kSWFSignature{.bytes = std::string_view("CWS\0", 4), .mask = "\xFA\xFF\xFF\xF8"};
constexpr Signature kFLVSignature{.bytes = "FLV"};

// SWF header: signature, version, file length; the body opens with the
// frame rectangle (5 bits of field width, then four fields), the frame rate
// and the frame count.
constexpr uint64_t kSWFHeader = 8, kRateAndCount = 4;

// Bytes of the frame rectangle whose first byte is `first`.
uint64_t RectBytes(uint8_t first) { return (5 + 4 * uint64_t(first >> 3) + 7) / 8; }

// Tags: a 16-bit code and length (10 and 6 bits); length 0x3F means a 32-bit
// length follows. A file stripped of its End tag is still whole when its
// tags fill its declared length.
constexpr uint16_t kLongTag = 0x3F;

// Whether the tags from `at` end exactly at `end`.
bool TagsFill(ByteView v, uint64_t at, uint64_t end) {
    for (int n = 0; n < limits::kMaxSWFTagsWalked && at < end; ++n) {
        const auto codeAndLength = v.u16le(at);
        if (!codeAndLength) return false;
        uint64_t length = *codeAndLength & kLongTag, header = 2;
        if (length == kLongTag) {
            const auto longLength = v.u32le(at + 2);
            if (!longLength) return false;
            length = *longLength, header = 6;
        }
        at += header + length;
    }
    return at == end;
}

// FLV: header ("FLV", version, flags, data offset), then tags of an 11-byte
// header and their data, each followed by a 32-bit "previous tag size".
constexpr uint64_t kFLVHeader = 9, kFLVTagHeader = 11, kTagTrailer = 4;
constexpr uint8_t kMaxFLVVersion = 11, kFLVFlagsBelow = 12;
constexpr uint8_t kAudioTag = 8, kVideoTag = 9, kScriptTag = 18;
// In cache and temporary folders an FLV is only looked for at a file's start.
constexpr uint64_t kCacheSearchBound = 100;

bool InCacheFolder(const std::string& path) {
    return StartsWith(path, "/var/folders") || StartsWith(path, "/private/var/");
}

}  // namespace

int quarneSWF(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 101) return 0;
    const std::string original = DeletingPathExtension(c.from());
    // What all compressed candidates of the buffer may inflate together, so
    // stacked headers before streams that fail late cannot cost the cap each.
    struct InflateBudget {
        std::optional<uint64_t> left;
    };
    InflateBudget& budget = c.state<InflateBudget>();
    uint64_t workLeft = budget.left.value_or(limits::DecodeWorkBudget(D));
    c.scan(kSWFSignature, D - 8, [&](uint64_t hit) -> std::optional<uint64_t> {
        const uint8_t kind = v.at(hit);
        if (kind != 'F' && kind != 'C') return hit + 1;
        const uint64_t declared = v.u32le(hit + 4).value_or(0);
        if (kind == 'F') {
            // Header, rectangle, rate and count come before any tag; the file
            // ends with an End tag (two zero bytes), or its tags fill it.
            const uint64_t header = kSWFHeader + RectBytes(v.at(hit + kSWFHeader)) + kRateAndCount;
            if (declared < header || declared > D - hit) return hit + 8;
            const bool endTag = v.at(hit + declared - 2, 1) == 0 && v.at(hit + declared - 1, 1) == 0;
            if (!endTag && !TagsFill(v, hit + header, hit + declared)) return hit + 8;
            c.emit(hit, declared, "swf", original);
            return hit + declared;
        }
        // Compressed: the body inflates to at most the declared length less the header.
        if (declared <= kSWFHeader) return hit + 8;
        if (workLeft == 0) return std::nullopt;
        const uint64_t cap = std::min({declared - kSWFHeader, limits::DecompressedOutputCap(D), workLeft});
        const Decompressed body =
            InflateAt(v, hit + kSWFHeader, DeflateWrapper::Zlib, cap, [&c] { return c.stopRequested(); });
        workLeft -= std::min(workLeft, body.produced);
        if (!body.complete() || !body.data) return hit + 8;
        const ByteView inflated = body.data->view();
        if (inflated.size() < RectBytes(inflated.at(0)) + kRateAndCount) return hit + 8;
        std::vector<uint8_t> movie;
        movie.reserve(kSWFHeader + inflated.size());
        const uint64_t total = kSWFHeader + inflated.size();
        movie.insert(movie.end(), {'F', 'W', 'S', v.at(hit + 3), uint8_t(total), uint8_t(total >> 8),
                                   uint8_t(total >> 16), uint8_t(total >> 24)});
        movie.insert(movie.end(), inflated.data(), inflated.data() + inflated.size());
        const uint64_t span = std::min<uint64_t>(body.consumed + kSWFHeader, D - hit);
        // The movie is made anew: the whole input is flagged by the span it took.
        if (hit == 0 && span > D - 8) c.progress().setAtomicFileFound(true);
        c.emitMade(MakeBuffer(std::move(movie)), "swf", original);
        return hit + span;
    });
    budget.left = workLeft;
    return c.found();
}

int quarneFLV(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 101) return 0;
    const uint64_t bound = InCacheFolder(c.from()) ? std::min<uint64_t>(kCacheSearchBound, D - 8) : D - 8;
    const std::string original = DeletingPathExtension(c.from());
    c.scan(kFLVSignature, bound, [&](uint64_t hit) -> std::optional<uint64_t> {
        if (v.at(hit + 3) > kMaxFLVVersion || v.at(hit + 4) >= kFLVFlagsBelow) return hit + 1;
        const uint64_t dataOffset = v.u32be(hit + 5).value_or(UINT32_MAX);
        if (dataOffset < kFLVHeader) return hit + 1;  // the tags cannot start inside the header
        uint64_t h = hit + dataOffset + kTagTrailer;
        while (h + kFLVTagHeader < D) {
            const uint8_t type = v.at(h);
            if (type != kAudioTag && type != kVideoTag && type != kScriptTag) break;
            const uint64_t size = (uint64_t(v.at(h + 1)) << 16) | (uint64_t(v.at(h + 2)) << 8) | v.at(h + 3);
            const uint64_t trailerAt = h + kFLVTagHeader + size;
            const uint64_t next = trailerAt + kTagTrailer;
            // The buffer's last tag: taken when it is whole, else the file
            // ends before it.
            if (trailerAt + kTagTrailer >= D) {
                if (next <= D) h = next;
                break;
            }
            const uint32_t trailer = v.u32be(trailerAt).value_or(1);
            if (trailer == size + kFLVTagHeader || trailer == size) {
                h = next;
                continue;
            }
            if (trailer == 0) h = next;
            break;
        }
        if (h > D) return hit + 8;
        c.emit(hit, h - hit, "flv", original);
        return h;
    });
    return c.found();
}

// ---- rows ----

FormatRow SWFFormat() {
    using namespace std::string_view_literals;
    return {.type = "swf", .preferenceKey = "scanForFlash", .passes = {{{quarneSWF}, RunMode::Sync, true}},
            .signatures = {&kSWFSignature},
            // Header, an empty frame rectangle, rate and count, and the End tag.
            .fuzzSeed = "FWS\x06" "\x0F\0\0\0" "\0" "\0\x0C\x01\0" "\0\0"sv};
}

FormatRow FLVFormat() {
    using namespace std::string_view_literals;
    return {.type = "flv", .preferenceKey = "scanForFLV", .passes = {{{quarneFLV}, RunMode::Sync, true}},
            .signatures = {&kFLVSignature},
            // Header and one video tag of 4 bytes with its trailer.
            .fuzzSeed = "FLV\x01\x01\0\0\0\x09\0\0\0\0" "\x09\0\0\x04\0\0\0\0\0\0\0" "\x12\x34\x56\x78" "\0\0\0\x0F"sv};
}

}  // namespace siltra
