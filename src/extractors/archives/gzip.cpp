// gzip members: a buffer that is a gzip file, and members anywhere inside
// other data. zlib decodes each member, which gives its exact length (the
// compressed bytes it read, trailer included, its CRC checked); members that
// follow one another directly are one file.
#include <algorithm>
#include <vector>

#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "extractors/archives/archives.h"
#include "extractors/archives/decompress.h"

namespace siltra {
namespace {

// The fixed part of a member header: method deflate, no reserved flag bits,
// an operating system gzip knows (0 to 16, or 255 "unknown", which many
// writers use), and a modification time that is zero or lies between 1979
// and 2038.
bool PlausibleMemberHeader(ByteView v, size_t o) {
    if (!v.matches(o, {0x1F, 0x8B, 0x08}) || !v.has(o, 10)) return false;
    const uint8_t flags = v.at(o + 3), mtimeHigh = v.at(o + 7), os = v.at(o + 9);
    return flags <= 63 && (os <= 16 || os == 255) && (mtimeHigh == 0 || (mtimeHigh >= 17 && mtimeHigh <= 127));
}

struct Members {
    DecompressStatus status = DecompressStatus::Corrupt;
    uint64_t length = 0;    // compressed bytes of the members together (or read of a broken one)
    uint64_t produced = 0;  // bytes decoded, kept or not
    BufferPtr output;       // their output joined
};

// The member at `o` and any members that follow it directly.
Members DecodeMembers(ByteView v, size_t o, uint64_t cap, const StopPoll& stop) {
    Members m;
    Decompressed first = InflateAt(v, o, DeflateWrapper::GZip, cap, stop);
    m.status = first.status;
    m.length = first.consumed;
    m.produced = first.produced;
    if (!first.complete()) {
        if (first.status == DecompressStatus::Truncated) m.output = first.data;
        return m;
    }
    std::vector<BufferPtr> parts{first.data};
    uint64_t total = first.data ? first.data->size() : 0;
    while (o + m.length < v.size() && PlausibleMemberHeader(v, o + m.length)) {
        Decompressed next = InflateAt(v, o + m.length, DeflateWrapper::GZip, cap - total, stop);
        m.produced += next.produced;
        if (!next.complete()) break;
        m.length += next.consumed;
        total += next.data ? next.data->size() : 0;
        parts.push_back(next.data);
    }
    if (parts.size() == 1) {
        m.output = parts.front();
        return m;
    }
    GrowingOutput joined(cap);
    for (const BufferPtr& part : parts)
        if (part && !joined.append(part->data(), part->size())) break;
    m.output = joined.finish();
    return m;
}

bool HasOutput(const Members& m) { return m.output && m.output->size() > 0; }

}  // namespace

int quarneGZip(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L < 101) return 0;
    const std::string stem = DeletingPathExtension(c.from());
    const uint64_t cap = limits::DecompressedOutputCap(L);
    const uint64_t budget = limits::DecodeWorkBudget(L);
    const StopPoll stop = [&c] { return c.stopRequested(); };
    // Bytes the decoders produced over all windows, kept or not.
    uint64_t& decoded = c.state<uint64_t>();
    auto workLeft = [&] { return budget - std::min(budget, decoded); };
    // Decodes the members at `o` within what is left of the work budget.
    auto decode = [&](uint64_t o) {
        const uint64_t left = workLeft();
        Members m = DecodeMembers(v, o, std::min(cap, left), stop);
        if (m.status == DecompressStatus::OverCap)
            c.errorLog(left < cap ? "The search for gzip members in " + c.from() + " stopped at offset " +
                                        std::to_string(o) + ": its members decoded to more than " +
                                        std::to_string(budget) + " bytes\n"
                                  : "A gzip member at offset " + std::to_string(o) + " of " + c.from() +
                                        " expands to more than " + std::to_string(cap) +
                                        " bytes and was not unpacked\n");
        decoded += m.produced;
        return m;
    };

    // Looked at once, by the call whose search starts the buffer.
    if (c.begin() == 0 && v.matches(0, {0x1F, 0x8B})) {
        // A gzip file: saved whole, unless its members end before the buffer
        // does. Bytes that only begin like one are searched like any others.
        const Members m = decode(0);
        const bool ended = m.status == DecompressStatus::Complete && m.length < L;
        if ((m.status == DecompressStatus::Corrupt || m.status == DecompressStatus::Truncated) &&
            PlausibleMemberHeader(v, 0))
            c.errorLog("Could not gunzip data\n");
        if (m.status == DecompressStatus::OverCap || HasOutput(m)) {
            c.emit(0, ended ? m.length : L, "gz", stem);
            if (HasOutput(m)) c.handBack(m.output, stem, 0);
            if (!ended) {
                c.finish();
                return c.found();
            }
            c.resumeAt(m.length);  // the members found are not searched again
        }
    }

    c.scan(kGZipMember, L - 18, [&](uint64_t o) -> std::optional<uint64_t> {
        if (workLeft() == 0) return std::nullopt;
        if (!PlausibleMemberHeader(v, o)) return o + 1;
        const Members m = decode(o);
        const bool complete = m.status == DecompressStatus::Complete;
        if (m.status == DecompressStatus::Stopped) return std::nullopt;
        if (!complete && m.status != DecompressStatus::OverCap && !HasOutput(m)) return o + 1;  // not a member
        // A member whose end is not known (cut by the buffer's end, or
        // beyond the cap) is saved up to a bound, as a beginning.
        c.emit(o, complete ? m.length : std::min<uint64_t>(L - o, limits::kMaxOpenGZipMember), "gz", stem);
        if (HasOutput(m)) c.handBack(m.output, stem + "[" + std::to_string(o) + "]", o);
        // What was decoded is not searched again: a member cut short read to
        // the buffer's end.
        return o + std::max<uint64_t>(m.length, 1);
    });
    return c.found();
}

}  // namespace siltra
