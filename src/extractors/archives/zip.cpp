// Zip archives: measured by their own structure (the local entries, the
// central directory and the end record that points back at them), saved at
// that length, and unpacked in memory so that their members are scanned in
// turn, one level deeper.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/format_table.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "extractors/archives/archives.h"
#include "extractors/stores/stores.h"
#include "extractors/text/hex.h"

namespace siltra {
namespace {

constexpr std::string_view kLocalHeader = "PK\x03\x04";
constexpr std::string_view kCentralHeader = "PK\x01\x02";
constexpr std::string_view kEndRecord = "PK\x05\x06";
constexpr std::string_view kZip64EndRecord = "PK\x06\x06";
constexpr std::string_view kZip64Locator = "PK\x06\x07";
constexpr std::string_view kDescriptor = "PK\x07\x08";
constexpr std::string_view kDigitalSignature = "PK\x05\x05";
constexpr std::string_view kArchiveExtraData = "PK\x06\x08";

constexpr size_t kMinBuffer = 101;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
// A data descriptor search gives up after passing this many headers that no
// descriptor ends before: enough for a small zip stored inside the entry,
// and it bounds the work a header without a descriptor can cost.
constexpr int kMaxHeadersPassed = 32;
// The Zip64 end record is 56 bytes; its rarely used extensible data is
// looked for up to this much longer.
constexpr uint64_t kMaxZip64Extension = 1024;

// A record that may follow a local entry's data: where a descriptor-less
// walk can pick up again, or the end of the bytes.
bool StructureAt(ByteView v, uint64_t p) {
    return p == v.size() || v.matches(p, kLocalHeader) || v.matches(p, kCentralHeader) || v.matches(p, kEndRecord) ||
           v.matches(p, kZip64EndRecord) || v.matches(p, kDigitalSignature) || v.matches(p, kArchiveExtraData);
}

// The body of the extra-field block `id` inside an extra field.
std::optional<ByteView> ExtraBlock(ByteView extra, uint16_t id) {
    ByteCursor r(extra);
    for (;;) {
        const uint16_t tag = r.u16le(), size = r.u16le();
        const ByteView body = extra.sub(r.offset(), size);
        r.skip(size);
        if (!r.ok()) return std::nullopt;
        if (tag == id) return body;
    }
}

// The length of a data descriptor at `d` that records `compressed` bytes of
// data, with or without its signature, with 32- or 64-bit sizes. When both
// widths read right (an empty member), what follows decides, then whether
// the entry is Zip64.
std::optional<uint64_t> DescriptorAt(ByteView v, uint64_t d, uint64_t compressed, bool zip64) {
    const uint64_t sizes = d + (v.matches(d, kDescriptor) ? 8 : 4);
    const auto narrowSize = v.u32le(sizes);
    const auto wideSize = v.u64le(sizes);
    const bool narrow = narrowSize && *narrowSize == compressed && v.has(sizes, 8);
    const bool wide = wideSize && *wideSize == compressed && v.has(sizes, 16);
    const uint64_t narrowLength = sizes + 8 - d, wideLength = sizes + 16 - d;
    if (narrow && wide) {
        if (StructureAt(v, d + narrowLength)) return narrowLength;
        if (StructureAt(v, d + wideLength)) return wideLength;
        return zip64 ? wideLength : narrowLength;
    }
    if (narrow) return narrowLength;
    if (wide) return wideLength;
    return std::nullopt;
}

// The end of a streamed entry whose data starts at `dataStart` and whose
// length only its data descriptor records: the first descriptor whose size
// is the distance from the data's start. A signed descriptor may stand
// anywhere; an unsigned one is looked for right before each header met.
std::optional<uint64_t> StreamedEntryEnd(ByteView v, uint64_t dataStart, bool zip64) {
    int passed = 0;
    for (uint64_t pos = dataStart;;) {
        const auto hit = v.find("PK", pos);
        if (!hit) return std::nullopt;
        const uint64_t h = *hit;
        if (v.matches(h, kDescriptor)) {
            if (auto length = DescriptorAt(v, h, h - dataStart, zip64)) return h + *length;
        } else if (v.matches(h, kLocalHeader) || v.matches(h, kCentralHeader) || v.matches(h, kEndRecord) ||
                   v.matches(h, kZip64EndRecord)) {
            for (const uint64_t width : zip64 ? std::array<uint64_t, 2>{20, 12} : std::array<uint64_t, 2>{12, 20}) {
                if (h - dataStart < width) continue;
                const uint64_t d = h - width;
                const uint64_t compressed = d - dataStart;
                const bool fits = width == 12 ? v.u32le(d + 4) == compressed : v.u64le(d + 4) == compressed;
                if (fits) return h;
            }
            if (++passed >= kMaxHeadersPassed) return std::nullopt;
        }
        pos = h + 1;
    }
}

// The end of the local entry (header, data, descriptor) at `p`; nothing
// when it runs past the buffer or its streamed data has no descriptor.
std::optional<uint64_t> LocalEntryEnd(ByteView v, uint64_t p) {
    ByteCursor h(v, p + 6);
    const uint16_t flags = h.u16le();
    h.skip(10);  // method, time, date, CRC
    const uint32_t compressed32 = h.u32le(), uncompressed32 = h.u32le();
    const uint16_t nameLength = h.u16le(), extraLength = h.u16le();
    if (!h.ok() || !v.has(p, 30 + size_t{nameLength} + extraLength)) return std::nullopt;
    const uint64_t dataStart = p + 30 + nameLength + extraLength;
    uint64_t compressed = compressed32;
    bool zip64 = false;
    if (compressed32 == kSaturated32 || uncompressed32 == kSaturated32) {
        if (auto block = ExtraBlock(v.sub(p + 30 + nameLength, extraLength), 0x0001)) {
            zip64 = true;
            if (compressed32 == kSaturated32) {
                // Both sizes belong in a local header's block, uncompressed
                // first; some writers give only the saturated one.
                const size_t at = uncompressed32 == kSaturated32 || block->size() >= 16 ? 8 : 0;
                const auto wide = block->u64le(at);
                if (!wide) return std::nullopt;
                compressed = *wide;
            }
        }
    }
    if ((flags & 0x0008) && compressed == 0) return StreamedEntryEnd(v, dataStart, zip64);
    const auto dataEnd = CheckedAdd(dataStart, compressed);
    if (!dataEnd || *dataEnd > v.size()) return std::nullopt;
    if (flags & 0x0008)
        if (auto length = DescriptorAt(v, *dataEnd, compressed, zip64)) return *dataEnd + *length;
    return *dataEnd;
}

// The local-header offset a central header records (its Zip64 block when
// the 32-bit field is saturated).
std::optional<uint64_t> CentralLocalOffset(ByteView v, uint64_t h) {
    ByteCursor r(v, h + 20);
    const uint32_t compressed32 = r.u32le(), uncompressed32 = r.u32le();
    const uint16_t nameLength = r.u16le(), extraLength = r.u16le();
    r.skip(10);  // comment length, disk, attributes
    const uint32_t offset32 = r.u32le();
    if (!v.matches(h, kCentralHeader) || !r.ok()) return std::nullopt;
    if (offset32 != kSaturated32) return offset32;
    const auto block = ExtraBlock(v.sub(h + 46 + nameLength, extraLength), 0x0001);
    if (!block) return std::nullopt;
    // The block holds, in order, only the fields saturated in the header.
    size_t at = 0;
    if (uncompressed32 == kSaturated32) at += 8;
    if (compressed32 == kSaturated32) at += 8;
    return block->u64le(at);
}

// The Zip64 end record that ends right where its locator starts.
std::optional<uint64_t> Zip64RecordBefore(ByteView v, uint64_t locator, uint64_t lowest) {
    for (uint64_t length = 56; length <= 56 + kMaxZip64Extension && length <= locator - lowest; ++length) {
        const uint64_t z = locator - length;
        if (v.matches(z, kZip64EndRecord) && v.u64le(z + 4) == length - 12) return z;
    }
    return std::nullopt;
}

// What an end-of-central-directory record says about its archive: where
// its central directory starts and the position its offsets count from.
struct EndRecord {
    uint64_t centralStart = 0;
    uint64_t base = 0;
};

// The end record at `e`, when it is whole and its central directory lies
// inside the buffer at or after `lowest`.
std::optional<EndRecord> ReadEndRecord(ByteView v, uint64_t e, uint64_t lowest) {
    if (e < lowest) return std::nullopt;
    ByteCursor r(v, e + 12);
    uint64_t centralSize = r.u32le(), centralOffset = r.u32le();
    r.skip(2);  // the comment's length
    if (!r.ok()) return std::nullopt;
    uint64_t centralEnd = e;
    // The locator's own offset counts from the archive's base, unknown here;
    // the Zip64 record is found as the one that ends at the locator.
    if (e - lowest >= 20 && v.matches(e - 20, kZip64Locator)) {
        if (auto z = Zip64RecordBefore(v, e - 20, lowest)) {
            const auto size64 = v.u64le(*z + 40), offset64 = v.u64le(*z + 48);
            if (!size64 || !offset64) return std::nullopt;
            centralSize = *size64;
            centralOffset = *offset64;
            centralEnd = *z;
        }
    }
    if (centralSize > centralEnd - lowest) return std::nullopt;
    const uint64_t centralStart = centralEnd - centralSize;
    if (centralSize > 0 && !v.matches(centralStart, kCentralHeader)) return std::nullopt;
    if (centralOffset > centralStart) return std::nullopt;
    return EndRecord{centralStart, centralStart - centralOffset};
}

// Whether the archive an end record closes begins at `start`: its offsets
// count from there, or (self-extractors whose offsets count from the start
// of the file) its first central header names the local header at `start`.
bool PointsBack(ByteView v, const EndRecord& r, uint64_t start) {
    if (r.base == start) return true;
    if (r.base > start) return false;
    const auto offset = CentralLocalOffset(v, r.centralStart);
    return offset && *offset == start - r.base;
}

// The end of the end record at `e` with its comment; a comment cut off by
// the end of the buffer ends there.
uint64_t EndRecordEnd(ByteView v, uint64_t e) {
    return std::min<uint64_t>(e + 22 + v.u16le(e + 20).value_or(0), v.size());
}

// A measured archive: its length, and whether an end record pointing back
// closes it (only then can a reader trust the last end record in its bytes).
struct ZipExtent {
    uint64_t length = 0;
    bool closed = false;
};

// The archive is walked from its first local header, structure by
// structure; a well-formed one leads straight to its end record, whatever
// its entries hold (a stored inner zip is stepped over with its entry). When
// the walk breaks, an end record pointing back is looked for only up to the
// next local header: past that the caller's own search goes on, so each
// byte is looked at a bounded number of times however many broken headers
// a disk image holds.
std::optional<ZipExtent> MeasureExtent(ByteView v, uint64_t start) {
    if (!v.matches(start, kLocalHeader)) return std::nullopt;
    const auto first = LocalEntryEnd(v, start);
    if (!first) return std::nullopt;
    uint64_t p = *first, cleanEnd = *first;
    std::vector<uint64_t> locals{start};
    bool central = false;
    for (;;) {
        uint64_t next = 0;
        if (!central && v.matches(p, kLocalHeader)) {
            const auto end = LocalEntryEnd(v, p);
            if (!end) break;
            locals.push_back(p);
            next = *end;
        } else if (v.matches(p, kCentralHeader)) {
            ByteCursor r(v, p + 28);
            const uint64_t length = 46ull + r.u16le() + r.u16le() + r.u16le();  // name, extra field, comment
            if (!r.ok() || !v.has(p, length)) break;
            central = true;
            next = p + length;
        } else if (v.matches(p, kArchiveExtraData) && !central) {
            const auto length = v.u32le(p + 4);
            if (!length || !v.has(p, 8ull + *length)) break;
            next = p + 8 + *length;
        } else if (v.matches(p, kDigitalSignature) && central) {
            const auto length = v.u16le(p + 4);
            if (!length || !v.has(p, 6ull + *length)) break;
            next = p + 6 + *length;
        } else if (v.matches(p, kZip64EndRecord) && central) {
            const auto size = v.u64le(p + 4);
            const auto end = size ? CheckedAdd(p + 12, *size) : std::nullopt;
            if (!end || *end > v.size()) break;
            next = *end;
        } else if (v.matches(p, kZip64Locator) && central) {
            if (!v.has(p, 20)) break;
            next = p + 20;
        } else if (v.matches(p, kEndRecord)) {
            const auto record = ReadEndRecord(v, p, start);
            if (record && PointsBack(v, *record, start)) return ZipExtent{EndRecordEnd(v, p) - start, true};
            // Another archive's end: when its offsets count from one of the
            // local headers walked, that archive began there and this one
            // ended just before it (zips back to back, the first without
            // its directory).
            if (record && record->base > start && std::binary_search(locals.begin(), locals.end(), record->base))
                return ZipExtent{record->base - start};
            return ZipExtent{cleanEnd - start};
        } else {
            break;
        }
        p = next;
        cleanEnd = next;
    }
    // The walk broke on bytes it cannot read (a signing block before the
    // central directory, a damaged entry): an end record may still follow.
    // A local header it broke on is left to the caller's search.
    if (v.matches(p, kLocalHeader)) return ZipExtent{cleanEnd - start};
    for (uint64_t pos = p + 1;;) {
        const auto hit = v.find("PK", pos);
        if (!hit || v.matches(*hit, kLocalHeader)) break;
        if (v.matches(*hit, kEndRecord))
            if (const auto record = ReadEndRecord(v, *hit, start); record && PointsBack(v, *record, start))
                return ZipExtent{EndRecordEnd(v, *hit) - start, true};
        pos = *hit + 1;
    }
    return ZipExtent{cleanEnd - start};
}

}  // namespace

std::optional<uint64_t> MeasureZip(ByteView v, size_t start) {
    const auto extent = MeasureExtent(v, start);
    if (!extent) return std::nullopt;
    return extent->length;
}

EntryRead ReadEntryData(archive* a, GrowingOutput& out, const ExtractorCall& c) {
    static constexpr std::array<uint8_t, 65536> kZeros{};
    int idle = 0;
    for (uint64_t blocks = 1;; ++blocks) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return EntryRead::Whole;
        if (r == ARCHIVE_FATAL) return EntryRead::Fatal;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return EntryRead::Skipped;
        if (offset < 0 || static_cast<uint64_t>(offset) < out.size()) return EntryRead::Skipped;
        const uint64_t hole = static_cast<uint64_t>(offset) - out.size();
        // A reader that keeps answering without giving bytes is not trusted to end.
        idle = size == 0 && hole == 0 ? idle + 1 : 0;
        if (idle > 64) return EntryRead::Skipped;
        if (hole > out.cap() - out.size()) return EntryRead::OverCap;
        for (uint64_t left = hole; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kZeros.size()));
            if (!out.append(kZeros.data(), n)) return out.overCap() ? EntryRead::OverCap : EntryRead::Skipped;
            left -= n;
        }
        if (size && !out.append(static_cast<const uint8_t*>(block), size))
            return out.overCap() ? EntryRead::OverCap : EntryRead::Skipped;
        if (blocks % 64 == 0 && c.stopRequested()) return EntryRead::Stopped;
    }
}

namespace {

// An archive's bytes for the entry-by-entry reader, followed by a few zeros:
// that reader looks up to 24 bytes past a data descriptor before it takes
// it, and the descriptor of the last entry ends the bytes.
struct TailedBytes {
    ByteView bytes;
    int blocksServed = 0;
};

la_ssize_t ReadTailed(archive*, void* client, const void** block) {
    static constexpr std::array<uint8_t, 64> kTail{};
    auto* source = static_cast<TailedBytes*>(client);
    switch (source->blocksServed++) {
    case 0: *block = source->bytes.data(); return static_cast<la_ssize_t>(source->bytes.size());
    case 1: *block = kTail.data(); return static_cast<la_ssize_t>(kTail.size());
    default: return 0;
    }
}

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// A reader of the zip archive in `bytes`. An archive without its own end
// record is read entry by entry: a reader that starts from the last end
// record in the bytes would take that of a zip stored as its last member.
ArchivePtr OpenZip(ByteView bytes, bool closed, TailedBytes& tailed) {
    ArchivePtr a(archive_read_new(), archive_read_free);
    if (!a) return a;
    tailed = TailedBytes{bytes};
    int opened = ARCHIVE_FATAL;
    if (closed) {
        archive_read_support_format_zip(a.get());
        opened = archive_read_open_memory(a.get(), bytes.data(), bytes.size());
    } else {
        archive_read_support_format_zip_streamable(a.get());
        opened = archive_read_open(a.get(), &tailed, nullptr, ReadTailed, nullptr);
    }
    if (opened != ARCHIVE_OK) a.reset();
    return a;
}

// Hands every regular file of a zip archive back to the scanner, within the
// archive's budget. Directories, links and encrypted members are passed
// over, as is a member the reader cannot read. A damaged member leaves the
// reader unusable; it is opened again and goes on after that member, a few
// times at most, since each opening reads the headers before it once more.
class ZipUnpacker {
public:
    // The archive of `length` bytes at `start` of the call's buffer.
    ZipUnpacker(ExtractorCall& c, uint64_t start, uint64_t length, bool closed, std::string original)
        : c_(c),
          start_(start),
          bytes_(c.view().sub(start, length)),
          closed_(closed),
          budget_(c, "the zip archive at offset " + std::to_string(start) + " of " + c.from(), c.size()),
          original_(std::move(original)) {}

    void run() {
        for (int opening = 0; opening <= kMaxReopenings; ++opening) {
            TailedBytes tailed;
            const ArchivePtr a = OpenZip(bytes_, closed_, tailed);
            if (!a || !skipDone(a.get()) || !unpackEntries(a.get())) return;
        }
    }

private:
    static constexpr int kMaxReopenings = 8;

    // Passes the headers an earlier opening dealt with.
    bool skipDone(archive* a) {
        for (uint64_t i = 0; i < done_; ++i) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) return false;
        }
        return true;
    }

    // Unpacks entries to the archive's end; true when a damaged member
    // ended the reading and an opening more may go on after it.
    bool unpackEntries(archive* a) {
        for (;;) {
            if (c_.stopRequested()) return false;
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) return false;
            ++done_;
            // Every header counts, so that a reader that keeps failing still ends.
            if (!budget_.nextEntry()) return false;
            if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || !entry) continue;
            if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
                archive_entry_symlink(entry) || archive_entry_is_encrypted(entry))
                continue;
            const char* path = archive_entry_pathname(entry);
            if (!path) path = archive_entry_pathname_utf8(entry);
            const std::string safe = SafeArchivePath(path ? path : "");
            const std::string name =
                original_ + "/" + (safe.empty() ? "entry-" + std::to_string(done_) : DeletingPathExtension(safe));

            GrowingOutput out(budget_.entryCap());
            switch (ReadEntryData(a, out, c_)) {
            case EntryRead::Whole: break;
            case EntryRead::Skipped: continue;
            case EntryRead::Fatal: return true;
            case EntryRead::OverCap:
                budget_.refuse(name + " expands to more than the " + std::to_string(out.cap()) + " bytes left");
                return false;
            case EntryRead::Stopped: return false;
            }
            if (!budget_.take(out.size())) return false;
            if (out.size() > 0) c_.handBack(out.finish(), name, start_);
        }
    }

    ExtractorCall& c_;
    uint64_t start_;
    ByteView bytes_;
    bool closed_;
    UnpackBudget budget_;
    std::string original_;
    uint64_t done_ = 0;  // headers read, over all openings
};

}  // namespace

int quarneZip(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L < kMinBuffer) return 0;
    const std::string original = DeletingPathExtension(c.from());
    c.scan(kZipLocalHeader, L - 8, [&](uint64_t start) -> std::optional<uint64_t> {
        // The version needed to extract: a small number.
        if (v.at(start + 4) > 99) return start + 1;
        const auto extent = MeasureExtent(v, start);
        if (!extent) return start + 1;
        const uint64_t length = extent->length;
        c.emit(start, length, "zip", original);
        if (length <= limits::kMaxUnpackedZip) ZipUnpacker(c, start, length, extent->closed, original).run();
        return start + length;
    });
    return c.found();
}

// ---- rows ----

namespace {

// Compiled help and hexadecimal dumps are looked for in buffers that are
// not too large, near the top of the containers.
bool NearTheTop(const ExtractorCall& c) { return c.size() <= 49'999'999 && c.recursionLevel() <= 1; }

int CompiledHelpPass(ExtractorCall& c) { return NearTheTop(c) ? quarneCHM(c) : 0; }

int HandheldDatabasePass(ExtractorCall& c) { return NearTheTop(c) ? quarnePRC(c) : 0; }

int HexDumpPass(ExtractorCall& c) { return NearTheTop(c) ? quarneHEX(c) : 0; }

// Installer cabinets, given as inputs of their own.
int InstallerCabinetPass(ExtractorCall& c) { return c.topLevel() ? quarneInstallShieldCAB(c) : 0; }

}  // namespace

FormatRow ZipFormat() {
    using namespace std::string_view_literals;
    return {.type = "zip", .preferenceKey = "scanForZip",
            // The other archives one after another: gzip members, RAR and
            // cabinets in self-extractors, compiled help. Handheld databases
            // and hexadecimal dumps are read with the whole buffer at once.
            .passes = {{{quarneZip}, RunMode::Queued, true},
                       {{quarneGZip, quarneRAR, quarneCAB, CompiledHelpPass}, RunMode::Queued, true},
                       {{HandheldDatabasePass, HexDumpPass}, RunMode::Queued},
                       {{InstallerCabinetPass}}},
            .signatures = {&kZipLocalHeader, &kGZipMember, &kRARMarker, &kCabinet, &kCompiledHelp},
            // A zip of one stored file, "a.txt" holding "hi".
            .fuzzSeed = "\x50\x4B\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00\x02\x00\x00\x00\x05\x00\x00\x00\x61\x2E\x74\x78\x74\x68\x69"
                        "\x50\x4B\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00\x02\x00\x00\x00"
                        "\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x61\x2E\x74\x78\x74"
                        "\x50\x4B\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x33\x00\x00\x00\x25\x00\x00\x00\x00\x00"sv};
}

}  // namespace siltra
