// zlib and bzip2 streams anywhere in a buffer: inside PDF files, installers,
// databases and formats Siltra does not know. Each stream that decodes is
// handed back to the scanner; recognisable ones are saved as well.
#include <algorithm>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/archives/archives.h"
#include "extractors/archives/decompress.h"
#include "extractors/documents/ole.h"
#include "engine/format_table.h"

namespace siltra {
namespace {

// A zlib header: CMF 0x78 (32 KiB window) with any FLG that makes the pair a
// multiple of 31, or the two smaller windows' usual headers. bzip2: "BZh9"
// and the first block's magic.
bool IsCandidate(ByteView v, size_t p) {
    const uint8_t b0 = v.at(p), b1 = v.at(p + 1);
    switch (b0) {
    case 0x78: return ((0x7800u | b1) % 31) == 0;
    case 0x48: return b1 == 0x89;
    case 0x68: return b1 == 0xDE;
    case 'B': return IsBZip2Start(v, p);
    default: return false;
    }
}

// The first candidate at or after `from` and below `bound`. Every byte is
// a possible start, so the scan tests sixteen byte pairs at a time: a first
// byte of a header together with a second byte it allows (zlib headers with
// a preset dictionary are left out here, as no stream of them can be
// decoded). The few pairs left are tested in full.
std::optional<size_t> NextCandidate(ByteView v, size_t from, size_t bound) {
    size_t p = from;
#if defined(__SSE2__)
    const auto set = [](uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); };
    const __m128i x = set(0x78), h = set(0x48), l = set(0x68), b = set('B');
    const __m128i f1 = set(0x01), f2 = set(0x5E), f3 = set(0x9C), f4 = set(0xDA), h2 = set(0x89), l2 = set(0xDE),
                  z = set('Z');
    while (p + 17 <= bound && v.has(p, 17)) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + p));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + p + 1));
        const __m128i zlibFlags = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c1, f1), _mm_cmpeq_epi8(c1, f2)),
                                               _mm_or_si128(_mm_cmpeq_epi8(c1, f3), _mm_cmpeq_epi8(c1, f4)));
        const __m128i any = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(c0, x), zlibFlags),
                         _mm_and_si128(_mm_cmpeq_epi8(c0, h), _mm_cmpeq_epi8(c1, h2))),
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(c0, l), _mm_cmpeq_epi8(c1, l2)),
                         _mm_and_si128(_mm_cmpeq_epi8(c0, b), _mm_cmpeq_epi8(c1, z))));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any));
        while (mask) {
            const size_t at = p + static_cast<size_t>(__builtin_ctz(mask));
            if (IsCandidate(v, at)) return at;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p < bound; ++p)
        if (IsCandidate(v, p)) return p;
    return std::nullopt;
}

std::string OffsetName(const std::string& stem, size_t offset) { return stem + "[" + std::to_string(offset) + "]"; }

}  // namespace

std::optional<std::vector<InstallerCreatorEntry>> ParseInstallerCreatorDir(ByteView d) {
    std::vector<InstallerCreatorEntry> entries;
    if ((d.size() >= 8 && d.size() <= 12) || d.at(0) == 0) return entries;
    constexpr uint32_t kFileEntry = 516104;
    const unsigned count = d.at(0);
    size_t at = 4;
    for (unsigned i = 0; i < count && d.size() >= 8 && at < d.size() - 8; ++i) {
        const auto size = d.u16le(at);
        if (!size || *size == 0) return std::nullopt;
        if (at + *size > d.size() + 1000) return std::nullopt;
        const ByteView e = d.from(at);
        const auto kind = e.u32le(8), p = e.u32le(24), q = e.u32le(28), r = e.u32le(32);
        if (kind && *kind == kFileEntry && p && q && r) {
            InstallerCreatorEntry entry;
            if (2ull * *p < *r) {
                entry.decompressedSize = e.u32le(20).value_or(0);
                entry.offset = *p;
                entry.compressedSize = *q;
            } else {
                entry.decompressedSize = *p;
                entry.offset = *q;
                entry.compressedSize = *r;
            }
            const size_t nameAt = e.at(63) == 1 ? 64 : e.at(59) == 1 ? 60 : e.at(55) == 1 ? 56 : 64;
            // The name ends at its zero byte, or where the entry ends.
            const ByteView rest = e.sub(nameAt, std::min<size_t>(*size, e.size()) > nameAt
                                                    ? std::min<size_t>(*size, e.size()) - nameAt
                                                    : 0);
            const auto nul = rest.findByte(0);
            const ByteView name = rest.first(nul ? *nul : rest.size());
            entry.name = UTF8FromLatin1(name);
            entries.push_back(std::move(entry));
        }
        at += *size;
    }
    return entries;
}

int Quarner::quarneDeflate(const BufferPtr& data, const std::string& from, const std::string& originally,
                           bool saveInflates, int recursionLevel) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t L = v.size();
    if (L <= 100) return 0;
    const bool pdfInput = LowerExtension(from) == "pdf";
    const std::string stem = DeletingPathExtension(from);
    const uint64_t cap = limits::DecompressedOutputCap(L);
    const StopPoll stop = [&c] { return c.stopQuarner(); };
    ErrorLines lines(c, from);
    uint64_t workLeft = limits::DecodeWorkBudget(L);
    int found = 0;
    size_t position = 0, reported = 0;
    while (position < L - 8 && !c.stopQuarner()) {
        // Searched a megabyte at a time, so a stop is seen in good time.
        const size_t bound = std::min(L - 8, position + (1u << 20));
        const auto hit = NextCandidate(v, position, bound);
        if (!hit) {
            position = bound;
            continue;
        }
        const size_t at = *hit;
        const bool bzip2 = v.at(at) == 'B';
        // Most two-byte zlib headers in other data are chance: a look at the
        // first block header rejects the bulk before a decoder is set up.
        if (!bzip2 && !PlausibleZlibStart(v, at)) {
            position = at + 1;
            continue;
        }
        if (workLeft == 0) {
            lines.write("The search for compressed streams in " + from + " stopped at offset " + std::to_string(at) +
                        ": its streams decoded to more than " + std::to_string(limits::DecodeWorkBudget(L)) +
                        " bytes\n");
            break;
        }
        const uint64_t streamCap = std::min(cap, workLeft);
        const Decompressed d =
            bzip2 ? DecompressBZ2At(v, at, streamCap, stop) : InflateAt(v, at, DeflateWrapper::Zlib, streamCap, stop);
        workLeft -= std::min(workLeft, d.produced);
        if (d.status == DecompressStatus::OverCap) {
            if (streamCap == cap)
                lines.write("A " + std::string(bzip2 ? "bzip2" : "zlib") + " stream at offset " + std::to_string(at) +
                            " of " + from + " expands to more than " + std::to_string(cap) +
                            " bytes and was not unpacked\n");
            // What it decoded is not looked at again for streams.
            position = at + std::max<uint64_t>(d.consumed, 1);
            continue;
        }
        if (!d.complete() || !d.data || d.data->size() <= limits::kMinInflatedStream) {
            // Not a stream, or too small to matter: a real stream may still
            // start at the next byte.
            position = at + 1;
            continue;
        }
        const std::string kind = bzip2 ? "un-bzip2ed" : "inflated";
        c.quarneDataRecursive(d.data, OffsetName(stem, at) + "-" + kind, originally, recursionLevel + 1);

        std::string type = kind;
        if (!pdfInput) {
            type = GuessExtension(d.data->view());
            if (type == "xls") type = "ms-ole-storage";
            else if (type.empty()) type = kind;
        }
        bool directoryHandled = false;
        if (type == "installer-creator-dir") {
            // The directory lists files stored right after its own stream.
            const auto entries = ParseInstallerCreatorDir(d.data->view());
            bool complete = entries && !entries->empty();
            for (const InstallerCreatorEntry& e : entries ? *entries : std::vector<InstallerCreatorEntry>{}) {
                const uint64_t start = at + uint64_t{e.offset} + d.consumed + 13;
                if (start + e.compressedSize > uint64_t{L} + 2 || start >= L) {
                    complete = false;
                    continue;
                }
                // A zlib stream, else a bzip2 stream, else the stored bytes.
                BufferPtr bytes;
                for (const bool entryBZip2 : {false, true}) {
                    const uint64_t entryCap = std::min(cap, workLeft);
                    const Decompressed attempt = entryBZip2 ? DecompressBZ2At(v, start, entryCap, stop)
                                                            : InflateAt(v, start, DeflateWrapper::Zlib, entryCap, stop);
                    workLeft -= std::min(workLeft, attempt.produced);
                    if (attempt.complete() && attempt.data && attempt.data->size() > 0) {
                        bytes = attempt.data;
                        break;
                    }
                }
                const std::string name = e.name;
                std::string entryType = ToLower(PathExtension(name));
                if (bytes) {
                    if (entryType.empty()) entryType = GuessExtension(bytes->view());
                    c.saveQuarne(bytes, 0, bytes->size(), entryType.empty() ? "other" : entryType, name, originally, 0);
                } else {
                    const uint64_t length = std::min<uint64_t>(e.compressedSize, L - start);
                    if (entryType.empty()) entryType = GuessExtension(v.sub(start, length));
                    c.saveQuarne(data, start, length, entryType.empty() ? "other" : entryType, name, originally, 0);
                }
            }
            directoryHandled = complete;
        }
        if ((!saveInflates && type == "inflated") || directoryHandled) {
            position = at + 6;
        } else {
            c.saveQuarne(d.data, 0, d.data->size(), type, OffsetName(stem, at), originally, found);
            ++found;
            position = at + std::max<uint64_t>(d.consumed, 1);
        }
        if (L > 1'000'000 && position - reported >= 1'000'000) {
            reported = position;
            c.bytesQuarnedInFile(position);
        }
    }
    return found;
}

// ---- rows ----

namespace {

// Compound files rebuilt from their sectors, near the top of the
// containers; the finds queued so far are written out first.
int CompoundFilePass(ExtractorCall& c) {
    if (c.recursionLevel() > 2) return 0;
    c.progress().writeFoundFiles();
    return quarnePOIFS(c);
}

// zlib and bzip2 streams anywhere. Inflated streams are saved as finds on
// the explicit pass, except for inputs that are all compressed streams.
int DeflatePass(ExtractorCall& c) {
    const std::string& ext = c.inputExtension();
    const bool keepInflates = ext == "docx" || ext == "pptx" || ext == "xlsx" || ext == "pdf" || ext == "png";
    const bool saveInflates = c.explicitRun() && !keepInflates;
    return c.quarner()->quarneDeflate(c.data(), c.from(), c.originally(), saveInflates, c.recursionLevel());
}

}  // namespace

FormatRow FlateFormat() {
    using namespace std::string_view_literals;
    return {.type = "flate", .preferenceKey = "scanForFlate",
            .passes = {{{CompoundFilePass}}, {{DeflatePass}, RunMode::Queued}},
            .wholeFileSaves = {{.sniffed = "woff", .maxLength = 4'999'999, .savedAs = "woff", .marksHandled = true},
                               {.sniffed = "woff2", .maxLength = 4'999'999, .savedAs = "woff2", .marksHandled = true}},
            // A zlib stream of a GIF header and 300 zero bytes.
            .fuzzSeed = "\x78\xDA\x73\xF7\x74\xB3\xB0\x4C\x64\x18\x05\x44\x03\x00\xF7\xCB\x01\xA9"sv,
            // Office binaries hide their pictures in streams: they are inflated even with few types.
            .silently = SilentRun{.aboveTypeCount = 3, .alsoWhenSniffed = {"doc", "pps", "xls"}}};
}

}  // namespace siltra
