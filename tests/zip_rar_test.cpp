// Zip and RAR archives found in other bytes: measured to their exact end by
// their own structure; zips unpacked in memory within their budget, each
// member handed back for scanning one level deeper.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/limits.h"
#include "engine/quarner.h"
#include "extractors/archives/archives.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// Takes zlib's CRC-32 of the whole buffer, starting from 0. The hand-built zips use it for entry
// CRCs, and the RAR builders use it for header and data CRCs.
uint32_t CRC32(const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

// Eight bytes, least significant first: the low 32 bits, then the high 32. For example,
// 0x100000002 becomes 02 00 00 00 01 00 00 00.
Bytes LE64(uint64_t v) { return Concat({LE32(uint32_t(v)), LE32(uint32_t(v >> 32))}); }

// Overwrites four bytes at `at` in place, without bounds checks. The caller must leave at + 4
// within the buffer.
void PutLE32(Bytes& b, size_t at, uint32_t v) {
    const Bytes le = LE32(v);
    std::copy(le.begin(), le.end(), b.begin() + long(at));
}

// Raw deflate at level 9; windowBits -15 means no zlib header or trailer, which is the form a zip
// stores under method 8. Because the output is sized by deflateBound, one call with Z_FINISH
// consumes all input. The buffer is then cut to total_out.
Bytes Deflated(const Bytes& raw) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Thin wrappers that view the whole buffer and measure from `start`. The result is the archive's
// length from `start`, or nullopt when nothing is measured there.
std::optional<uint64_t> Measure(const Bytes& b, size_t start) { return MeasureZip(ByteView(b.data(), b.size()), start); }
std::optional<uint64_t> MeasureR(const Bytes& b, size_t start) { return MeasureRAR(ByteView(b.data(), b.size()), start); }

// ---- Zips written by libarchive -------------------------------------------

enum class Kind { File, Directory, Symlink };

struct Member {
    std::string name;
    Bytes data;
    // True asks for deflate; false stores the data as is.
    bool deflate = false;
    // Written without its size: libarchive then follows the data with a descriptor.
    bool streamed = false;
    // Directories and symlinks get no data written, whatever `data` holds.
    Kind kind = Kind::File;
};

// A zip written to memory by libarchive. Members are stored or deflated as
// asked; `write` may be called many times for one member.
class ZipWriter {
public:
    // libarchive writes into the fixed buffer_, and used_ receives the count of bytes written.
    // With bytes-per-block 0 the output is not padded to a block, so used_ is the archive's own
    // length. An archive larger than `capacity` makes the later EXPECTs fail. `level` goes to the
    // zip format's compression-level option.
    explicit ZipWriter(size_t capacity, const char* level = "6") : buffer_(capacity) {
        a_ = archive_write_new();
        archive_write_set_format_zip(a_);
        archive_write_set_format_option(a_, "zip", "compression-level", level);
        archive_write_set_bytes_per_block(a_, 0);
        archive_write_open_memory(a_, buffer_.data(), buffer_.size(), &used_);
    }
    // Frees the archive only if finish has not already done so, because finish sets a_ to null.
    ~ZipWriter() {
        if (a_) archive_write_free(a_);
    }

    // Compression is chosen before the header, so each entry can differ. The fixed mtime keeps
    // every run's output byte-identical. Only regular files get a size, and only when one is
    // given. A file with no size is the streamed case the Member comment describes.
    void begin(const std::string& name, bool deflate, std::optional<uint64_t> size, Kind kind = Kind::File) {
        if (deflate) archive_write_zip_set_compression_deflate(a_);
        else archive_write_zip_set_compression_store(a_);
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_mtime(e, 1'600'000'000, 0);
        if (kind == Kind::Directory) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else if (kind == Kind::Symlink) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_perm(e, 0777);
            // Every symlink points at one fixed absolute target; the unpack test expects such
            // links never to be handed back.
            archive_entry_set_symlink(e, "/etc/passwd");
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            if (size) archive_entry_set_size(e, la_int64_t(*size));
        }
        // A header that libarchive rejects fails the test here, with libarchive's message
        // attached.
        EXPECT_EQ(archive_write_header(a_, e), ARCHIVE_OK) << archive_error_string(a_);
        archive_entry_free(e);
    }
    // May be called many times per member. Each call must be accepted whole, so a member larger
    // than the buffer's free room fails here.
    void write(const uint8_t* p, size_t n) {
        EXPECT_EQ(archive_write_data(a_, p, n), la_ssize_t(n)) << archive_error_string(a_);
    }
    // Streamed members pass nullopt so that no size is declared. Empty files and non-files write
    // no data at all.
    void add(const Member& m) {
        begin(m.name, m.deflate, m.streamed ? std::nullopt : std::optional<uint64_t>(m.data.size()), m.kind);
        if (m.kind == Kind::File && !m.data.empty()) write(m.data.data(), m.data.size());
    }
    // Closing writes the central directory and end record. The archive is freed and nulled so the
    // destructor does nothing more. The writer cannot be used after this.
    Bytes finish() {
        EXPECT_EQ(archive_write_close(a_), ARCHIVE_OK) << archive_error_string(a_);
        archive_write_free(a_);
        a_ = nullptr;
        return Head(buffer_, used_);
    }

private:
    // Owned output buffer; its size is fixed at construction.
    Bytes buffer_;
    // Bytes libarchive has written so far; finish returns exactly this many.
    size_t used_ = 0;
    archive* a_ = nullptr;
};

// Leaves room for headers and for deflate growing random data. There are 64 KiB of slack plus, per
// member, twice its data and 1 KiB. Two members of 1000 bytes each give 65536 + 2 × 3024 = 71584
// bytes.
Bytes WriteZip(const std::vector<Member>& members) {
    size_t capacity = 65536;
    for (const auto& m : members) capacity += 2 * m.data.size() + 1024;
    ZipWriter w(capacity);
    for (const auto& m : members) w.add(m);
    return w.finish();
}

// The central-directory offset in the end record closing `zip` (no comment):
// where its last local entry ends.
uint32_t CentralOffset(const Bytes& zip) { return ByteView(zip.data(), zip.size()).u32le(zip.size() - 22 + 16).value(); }
// The end record is the last 22 bytes only when the zip has no comment, with the central offset at
// its byte 16. Both helpers assume that layout.
void SetCentralOffset(Bytes& zip, uint32_t offset) { PutLE32(zip, zip.size() - 22 + 16, offset); }

// ---- Zips built by hand -----------------------------------------------------

struct HandEntry {
    std::string name;
    Bytes data;        // as stored
    // Zip method number: 0 stores; 8 is what Deflated produces.
    uint16_t method = 0;
    // General-purpose flags. The tests set bit 0 (0x0001) for an encrypted member and bit 3
    // (0x0008) for a member whose sizes follow in a descriptor.
    uint16_t flags = 0;
    uint32_t crc = 0;  // of the data, when stored
    uint32_t size = 0; // uncompressed
};

// A stored entry: method 0, flags 0. The CRC and size come from the data, so the compressed and
// uncompressed lengths are equal.
HandEntry Stored(std::string name, Bytes data) {
    HandEntry e{std::move(name), std::move(data)};
    e.crc = CRC32(e.data);
    e.size = uint32_t(e.data.size());
    return e;
}

// 30 fixed bytes, then the name and extra field. Date and time are zero. The sizes are arguments
// rather than taken from `e`, so callers can write 0 or 0xFFFFFFFF placeholders. One "a" with no
// extra field is 31 bytes.
Bytes LocalHeader(const HandEntry& e, uint32_t compressed, uint32_t size, const Bytes& extra = {}) {
    return Concat({Str("PK\x03\x04"), LE16(20), LE16(e.flags), LE16(e.method), LE32(0), LE32(e.crc), LE32(compressed),
                   LE32(size), LE16(uint16_t(e.name.size())), LE16(uint16_t(extra.size())), Str(e.name), extra});
}

// 46 fixed bytes, then the name and extra field. The compressed size is the stored data's length,
// the uncompressed size is e.size, and the disk, attribute and comment fields are zero. An entry
// named "a" gives 47 bytes.
Bytes CentralHeader(const HandEntry& e, uint32_t localOffset, const Bytes& extra = {}) {
    return Concat({Str("PK\x01\x02"), LE16(0x031E), LE16(20), LE16(e.flags), LE16(e.method), LE32(0), LE32(e.crc),
                   LE32(uint32_t(e.data.size())), LE32(e.size), LE16(uint16_t(e.name.size())),
                   LE16(uint16_t(extra.size())), LE16(0), LE16(0), LE16(0), LE32(0), LE32(localOffset), Str(e.name),
                   extra});
}

// 22 bytes. Entries on this disk and in total are both `entries`. `commentLength` only fills the
// length field; the caller appends the comment bytes, so the field may claim more than follows.
Bytes EndRecord(uint16_t entries, uint32_t centralSize, uint32_t centralOffset, uint16_t commentLength = 0) {
    return Concat({Str("PK\x05\x06"), LE16(0), LE16(0), LE16(entries), LE16(entries), LE32(centralSize),
                   LE32(centralOffset), LE16(commentLength)});
}

// A whole zip of the entries; its offsets count from `base` bytes before it
// (a self-extractor's stub), its end record carries `comment`.
Bytes HandZip(const std::vector<HandEntry>& entries, uint32_t base = 0, const Bytes& comment = {}) {
    // Each central header takes the local offset before its entry is appended, so the offset
    // points at that entry's own local header, shifted by `base`.
    Bytes locals, central;
    for (const auto& e : entries) {
        Append(central, CentralHeader(e, base + uint32_t(locals.size())));
        Append(locals, LocalHeader(e, uint32_t(e.data.size()), e.size));
        Append(locals, e.data);
    }
    // The central directory starts right after the local entries, so its offset is base +
    // locals.size(). For one stored "a" with no data: 31 + 47 + 22 = 100 bytes.
    return Concat({locals, central,
                   EndRecord(uint16_t(entries.size()), uint32_t(central.size()), base + uint32_t(locals.size()),
                             uint16_t(comment.size())),
                   comment});
}

// A zip closed by a Zip64 end record, its locator, and an end record whose
// fields all defer to them. `offsetSlip` moves the recorded central offset.
Bytes Zip64Zip(const std::vector<HandEntry>& entries, uint64_t offsetSlip = 0) {
    // Offsets count from the zip's own start; unlike HandZip, there is no base.
    Bytes locals, central;
    for (const auto& e : entries) {
        Append(central, CentralHeader(e, uint32_t(locals.size())));
        Append(locals, LocalHeader(e, uint32_t(e.data.size()), e.size));
        Append(locals, e.data);
    }
    // The Zip64 end record sits right after the central directory, and the locator records that
    // position.
    const uint64_t zip64At = locals.size() + central.size();
    // The size field 44 counts the bytes after it: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8. Only the central
    // offset takes `offsetSlip`, so a slip of 1 points one byte past the real directory.
    const Bytes record = Concat({Str("PK\x06\x06"), LE64(44), LE16(45), LE16(45), LE32(0), LE32(0),
                                 LE64(entries.size()), LE64(entries.size()), LE64(central.size()),
                                 LE64(locals.size() + offsetSlip)});
    // Locator: disk 0, the Zip64 record's offset, total disks 1.
    const Bytes locator = Concat({Str("PK\x06\x07"), LE32(0), LE64(zip64At), LE32(1)});
    // The entry counts, central size and offset hold all-ones values, so a reader must take them
    // from the Zip64 record.
    const Bytes end = Concat({Str("PK\x05\x06"), LE16(0), LE16(0), LE16(0xFFFF), LE16(0xFFFF), LE32(0xFFFFFFFF),
                              LE32(0xFFFFFFFF), LE16(0)});
    return Concat({locals, central, record, locator, end});
}

// Bytes with no "PK" pair, so that filler can hold no zip structure.
Bytes Filler(size_t n, uint32_t seed) {
    // With every 'P' turned to 'Q', no "PK" signature can appear, so the filler around an archive
    // never starts or extends one.
    Bytes b = RandomBytes(n, seed);
    for (auto& x : b)
        if (x == 'P') x = 'Q';
    return b;
}

// Four files cover the cases: a stored JPEG, deflated text, deflated random data written with a
// descriptor, and stored random data.
std::vector<Member> MixedMembers() {
    return {{"photos/a.jpg", MakeJPEG(40, 30, false, 1), false},
            {"b.png", Str(std::string(4000, 'b')), true},
            {"docs/c.txt", RandomBytes(5000, 3), true, true},
            {"d.bin", RandomBytes(3000, 4), false}};
}

struct RunResult {
    // Collects reports, handed-back members and errors. It lives in the heap result, so it
    // outlasts the run.
    RecordingProgress progress;
    // quarneZip's own return value; the tests match it against the number of reports.
    int returned = 0;
};

// The stop flag is set before the call, so a requested stop is seen from the outset. `level` is
// the CallSetup recursion level; members handed back are expected at level + 1. `path` serves as
// both `from` and `originally`.
std::unique_ptr<RunResult> RunZip(const Bytes& bytes, int level = 0, const std::string& path = "/in/data.bin",
                                  bool stop = false) {
    auto run = std::make_unique<RunResult>();
    run->progress.stop = stop;
    Quarner q(run->progress);
    ExtractorCall call(run->progress, &q,
                       std::make_shared<const CallSetup>(CallSetup{
                           .data = MakeBuffer(bytes), .from = path, .originally = path, .recursionLevel = level}));
    run->returned = quarneZip(call);
    return run;
}

// ---- RAR archives built by hand ---------------------------------------------

Bytes Rar4Block(uint8_t type, uint16_t flags, const Bytes& fields, const Bytes& data = {}) {
    // A RAR 4 header: type, flags, then a size counting 7 fixed bytes plus the fields. It is
    // preceded by the low 16 bits of the CRC-32 over type onward, and the data follows the header.
    // The main header with six zero bytes is 7 + 6 = 13 bytes.
    const Bytes head = Concat({{type}, LE16(flags), LE16(uint16_t(7 + fields.size())), fields});
    return Concat({LE16(uint16_t(CRC32(head))), head, data});
}

// A stored file block; `highPack` sets the high 32 bits of the packed size.
Bytes Rar4File(const std::string& name, const Bytes& data, std::optional<uint32_t> highPack = {}) {
    // Packed and unpacked sizes are both the data's length, followed by its CRC, fixed header
    // fields and the name length. The walk must skip the packed size to reach the next block.
    Bytes fields = Concat({LE32(uint32_t(data.size())), LE32(uint32_t(data.size())), {2}, LE32(CRC32(data)),
                           LE32(0x5A8E3100), {29, 0x30}, LE16(uint16_t(name.size())), LE32(0x20)});
    // Two high-size words (packed, then a zero unpacked high word) go before the name. The 0x0100
    // flag below is set exactly when they are present.
    if (highPack) Append(fields, Concat({LE32(*highPack), LE32(0)}));
    Append(fields, Str(name));
    return Rar4Block(0x74, uint16_t(0x8000 | (highPack ? 0x0100 : 0)), fields, data);
}

// The RAR 4 marker is seven bytes and the RAR 5 marker eight. They share "Rar!\x1A\x07" and differ
// from the seventh byte on.
const Bytes kRar4Marker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
const Bytes kRar5Marker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// Marker, a main header of type 0x73, one block per file, then an optional end block of type 0x7B.
// Leaving out the end block tests a walk that must stop at the last readable block.
Bytes Rar4(const std::vector<std::pair<std::string, Bytes>>& files, bool endBlock = true) {
    Bytes out = Concat({kRar4Marker, Rar4Block(0x73, 0, Bytes(6, 0))});
    for (const auto& [name, data] : files) Append(out, Rar4File(name, data));
    if (endBlock) Append(out, Rar4Block(0x7B, 0x4000, {}));
    return out;
}

// Seven bits per byte, low bits first, with the top bit set while more bytes follow. 0 is the
// single byte 00, and 300 is AC 02.
Bytes Vint(uint64_t v) {
    Bytes out;
    do {
        out.push_back(uint8_t((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        v >>= 7;
    } while (v);
    return out;
}

// A block: the CRC of the size and the header, the header (type, flags, the
// extra area's size and the data size when there are such, `fields`, the
// extra area), then the data. `dataSize` may claim other than the data's length.
Bytes Rar5Block(uint64_t type, const Bytes& fields, const Bytes& data = {}, std::optional<uint64_t> dataSize = {},
                const Bytes& extra = {}) {
    // A data size is written when data is given or a size is claimed. Bit 2 of the flags means a
    // data size is present, and bit 1 means an extra area is present.
    const bool hasData = !data.empty() || dataSize;
    Bytes header = Concat({Vint(type), Vint((hasData ? 2 : 0) | (extra.empty() ? 0 : 1))});
    // The extra area's size comes before the data size, and the extra area itself comes after
    // `fields`.
    if (!extra.empty()) Append(header, Vint(extra.size()));
    if (hasData) Append(header, Vint(dataSize.value_or(data.size())));
    Append(header, fields);
    Append(header, extra);
    // The header is prefixed with its own size as a vint, and the CRC-32 covers that size and the
    // header. Rar5Block(1, Vint(0)) gives header 01 00 00 and sized 03 01 00 00, eight bytes with
    // the CRC.
    const Bytes sized = Concat({Vint(header.size()), header});
    return Concat({LE32(CRC32(sized)), sized, data});
}

Bytes Rar5File(const std::string& name, const Bytes& data) {
    // File header fields, ending in the name's length and the name; the data follows as type-2
    // block data, whose size the walk uses to step over it.
    const Bytes fields = Concat({Vint(0), Vint(data.size()), Vint(0x20), LE32(CRC32(data)), Vint(0), Vint(0),
                                 Vint(name.size()), Str(name)});
    return Rar5Block(2, fields, data);
}

Bytes Rar5(const std::vector<std::pair<std::string, Bytes>>& files, bool endBlock = true) {
    // Marker, a type-1 main block, one type-2 block per file, then an optional type-5 end block.
    // The marker and main block come to 16 bytes.
    Bytes out = Concat({kRar5Marker, Rar5Block(1, Vint(0))});
    for (const auto& [name, data] : files) Append(out, Rar5File(name, data));
    if (endBlock) Append(out, Rar5Block(5, Vint(0)));
    return out;
}

// Random bytes without "Rar!" or "PK", the stub of a self-extractor.
Bytes Stub(size_t n, uint32_t seed) {
    // Built from Filler, so it already lacks 'P'. With 'R' replaced as well, no "Rar!" can occur.
    // `n` must be at least 2 for the "MZ" start, which the RAR extractor tests rely on.
    Bytes b = Filler(n, seed);
    for (auto& x : b)
        if (x == 'R') x = 'S';
    b[0] = 'M';
    b[1] = 'Z';
    return b;
}

}  // namespace

// ---- Measuring zips -----------------------------------------------------------

TEST(ZipMeasure, ArchivesEndWhereTheirStructureEnds) {
    // These archives are measured inside random filler, so the measured length must come from the
    // structure alone, never from the buffer's end.
    const Bytes mixed = WriteZip(MixedMembers());
    const Bytes streamed = WriteZip({{"s1.txt", Str(std::string(9000, 's')), true, true},
                                     {"s2.bin", RandomBytes(2000, 7), true, true},
                                     {"s3.bin", RandomBytes(700, 8), false, true}});
    const Bytes inner = WriteZip({{"inner.jpg", MakeJPEG(16, 16, false, 2), false}});
    const Bytes outer = WriteZip({{"inner.zip", inner, false}, {"after.txt", Str(std::string(3000, 'a')), true}});
    const Bytes twoStored = HandZip({Stored("one.txt", Str("first entry")), Stored("two.txt", RandomBytes(400, 9))});
    // 30 fixed header bytes, 7 for "one.txt" and 11 for "first entry" make 48, where the second
    // entry's header begins.
    const size_t firstEntry = 30 + 7 + 11;
    const Bytes commented = HandZip({Stored("c.txt", Str("commented"))}, 0, Str("an archive comment"));
    // The comment is said to be 300 bytes; the buffer ends after 10 of them.
    Bytes cutCommentZip = HandZip({Stored("c.txt", Str("cut"))}, 0, Bytes(300, 'x'));
    // 300 claimed comment bytes minus the 290 cut leave 10. The expected length is what is
    // present, since the buffer ends there.
    cutCommentZip.resize(cutCommentZip.size() - 290);
    const Bytes zip64 = Zip64Zip({Stored("z.bin", RandomBytes(600, 10)), Stored("y.bin", RandomBytes(50, 11))});
    // The Zip64 record's central offset is one byte off. The expected length then stops just
    // before the 22-byte end record.
    const Bytes zip64Slipped = Zip64Zip({Stored("z.bin", RandomBytes(600, 10))}, 1);
    const Bytes stub = Stub(500, 12);
    // Offsets count from the stub's start because base is the stub's size. Measured from the zip's
    // own start, the length is still sfx.size().
    const Bytes sfx = HandZip({Stored("s.txt", RandomBytes(300, 13)), Stored("t.txt", Str("tee"))}, uint32_t(stub.size()));
    // The central offset one byte out: the end record leads elsewhere.
    Bytes offBy = HandZip({Stored("o.txt", RandomBytes(300, 14))});
    // Offset plus one points into the central header rather than at its signature.
    SetCentralOffset(offBy, CentralOffset(offBy) + 1);
    // Bytes the walk cannot read between the entries and the central
    // directory (a signing block), counted in the central offset.
    Bytes signingBlock = HandZip({Stored("s.apk.txt", RandomBytes(500, 29))});
    const uint32_t signingAt = CentralOffset(signingBlock);
    // 4096 bytes are inserted where the central directory began, and the recorded offset moves
    // with them. The end record still leads back to a real directory across bytes that belong to
    // no entry.
    signingBlock.insert(signingBlock.begin() + long(signingAt), 4096, 0x42);
    SetCentralOffset(signingBlock, signingAt + 4096);
    const HandEntry wide = Stored("wide.bin", RandomBytes(256, 30));
    // Sizes of 0xFFFFFFFF defer to a Zip64 extra field: ID 1, 16 bytes, uncompressed then
    // compressed as 64-bit values. With no central directory, the length is the header plus the
    // data.
    const Bytes zip64Sizes = Concat({LocalHeader(wide, 0xFFFFFFFF, 0xFFFFFFFF,
                                                 Concat({LE16(1), LE16(16), LE64(wide.size), LE64(wide.data.size())})),
                                     wide.data});
    // Method 8, bit 3 set, both sizes zero, no data. The 3000 filler bytes after it hold no
    // descriptor, so nothing can end the entry.
    const Bytes streamedOnly = LocalHeader({"lost.txt", {}, 8, 0x0008}, 0, 0);
    // Sizes near 2^64 in the Zip64 field: adding them to any offset overflows or passes the
    // buffer, and no length is expected.
    const Bytes hugeZip64 = LocalHeader({"big.bin", {}, 0, 0}, 0xFFFFFFFF, 0xFFFFFFFF,
                                  Concat({LE16(1), LE16(16), LE64(UINT64_MAX), LE64(UINT64_MAX - 40)}));

    struct Case {
        std::string name;
        Bytes before, zip, after;
        std::optional<uint64_t> expected;
    };
    // Each case gives the bytes before, the archive, the bytes after, and the expected length
    // measured from the archive's first byte.
    const std::vector<Case> cases = {
        {"stored and deflated, in random bytes", Filler(333, 1), mixed, Filler(500, 2), mixed.size()},
        {"streamed members with descriptors", Filler(100, 3), streamed, Filler(100, 4), streamed.size()},
        {"a stored inner zip is stepped over", Filler(50, 5), outer, Filler(80, 6), outer.size()},
        {"hand-built, with a comment", Filler(10, 7), commented, Filler(40, 8), commented.size()},
        {"a comment cut by the buffer's end", Filler(10, 9), cutCommentZip, {}, cutCommentZip.size()},
        {"Zip64 end record", Filler(64, 10), zip64, Filler(64, 11), zip64.size()},
        {"self-extractor: offsets from the file's start", stub, sfx, Filler(30, 12), sfx.size()},
        {"unreadable bytes before the central directory", Filler(20, 31), signingBlock, Filler(30, 32), signingBlock.size()},
        {"Zip64 sizes in a local header", Filler(20, 33), zip64Sizes, Filler(30, 34), zip64Sizes.size()},
        // Without an end record that leads back: to the last structure walked.
        {"no end record", Filler(20, 13), Head(mixed, mixed.size() - 22), Filler(300, 14), mixed.size() - 22},
        {"no central directory", Filler(20, 15), Head(mixed, CentralOffset(mixed)), Filler(300, 16),
         CentralOffset(mixed)},
        {"streamed, no central directory", Filler(20, 17), Head(streamed, CentralOffset(streamed)), Filler(300, 18),
         CentralOffset(streamed)},
        {"an end record that leads elsewhere", Filler(20, 19), offBy, Filler(30, 20), offBy.size() - 22},
        {"a Zip64 record that leads elsewhere", Filler(20, 21), zip64Slipped, Filler(30, 22), zip64Slipped.size() - 22},
        {"second entry cut short", Filler(20, 23), Head(twoStored, firstEntry + 30 + 7 + 100), {}, firstEntry},
        {"first entry cut short", Filler(20, 24), Head(twoStored, 30 + 7 + 5), {}, std::nullopt},
        {"streamed entry without a descriptor", Filler(20, 25), streamedOnly, Filler(3000, 26), std::nullopt},
        {"Zip64 sizes past any buffer", Filler(20, 27), hugeZip64, Filler(3000, 28), std::nullopt},
    };
    // The archive starts after `before`, and measuring begins exactly there.
    for (const auto& c : cases) {
        const Bytes buffer = Concat({c.before, c.zip, c.after});
        EXPECT_EQ(Measure(buffer, c.before.size()), c.expected) << c.name;
    }
    // Offset 3 falls in the filler, where no local signature can be, so nothing is measured.
    EXPECT_EQ(Measure(Concat({Filler(20, 1), mixed}), 3), std::nullopt) << "no local header at the start";
}

TEST(ZipMeasure, BackToBackArchivesAreFoundApart) {
    const Bytes a = WriteZip(MixedMembers());
    const Bytes b = HandZip({Stored("x.txt", RandomBytes(200, 30))}, 0, Str("comment of b"));
    // 123 filler bytes, archive a, archive b directly after, then 77 more filler bytes.
    const Bytes before = Filler(123, 31), buffer = Concat({before, a, b, Filler(77, 32)});
    EXPECT_EQ(Measure(buffer, before.size()), a.size());
    EXPECT_EQ(Measure(buffer, before.size() + a.size()), b.size());

    // A scan of the whole buffer finds both archives. Each report's `original` is the path without
    // its extension, and foundNo counts them in order from 0.
    const auto run = RunZip(buffer);
    EXPECT_EQ(run->returned, 2);
    ASSERT_EQ(run->progress.reports.size(), 2u);
    EXPECT_EQ(run->progress.reports[0].bytes, a);
    EXPECT_EQ(run->progress.reports[0].from, before.size());
    EXPECT_EQ(run->progress.reports[0].type, "zip");
    EXPECT_EQ(run->progress.reports[0].original, "/in/data");
    EXPECT_EQ(run->progress.reports[0].originally, "/in/data.bin");
    EXPECT_EQ(run->progress.reports[0].foundNo, 0);
    EXPECT_EQ(run->progress.reports[1].bytes, b);
    EXPECT_EQ(run->progress.reports[1].foundNo, 1);

    // The first without its end record: its walk stops where the second's
    // offsets begin, not at the second's end.
    const Bytes aOpen = Head(a, a.size() - 22);
    // Walking a's local entries ends where b's first signature begins. The expected length is
    // aOpen alone, not aOpen plus b.
    EXPECT_EQ(Measure(Concat({aOpen, b}), 0), aOpen.size());
    const Bytes aLocals = Head(a, CentralOffset(a));
    EXPECT_EQ(Measure(Concat({aLocals, b}), 0), aLocals.size());
}

// Many headers that start no archive, and many archives of one entry each
// between bytes the walk cannot read: the work stays linear.
TEST(ZipMeasure, ManyBrokenHeadersCostLinearTime) {
    // The streamed header is 31 bytes; with 40 filler bytes, a 71-byte unit repeats until 4 MiB.
    // No unit ends, so no archive is found.
    const Bytes streamedHeader = LocalHeader({"s", {}, 8, 0x0008}, 0, 0);
    // An empty stored entry "e" is a 31-byte header; with 69 filler bytes each unit is 100 bytes.
    // The loop stops at the first size at or above 1 MiB: 10486 units, 1048600 bytes.
    const Bytes oneEntry = LocalHeader(Stored("e", {}), 0, 0);
    Bytes broken, singles;
    while (broken.size() < (4u << 20)) Append(broken, Concat({streamedHeader, Filler(40, 1)}));
    while (singles.size() < (1u << 20)) Append(singles, Concat({oneEntry, Filler(69, 2)}));

    const auto began = std::chrono::steady_clock::now();
    const auto brokenRun = RunZip(broken);
    EXPECT_EQ(brokenRun->returned, 0);
    const auto singlesRun = RunZip(singles);
    // Each unit is reported as an archive of its own, so the expected count is 1048600 / 100 =
    // 10486. Each report is 31 bytes long.
    EXPECT_EQ(singlesRun->returned, int(singles.size() / (oneEntry.size() + 69)));
    ASSERT_FALSE(singlesRun->progress.reports.empty());
    EXPECT_EQ(singlesRun->progress.reports[0].length, oneEntry.size());
    // A single 60-second limit covers both runs.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
}

TEST(ZipMeasure, MutatedArchivesStayInsideTheBuffer) {
    const Bytes zip64 = Zip64Zip({Stored("z.bin", RandomBytes(300, 40))});
    const Bytes streamed = WriteZip({{"s.txt", Str(std::string(3000, 's')), true, true}});
    const Bytes outer = WriteZip({{"i.zip", WriteZip({{"a", RandomBytes(100, 41)}}), false}});
    // A fixed seed makes each run of the test see the same mutations.
    std::mt19937 rng(42);
    int measured = 0;
    for (int round = 0; round < 1500; ++round) {
        // The round number picks the archive in turn: Zip64 end records, descriptors, or a stored
        // inner zip.
        Bytes b = Concat({Filler(40, uint32_t(round)), round % 3 == 0 ? zip64 : round % 3 == 1 ? streamed : outer});
        // Half the flips land in the first or last 150 bytes, where the headers are.
        for (int flips = 1 + int(rng() % 6); flips > 0; --flips) {
            // Half the time the position is anywhere in the buffer. Otherwise it falls in the 150
            // bytes after the 40 filler bytes, or in the last 150 bytes.
            const size_t at = rng() % 2 ? rng() % b.size() : rng() % 2 ? 40 + rng() % 150 : b.size() - 1 - rng() % 150;
            b[at] = uint8_t(rng());
        }
        // One round in four cuts the buffer at a random length of at least 40, which may leave no
        // archive at all.
        if (rng() % 4 == 0) b.resize(40 + rng() % (b.size() - 40));
        const auto length = Measure(b, 40);
        if (length) {
            ++measured;
            // A length never passes the buffer and is at least one local header, 30 bytes.
            EXPECT_LE(*length, b.size() - 40);
            EXPECT_GE(*length, 30u);
        }
        const auto run = RunZip(b);
        // Whatever the mutation, every region reported by a full scan lies within the buffer.
        for (const auto& r : run->progress.reports) EXPECT_LE(r.from + r.length, b.size());
    }
    EXPECT_GT(measured, 0);
}

// Buffers made of signatures, small numbers and random bytes, so that
// walks meet headers with plausible fields at every turn.
TEST(ZipMeasure, SignatureSoupStaysInsideTheBuffer) {
    // Zip and RAR signatures, sizes such as all-ones, zero and 44, small vints, and whole minimal
    // headers. Walks keep meeting plausible fields.
    const std::vector<Bytes> tokens = {Str("PK\x03\x04"), Str("PK\x01\x02"), Str("PK\x05\x06"), Str("PK\x06\x06"),
                                       Str("PK\x06\x07"), Str("PK\x07\x08"), kRar4Marker,        kRar5Marker,
                                       {0xFF, 0xFF, 0xFF, 0xFF}, {0x14, 0x00, 0x08, 0x00}, {0x08, 0x00}, {0, 0, 0, 0},
                                       {0x2C, 0x00, 0x00, 0x00}, Vint(3), {0x73}, {0x7B},
                                       LocalHeader(Stored("a", {}), 0, 0), Rar5Block(1, Vint(0)),
                                       Rar4Block(0x73, 0, Bytes(6, 0))};
    const int rounds = 1500;
    std::mt19937 rng(7);
    int measured = 0;
    for (int round = 0; round < rounds; ++round) {
        // The "MZ" start satisfies the RAR extractor's check for an executable, which the RAR scan
        // test relies on.
        Bytes b = Str("MZ");
        // Each buffer is 200 to 3199 bytes; one piece in three is a random run of 1 to 24 bytes.
        const size_t target = 200 + rng() % 3000;
        while (b.size() < target) {
            if (rng() % 3 == 0) Append(b, RandomBytes(1 + rng() % 24, uint32_t(rng())));
            else Append(b, tokens[rng() % tokens.size()]);
        }
        const ByteView v(b.data(), b.size());
        // Every zip local signature and every "Rar!" is measured. A result must fit in what
        // remains after that offset.
        for (size_t at = 0; at < b.size(); ++at) {
            if (v.matches(at, "PK\x03\x04")) {
                if (const auto length = MeasureZip(v, at)) {
                    EXPECT_LE(*length, b.size() - at);
                    ++measured;
                }
            }
            if (v.matches(at, "Rar!")) {
                if (const auto length = MeasureRAR(v, at)) {
                    EXPECT_LE(*length, b.size() - at);
                    ++measured;
                }
            }
        }
        const auto zips = RunZip(b);
        const auto rars = Extract(quarneRAR, b);
        for (const auto* run : {&zips->progress, &rars->progress})
            for (const auto& r : run->reports) EXPECT_LE(r.from + r.length, b.size());
    }
    // Over 1500 rounds, more than 150 measurements must succeed, so the soup does build real
    // structure.
    EXPECT_GT(measured, rounds / 10);
}

// ---- Finding and unpacking zips -----------------------------------------------

TEST(ZipQuarne, SizeAndSignatureRules) {
    // Empty data: 31 + 47 + 22 bytes, a buffer of 100.
    const Bytes tiny = HandZip({Stored("a", {})});
    // 31 + 47 + 22 bytes: a buffer exactly one byte below the minimum the cases below expect.
    ASSERT_EQ(tiny.size(), 100u);
    Bytes oldVersion = Concat({tiny, {0}}), hostByte = Concat({tiny, {0}});
    // Byte 4 is the low byte of the local header's version-needed field; 100 puts it above 99.
    oldVersion[4] = 100;
    // Byte 5 is that field's high byte; 3 makes the field 0x0314 even though its low byte is 20.
    hostByte[5] = 3;
    struct Case {
        std::string name;
        Bytes bytes;
        bool stop;
        int expected;
    };
    const std::vector<Case> cases = {
        {"below 101 bytes", tiny, false, 0},
        {"101 bytes", Concat({tiny, {0}}), false, 1},
        {"version needed above 99", oldVersion, false, 0},
        {"version needed with a high byte", hostByte, false, 0},
        {"a stop requested", Concat({tiny, {0}}), true, 0},
    };
    for (const auto& c : cases) {
        // The stop flag is the only difference in the last case, so a requested stop alone yields
        // no report.
        const auto run = RunZip(c.bytes, 0, "/in/data.bin", c.stop);
        EXPECT_EQ(run->returned, c.expected) << c.name;
        EXPECT_EQ(run->progress.reports.size(), size_t(c.expected)) << c.name;
    }
}

TEST(ZipUnpack, EachRegularFileIsHandedBackOneLevelDeeper) {
    std::vector<Member> members = MixedMembers();
    // A directory entry and an empty file are written but expected nowhere in the handed-back
    // list.
    members.push_back({"dir/", {}, false, false, Kind::Directory});
    members.push_back({"empty.txt", {}, false});
    members.push_back({"inner.zip", WriteZip({{"x.txt", Str("inner member")}}), false});
    const Bytes zip = WriteZip(members);
    // Names are kept under the container's path without its extension, and each member's extension
    // is dropped. The inner zip is handed back whole, not opened here.
    const std::vector<std::pair<std::string, Bytes>> all = {
        {"/in/data/photos/a", members[0].data}, {"/in/data/b", members[1].data}, {"/in/data/docs/c", members[2].data},
        {"/in/data/d", members[3].data},        {"/in/data/inner", members[6].data}};

    const std::vector<Member> streamedMembers = {{"s1.txt", Str(std::string(9000, 's')), true, true},
                                                 {"s2.bin", RandomBytes(2000, 52), true, true}};
    const Bytes streamed = WriteZip(streamedMembers);
    const Bytes stub = Stub(700, 53);
    const HandEntry s1 = Stored("sfx/one.txt", RandomBytes(300, 54)), s2 = Stored("two", Str("second"));
    const Bytes sfx = HandZip({s1, s2}, uint32_t(stub.size()));

    struct Case {
        std::string name;
        Bytes before, zip, after;
        std::vector<std::pair<std::string, Bytes>> expected;
    };
    const std::vector<Case> cases = {
        {"written by libarchive", Filler(1000, 50), zip, Filler(1000, 51), all},
        {"without its central directory", Filler(10, 55), Head(zip, CentralOffset(zip)), Filler(500, 56), all},
        {"streamed, without its central directory", Filler(10, 57), Head(streamed, CentralOffset(streamed)),
         Filler(500, 58), {{"/in/data/s1", streamedMembers[0].data}, {"/in/data/s2", streamedMembers[1].data}}},
        {"self-extractor", stub, sfx, Filler(100, 59), {{"/in/data/sfx/one", s1.data}, {"/in/data/two", s2.data}}},
    };
    for (const auto& c : cases) {
        // Run at recursion level 2, so each member must come back at level 3.
        const auto run = RunZip(Concat({c.before, c.zip, c.after}), 2);
        EXPECT_EQ(run->returned, 1) << c.name;
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        // One report covering exactly the archive, whether the entries are read from its central
        // directory, walked one by one, or offset by a stub.
        EXPECT_EQ(run->progress.reports[0].bytes, c.zip) << c.name;
        EXPECT_EQ(run->progress.reports[0].from, c.before.size()) << c.name;
        ASSERT_EQ(run->progress.handedBack.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const auto& h = run->progress.handedBack[i];
            EXPECT_EQ(h.from, c.expected[i].first) << c.name;
            EXPECT_EQ(h.bytes, c.expected[i].second) << c.name << ": " << h.from;
            EXPECT_EQ(h.originally, "/in/data.bin");
            EXPECT_EQ(h.recursionLevel, 3);
        }
        EXPECT_TRUE(run->progress.errors.empty()) << c.name;
    }
}

TEST(ZipUnpack, HostileNamesGiveSafeNamesAndLinksAreNotFollowed) {
    struct Case {
        std::string entry;
        Kind kind;
        std::optional<std::string> handedBackAs;
    };
    // "..", leading "/", backslashes and a drive prefix all vanish from the name. The symlink is
    // never handed back. A name with nothing left takes its position: the sixth entry becomes
    // entry-6.
    const std::vector<Case> cases = {
        {"../../x.jpg", Kind::File, "/in/data/x"},
        {"/tmp/y.jpg", Kind::File, "/in/data/tmp/y"},
        {"..\\..\\z.jpg", Kind::File, "/in/data/z"},
        {"C:\\w.jpg", Kind::File, "/in/data/w"},
        {"link.jpg", Kind::Symlink, std::nullopt},
        {"../..", Kind::File, "/in/data/entry-6"},
    };
    std::vector<Member> members;
    std::vector<std::pair<std::string, Bytes>> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Members alternate deflated and stored, and each has distinct data (200 + i bytes, its
        // own seed), so every handed-back member matches only its own.
        members.push_back({cases[i].entry, RandomBytes(200 + i, uint32_t(60 + i)), i % 2 == 0, false, cases[i].kind});
        if (cases[i].handedBackAs) expected.emplace_back(*cases[i].handedBackAs, members.back().data);
    }
    // Filler follows the archive so that its length is found by structure.
    const auto run = RunZip(Concat({WriteZip(members), Filler(200, 61)}));
    ASSERT_EQ(run->progress.handedBack.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(run->progress.handedBack[i].from, expected[i].first);
        EXPECT_EQ(run->progress.handedBack[i].bytes, expected[i].second) << expected[i].first;
    }
}

// Members that cannot be read are passed over; the readable ones around
// them are still handed back, whether the archive is read from its central
// directory or entry by entry.
TEST(ZipUnpack, EncryptedAndDamagedMembersAreSkipped) {
    const HandEntry good1 = Stored("good1.bin", RandomBytes(400, 100)), good2 = Stored("good2.bin", RandomBytes(300, 101));
    HandEntry encrypted = Stored("secret.bin", RandomBytes(200, 102));
    // Bit 0 of the flags marks the member as encrypted.
    encrypted.flags = 0x0001;
    const Bytes text(5000, 't');
    Bytes broken = Deflated(text);
    // XOR on every third byte from index 4 corrupts the deflate stream. The CRC and size below
    // still describe the original 5000 bytes.
    for (size_t i = 4; i < broken.size(); i += 3) broken[i] ^= 0x5A;
    const HandEntry damaged{"damaged.txt", broken, 8, 0, CRC32(text), uint32_t(text.size())};
    // The bad members sit between the two good ones, so reading must continue past each failure.
    const Bytes closed = HandZip({good1, encrypted, damaged, good2});

    struct Case {
        std::string name;
        Bytes zip;
    };
    const std::vector<Case> cases = {{"closed", closed}, {"without its central directory", Head(closed, CentralOffset(closed))}};
    for (const auto& c : cases) {
        const auto run = RunZip(Concat({c.zip, Filler(200, 103)}));
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        // The reported length is the whole zip, bad members included, since the walk does not
        // depend on member contents.
        EXPECT_EQ(run->progress.reports[0].length, c.zip.size()) << c.name;
        ASSERT_EQ(run->progress.handedBack.size(), 2u) << c.name;
        EXPECT_EQ(run->progress.handedBack[0].from, "/in/data/good1") << c.name;
        EXPECT_EQ(run->progress.handedBack[0].bytes, good1.data) << c.name;
        EXPECT_EQ(run->progress.handedBack[1].from, "/in/data/good2") << c.name;
        EXPECT_EQ(run->progress.handedBack[1].bytes, good2.data) << c.name;
    }
}

TEST(ZipUnpack, RealArchivesHandBackTheirMedia) {
    struct Expected {
        std::string name;
        size_t size;
        Bytes signature;
    };
    struct Case {
        std::string file;
        size_t entries;
        std::vector<Expected> media;
    };
    // Leading bytes each media member must start with.
    const Bytes png = {0x89, 'P', 'N', 'G'}, jpeg = {0xFF, 0xD8, 0xFF}, gif = Str("GIF8"), tiff = {'M', 'M', 0, '*'};
    const std::vector<Case> cases = {
        {"gen_images.zip", 4,
         {{"/in/gen_images/hopper", 30605, png},
          {"/in/gen_images/iptc", 21019, jpeg},
          {"/in/gen_images/hopper", 15305, gif},
          {"/in/gen_images/pil136", 9654, tiff}}},
        {"headerPic.docx", 16, {{"/in/headerPic/word/media/image1", 2188, jpeg}}},
        {"VariousPictures.docx", 16,
         {{"/in/VariousPictures/word/media/image5", 11988, jpeg},
          {"/in/VariousPictures/word/media/image2", 3043, png},
          {"/in/VariousPictures/word/media/image1", 28696, {0xD7, 0xCD, 0xC6, 0x9A}}}},
    };
    const std::filesystem::path corpus = SILTRA_CORPUS;
    // The test is skipped, not failed, when the corpus directory lacks its archives.
    if (!std::filesystem::exists(corpus / "gen_images.zip")) GTEST_SKIP() << "corpus not present";
    for (const auto& c : cases) {
        const Bytes file = ReadFile(corpus / c.file);
        const auto run = RunZip(file, 0, "/in/" + c.file);
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.file;
        EXPECT_EQ(run->progress.reports[0].from, 0u) << c.file;
        EXPECT_EQ(run->progress.reports[0].length, file.size()) << c.file;
        // Every entry of each real archive is handed back, not only the media.
        EXPECT_EQ(run->progress.handedBack.size(), c.entries) << c.file;
        for (const auto& m : c.media) {
            const auto hit = std::find_if(run->progress.handedBack.begin(), run->progress.handedBack.end(),
                                          [&](const HandedBack& h) { return h.from == m.name && h.bytes.size() == m.size; });
            ASSERT_NE(hit, run->progress.handedBack.end()) << c.file << ": " << m.name;
            EXPECT_EQ(Head(hit->bytes, m.signature.size()), m.signature) << m.name;
        }
    }
}

TEST(ZipUnpack, AGibibyteOfZerosEndsWithinTheBudget) {
    // A 16 MiB buffer at level 1: zeros compress far enough that 1 GiB fits.
    ZipWriter w(16u << 20, "1");
    // The size is declared up front, so no descriptor follows.
    w.begin("zeros.bin", true, 1ull << 30);
    const Bytes chunk(1u << 20, 0);
    for (int i = 0; i < 1024; ++i) w.write(chunk.data(), chunk.size());
    const Bytes zip = w.finish();
    // Under 8 MiB packed for 1 GiB unpacked; the extractor must stop inflating before its budget
    // runs out.
    ASSERT_LT(zip.size(), 8u << 20);

    const auto began = std::chrono::steady_clock::now();
    const auto run = RunZip(Concat({Filler(200, 70), zip}));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].length, zip.size());
    // Nothing is handed back. The single error names the member, so the budget ends the member
    // rather than the scan.
    EXPECT_TRUE(run->progress.handedBack.empty());
    ASSERT_EQ(run->progress.errors.size(), 1u);
    EXPECT_NE(run->progress.errors[0].find("zeros"), std::string::npos) << run->progress.errors[0];
}

// A thousand entries of a mebibyte of zeros each, as a thousand central
// headers that all name one member and as a thousand members of their own.
TEST(ZipUnpack, ManyEntriesStayWithinTheBudget) {
    const Bytes zeros(1u << 20, 0);
    // One MiB of zeros deflated once; every entry below reuses this data and CRC.
    const HandEntry member{"m.bin", Deflated(zeros), 8, 0, CRC32(zeros), uint32_t(zeros.size())};
    auto named = [&](int i) {
        HandEntry e = member;
        e.name = "m" + std::to_string(i) + ".bin";
        return e;
    };
    // One local entry, then 1000 central headers that all point at offset 0 under different names.
    Bytes shared = Concat({LocalHeader(member, uint32_t(member.data.size()), member.size), member.data});
    const uint32_t sharedCentral = uint32_t(shared.size());
    for (int i = 0; i < 1000; ++i) Append(shared, CentralHeader(named(i), 0));
    // The central directory's size is everything after the local entry. The end record claims 1000
    // entries at that offset.
    Append(shared, EndRecord(1000, uint32_t(shared.size() - sharedCentral), sharedCentral));
    std::vector<HandEntry> entries;
    for (int i = 0; i < 1000; ++i) entries.push_back(named(i));
    // 1000 local entries, each carrying its own copy of the deflated data.
    const Bytes distinct = HandZip(entries);

    struct Case {
        std::string name;
        Bytes zip;
        bool runsOut;  // whether the budget must be what ends it
    };
    // libarchive reads a member that several central headers name only
    // once; were it to read it again, the budget would end it.
    const std::vector<Case> cases = {{"one shared member", shared, false}, {"members of their own", distinct, true}};
    for (const auto& c : cases) {
        // Both archives are measured whole before unpacking is tested.
        ASSERT_EQ(Measure(c.zip, 0), c.zip.size()) << c.name;
        const auto run = RunZip(c.zip);
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        uint64_t total = 0;
        for (const auto& h : run->progress.handedBack) {
            EXPECT_EQ(h.bytes, zeros) << c.name;
            total += h.bytes.size();
        }
        EXPECT_GE(run->progress.handedBack.size(), 1u) << c.name;
        // The total handed back stays within the cap computed from the archive's size. Fewer than
        // 1000 members ever come back.
        EXPECT_LE(total, limits::DecompressedOutputCap(c.zip.size())) << c.name;
        EXPECT_LT(run->progress.handedBack.size(), 1000u) << c.name;
        EXPECT_LE(run->progress.errors.size(), 1u) << c.name;
        if (c.runsOut) {
            ASSERT_EQ(run->progress.errors.size(), 1u) << c.name;
            EXPECT_NE(run->progress.errors[0].find("Unpacking of"), std::string::npos);
        }
    }
}

// ---- RAR ------------------------------------------------------------------------

TEST(RarMeasure, BlocksAreWalkedToTheEndBlock) {
    // The second member's data starts with a RAR marker, which the walk must step over by the
    // block's data size.
    const std::vector<std::pair<std::string, Bytes>> files = {{"a.jpg", RandomBytes(700, 80)},
                                                              {"b.txt", Str("Rar!\x1A\x07 inside a member")}};
    const Bytes rar4 = Rar4(files), rar5 = Rar5(files);
    const Bytes rar4Open = Rar4(files, false), rar5Open = Rar5(files, false);
    // Marker, main header, first file block.
    const size_t rar4First = 7 + 13 + Rar4File(files[0].first, files[0].second).size();
    // 8 marker bytes plus the 8-byte main block: 16.
    const size_t rar5Main = 8 + Rar5Block(1, Vint(0)).size();
    const size_t rar5First = rar5Main + Rar5File(files[0].first, files[0].second).size();
    Bytes badMainCRC = rar4, badFileCRC = rar5;
    // Byte 7 is the main header's first CRC byte. With no valid main header, nothing is measured.
    badMainCRC[7] ^= 1;
    // Offset 6 is inside the first file block's header, past its 4 CRC bytes. The walk stops after
    // the main block.
    badFileCRC[rar5Main + 6] ^= 1;
    // A high packed word of 1 puts the packed size at 4 GiB or more, past the buffer, so only
    // marker and main header count.
    const Bytes highPack = Concat({kRar4Marker, Rar4Block(0x73, 0, Bytes(6, 0)), Rar4File("h", RandomBytes(50, 81), 1),
                                   Rar4Block(0x7B, 0x4000, {})});
    // A claimed data size of 2^64 - 9 cannot fit, so the walk stops after the main block.
    const Bytes hugeData = Concat({kRar5Marker, Rar5Block(1, Vint(0)), Rar5Block(2, Vint(0), {}, UINT64_MAX - 8)});
    // Four CRC bytes, then a header-size vint of 11 bytes (77 bits of payload). It cannot be read
    // as a 64-bit value, so the walk stops after the main block.
    const Bytes overlongVint = Concat({kRar5Marker, Rar5Block(1, Vint(0)),
                                       Bytes{0, 0, 0, 0, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}});
    // A file block straight after the marker: a RAR 4 walk needs a main header first.
    const Bytes fileFirst = Concat({kRar4Marker, Rar4File("x", RandomBytes(10, 82)), Rar4Block(0x7B, 0x4000, {})});
    // The high words are present but zero, so the sizes stay small and the whole archive is
    // measured.
    const Bytes highPackZero = Concat({kRar4Marker, Rar4Block(0x73, 0, Bytes(6, 0)),
                                       Rar4File("h", RandomBytes(50, 85), 0), Rar4Block(0x7B, 0x4000, {})});
    // A file header with an extra area (a modification time record).
    const Bytes data5 = RandomBytes(60, 86);
    // The extra area's record size 6 counts the bytes after it: one for 3, one for 2, four for the
    // time value. The area is 7 bytes in all.
    const Bytes withExtra = Concat({kRar5Marker, Rar5Block(1, Vint(0)),
                                    Rar5Block(2, Concat({Vint(0), Vint(60), Vint(0x20), Vint(0), Vint(0), Vint(1), Str("e")}),
                                              data5, std::nullopt, Concat({Vint(6), Vint(3), Vint(2), LE32(0x5F5E1000)})),
                                    Rar5Block(5, Vint(0))});

    // Archives cut short end the buffer; the others are followed by filler.
    struct Case {
        std::string name;
        Bytes rar;
        std::optional<uint64_t> expected;
        // Cut archives end the buffer, so no filler follows.
        bool cut = false;
    };
    const std::vector<Case> cases = {
        {"RAR 4", rar4, rar4.size()},
        {"RAR 5", rar5, rar5.size()},
        {"RAR 4 without an end block", rar4Open, rar4Open.size()},
        {"RAR 5 without an end block", rar5Open, rar5Open.size()},
        {"RAR 4 cut inside its second file", Head(rar4, rar4First + 30), rar4First, true},
        {"RAR 5 cut inside its second file", Head(rar5, rar5First + 30), rar5First, true},
        {"RAR 5 cut inside its end block", Head(rar5, rar5.size() - 1), rar5Open.size(), true},
        {"RAR 4 with a damaged main header", badMainCRC, std::nullopt},
        {"RAR 5 with a damaged file header", badFileCRC, rar5Main},
        {"RAR 4 whose first block is no main header", fileFirst, std::nullopt},
        {"RAR 4 packed size past 4 GiB", highPack, 7 + 13},
        {"RAR 4 with a zero high packed size", highPackZero, highPackZero.size()},
        {"RAR 5 with an extra area", withExtra, withExtra.size()},
        {"RAR 5 data size past any buffer", hugeData, rar5Main},
        {"RAR 5 header size of more than 64 bits", overlongVint, rar5Main},
        {"a marker alone", kRar5Marker, std::nullopt},
        {"an unknown version", Concat({Str("Rar!\x1A\x07\x02"), Bytes(40, 0)}), std::nullopt},
    };
    for (const auto& c : cases) {
        // A 60-byte stub, the archive, then 90 filler bytes unless the archive is cut; the
        // measurement starts at 60.
        const Bytes buffer = Concat({Stub(60, 83), c.rar, c.cut ? Bytes() : Filler(90, 84)});
        EXPECT_EQ(MeasureR(buffer, 60), c.expected) << c.name;
    }
}

TEST(RarQuarne, ArchivesInsideExecutablesAreSavedWhole) {
    const Bytes rar4 = Rar4({{"one.bin", RandomBytes(900, 90)}, {"two.bin", RandomBytes(40, 91)}});
    const Bytes rar5 = Rar5({{"three.bin", RandomBytes(500, 92)}});
    const Bytes stub = Stub(4000, 93);
    // False markers in the stub and between the archives are passed over.
    const Bytes falseMarker = Str("Rar!\x1A\x07 no archive"), gap = Concat({Str("Rar!"), Filler(300, 94)});
    // The false marker lacks the seventh marker byte of any known version, and "Rar!" in the gap
    // has no marker after it. The last two archives are back to back.
    const Bytes buffer = Concat({stub, falseMarker, rar4, gap, rar5, rar4});
    const auto run = Extract(quarneRAR, buffer, "/in/setup.exe");
    EXPECT_EQ(run->returned, 3);
    ASSERT_EQ(run->progress.reports.size(), 3u);
    // The first archive starts after the stub and false marker; the second after the first archive
    // and the gap.
    const size_t first = stub.size() + falseMarker.size(), second = first + rar4.size() + gap.size();
    const std::vector<std::pair<size_t, Bytes>> expected = {
        {first, rar4}, {second, rar5}, {second + rar5.size(), rar4}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& r = run->progress.reports[i];
        EXPECT_EQ(r.from, expected[i].first) << i;
        EXPECT_EQ(r.bytes, expected[i].second) << i;
        EXPECT_EQ(r.type, "rar");
        // `original` drops the extension of the executable's path; `originally` keeps it.
        EXPECT_EQ(r.original, "/in/setup");
        EXPECT_EQ(r.originally, "/in/setup.exe");
        EXPECT_EQ(r.foundNo, int(i));
    }

    Bytes notExecutable = buffer;
    // Without "MZ" at the start, no RAR is looked for at all.
    notExecutable[0] = 'N';
    EXPECT_EQ(Extract(quarneRAR, notExecutable)->returned, 0);
    // "MZ" plus 98 bytes is 100, one byte short of the minimum.
    EXPECT_EQ(Extract(quarneRAR, Concat({Str("MZ"), Head(rar5, 98)}))->returned, 0) << "below 101 bytes";
}

TEST(RarMeasure, MutatedArchivesStayInsideTheBuffer) {
    const Bytes rar4 = Rar4({{"a", RandomBytes(300, 95)}, {"b", RandomBytes(30, 96)}});
    const Bytes rar5 = Rar5({{"a", RandomBytes(300, 97)}, {"b", RandomBytes(30, 98)}});
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        Bytes b = Concat({Stub(20, uint32_t(round)), round % 2 ? rar4 : rar5});
        // Mutations land only after the 20-byte stub, so the "MZ" start stays intact.
        for (int flips = 1 + int(rng() % 4); flips > 0; --flips) b[20 + rng() % (b.size() - 20)] = uint8_t(rng());
        // One round in four cuts the archive at a random length, which may leave only the stub.
        if (rng() % 4 == 0) b.resize(20 + rng() % (b.size() - 20));
        if (const auto length = MeasureR(b, 20)) {
            EXPECT_LE(*length, b.size() - 20);
        }
        const auto run = Extract(quarneRAR, b);
        // Every reported region of a full scan stays inside the mutated buffer.
        for (const auto& r : run->progress.reports) EXPECT_LE(r.from + r.length, b.size());
    }
}
