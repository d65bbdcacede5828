// zlib and bzip2 streams anywhere in a buffer: inside PDF files, installers,
// databases and formats Siltra does not know. Each stream that decodes is
// handed back to the scanner; recognisable ones are saved as well.
#include <algorithm>
#include <array>
#include <string>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/archives/archives.h"
#include "extractors/archives/decompress.h"
#include "extractors/documents/ole.h"

namespace siltra {
namespace {

constexpr std::array<const Signature*, 7> kStreamSignatures{&kZlibFastest, &kZlibFast, &kZlibDefault, &kZlibBest,
                                                            &kZlib4K,      &kZlib16K,  &kBZip2};

// The next start of any stream signature below a bound. Each signature's
// next start is kept until the search passes it, so each is searched once
// however many candidates the others give.
class StreamCandidates {
public:
    StreamCandidates(const ExtractorCall& c, uint64_t bound) : c_(c), bound_(bound) {}

    std::optional<uint64_t> next(uint64_t from) {
        std::optional<uint64_t> first;
        for (size_t i = 0; i < kStreamSignatures.size(); ++i) {
            Ahead& a = ahead_[i];
            // "None below the bound" stays true as the search moves on.
            if (!a.searched || (a.at && *a.at < from)) {
                a.at = c_.next(*kStreamSignatures[i], from, bound_);
                a.searched = true;
            }
            if (a.at && (!first || *a.at < *first)) first = a.at;
        }
        return first;
    }

private:
    struct Ahead {
        bool searched = false;
        std::optional<uint64_t> at;
    };
    const ExtractorCall& c_;
    uint64_t bound_;
    std::array<Ahead, kStreamSignatures.size()> ahead_{};
};

// What the search keeps over the windows of a buffer.
struct DeflateRun {
    uint64_t decoded = 0;   // bytes the decoders produced, kept or not
    int saved = 0;          // streams saved so far, which number them (installer files are all 0)
    uint64_t reported = 0;  // where progress was last reported
};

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

int quarneDeflate(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L <= 100) return 0;
    // Inputs made of compressed streams would give back every part of themselves.
    const std::string& ext = c.inputExtension();
    const bool allStreams = ext == "docx" || ext == "pptx" || ext == "xlsx" || ext == "pdf" || ext == "png";
    const bool saveInflates = c.explicitRun() && !allStreams;
    const bool pdfInput = LowerExtension(c.from()) == "pdf";
    const std::string stem = DeletingPathExtension(c.from());
    const uint64_t cap = limits::DecompressedOutputCap(L);
    const uint64_t budget = limits::DecodeWorkBudget(L);
    const StopPoll stop = [&c] { return c.stopRequested(); };
    DeflateRun& run = c.state<DeflateRun>();
    auto workLeft = [&] { return budget - std::min(budget, run.decoded); };
    // A candidate needs 8 bytes after its start.
    const uint64_t bound = std::min(L - 8, c.end());
    StreamCandidates candidates(c, bound);
    uint64_t position = c.begin();
    while (position < bound && !c.stopRequested()) {
        const auto hit = candidates.next(position);
        if (!hit) {
            position = bound;
            break;
        }
        const uint64_t at = *hit;
        const bool bzip2 = v.at(at) == 'B';
        // Most two-byte zlib headers in other data are chance: a look at the
        // first block header rejects the bulk before a decoder is set up.
        if (!bzip2 && !PlausibleZlibStart(v, at)) {
            position = at + 1;
            continue;
        }
        if (workLeft() == 0) {
            c.errorLog("The search for compressed streams in " + c.from() + " stopped at offset " + std::to_string(at) +
                       ": its streams decoded to more than " + std::to_string(budget) + " bytes\n");
            c.finish();
            return c.found();
        }
        const uint64_t streamCap = std::min(cap, workLeft());
        const Decompressed d =
            bzip2 ? DecompressBZ2At(v, at, streamCap, stop) : InflateAt(v, at, DeflateWrapper::Zlib, streamCap, stop);
        run.decoded += d.produced;
        if (d.status == DecompressStatus::OverCap) {
            if (streamCap == cap)
                c.errorLog("A " + std::string(bzip2 ? "bzip2" : "zlib") + " stream at offset " + std::to_string(at) +
                           " of " + c.from() + " expands to more than " + std::to_string(cap) +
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
        c.handBack(d.data, OffsetName(stem, at) + "-" + kind, at);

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
                if (start + e.compressedSize > L + 2 || start >= L) {
                    complete = false;
                    continue;
                }
                // A zlib stream, else a bzip2 stream, else the stored bytes.
                BufferPtr bytes;
                for (const bool entryBZip2 : {false, true}) {
                    const uint64_t entryCap = std::min(cap, workLeft());
                    const Decompressed attempt = entryBZip2 ? DecompressBZ2At(v, start, entryCap, stop)
                                                            : InflateAt(v, start, DeflateWrapper::Zlib, entryCap, stop);
                    run.decoded += attempt.produced;
                    if (attempt.complete() && attempt.data && attempt.data->size() > 0) {
                        bytes = attempt.data;
                        break;
                    }
                }
                std::string entryType = ToLower(PathExtension(e.name));
                if (bytes) {
                    if (entryType.empty()) entryType = GuessExtension(bytes->view());
                    c.emitMade(bytes, entryType.empty() ? "other" : entryType, e.name, 0);
                } else {
                    const uint64_t length = std::min<uint64_t>(e.compressedSize, L - start);
                    if (entryType.empty()) entryType = GuessExtension(v.sub(start, length));
                    c.emit({.offset = start, .length = length, .type = entryType.empty() ? "other" : entryType,
                            .name = e.name, .number = 0});
                }
            }
            directoryHandled = complete;
        }
        if ((!saveInflates && type == "inflated") || directoryHandled) {
            position = at + 6;
        } else {
            c.emitMade(d.data, type, OffsetName(stem, at), run.saved++);
            position = at + std::max<uint64_t>(d.consumed, 1);
        }
        if (L > 1'000'000 && position - run.reported >= 1'000'000) {
            run.reported = position;
            c.progressAt(position);
        }
    }
    c.resumeAt(position);
    return c.found();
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

std::vector<const Signature*> StreamAndCompoundFileSignatures() {
    std::vector<const Signature*> all(kStreamSignatures.begin(), kStreamSignatures.end());
    all.push_back(&kCompoundFileSignature);
    return all;
}

}  // namespace

FormatRow FlateFormat() {
    using namespace std::string_view_literals;
    return {.type = "flate", .preferenceKey = "scanForFlate",
            .passes = {{{CompoundFilePass}, RunMode::Sync, true}, {{quarneDeflate}, RunMode::Queued, true}},
            .signatures = StreamAndCompoundFileSignatures(),
            .wholeFileSaves = {{.sniffed = "woff", .maxLength = 4'999'999, .savedAs = "woff", .marksHandled = true},
                               {.sniffed = "woff2", .maxLength = 4'999'999, .savedAs = "woff2", .marksHandled = true}},
            // A zlib stream of a GIF header and 300 zero bytes.
            .fuzzSeed = "\x78\xDA\x73\xF7\x74\xB3\xB0\x4C\x64\x18\x05\x44\x03\x00\xF7\xCB\x01\xA9"sv,
            // Office binaries hide their pictures in streams: they are inflated even with few types.
            .silently = SilentRun{.aboveTypeCount = 3, .alsoWhenSniffed = {"doc", "pps", "xls"}}};
}

}  // namespace siltra
