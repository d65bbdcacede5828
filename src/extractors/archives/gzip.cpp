// gzip members: a buffer that is a gzip file, and members anywhere inside
// other data. zlib decodes each member, which gives its exact length (the
// compressed bytes it read, trailer included, its CRC checked); members that
// follow one another directly are one file.
#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarner.h"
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

int Quarner::quarneGZip(const BufferPtr& data, const std::string& from, const std::string& originally,
                        int recursionLevel) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t L = v.size();
    if (L < 101) return 0;
    const std::string stem = DeletingPathExtension(from);
    const uint64_t cap = limits::DecompressedOutputCap(L);
    const StopPoll stop = [&c] { return c.stopQuarner(); };
    ErrorLines lines(c, from);
    uint64_t workLeft = limits::DecodeWorkBudget(L);
    // Decodes the members at `o` within what is left of the work budget.
    auto decode = [&](size_t o) {
        Members m = DecodeMembers(v, o, std::min(cap, workLeft), stop);
        if (m.status == DecompressStatus::OverCap)
            lines.write(workLeft < cap ? "The search for gzip members in " + from + " stopped at offset " +
                                             std::to_string(o) + ": its members decoded to more than " +
                                             std::to_string(limits::DecodeWorkBudget(L)) + " bytes\n"
                                       : "A gzip member at offset " + std::to_string(o) + " of " + from +
                                             " expands to more than " + std::to_string(cap) +
                                             " bytes and was not unpacked\n");
        workLeft -= std::min(workLeft, m.produced);
        return m;
    };
    int found = 0;
    size_t resume = 0;

    if (v.matches(0, {0x1F, 0x8B})) {
        // A gzip file: saved whole, unless its members end before the buffer
        // does. Bytes that only begin like one are searched like any others.
        const Members m = decode(0);
        const bool ended = m.status == DecompressStatus::Complete && m.length < L;
        if ((m.status == DecompressStatus::Corrupt || m.status == DecompressStatus::Truncated) &&
            PlausibleMemberHeader(v, 0))
            lines.write("Could not gunzip data\n");
        if (m.status == DecompressStatus::OverCap || HasOutput(m)) {
            c.saveQuarne(data, 0, ended ? m.length : L, "gz", stem, originally, 0);
            ++found;
            if (HasOutput(m)) c.quarneDataRecursive(m.output, stem, originally, recursionLevel + 1);
            if (!ended) return found;
            resume = m.length;
        }
    }

    std::atomic<uint64_t> cursor{resume};
    const uint64_t bound = L - 18;
    while (cursor.load() < bound && !c.stopQuarner() && workLeft > 0) {
        const auto hit = findArmed(v, "\x1F\x8B\x08", cursor.load(), bound, cursor, bound);
        if (!hit) break;
        const size_t o = *hit;
        if (!PlausibleMemberHeader(v, o)) {
            cursor.store(o + 1);
            continue;
        }
        const Members m = decode(o);
        const std::string name = stem + "[" + std::to_string(o) + "]";
        const bool complete = m.status == DecompressStatus::Complete;
        if (m.status == DecompressStatus::Stopped) break;
        if (!complete && m.status != DecompressStatus::OverCap && !HasOutput(m)) {
            cursor.store(o + 1);  // not a member
            continue;
        }
        // A member whose end is not known (cut by the buffer's end, or
        // beyond the cap) is saved up to a bound, as a beginning.
        c.saveQuarne(data, o, complete ? m.length : std::min<uint64_t>(L - o, limits::kMaxOpenGZipMember), "gz", stem,
                     originally, found);
        ++found;
        if (HasOutput(m)) c.quarneDataRecursive(m.output, name, originally, recursionLevel + 1);
        // What was decoded is not searched again: a member cut short read to
        // the buffer's end.
        cursor.store(o + std::max<uint64_t>(m.length, 1));
    }
    return found;
}

}  // namespace siltra
