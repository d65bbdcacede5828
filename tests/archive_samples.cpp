/*
 * Builds archive and compressed-stream images in memory for tests. Cabinets and compiled help
 * files are laid out byte by byte: every offset is worked out first, then the parts are joined in
 * order. Deflate, gzip and bzip2 streams come from zlib and bzlib, zip files from libarchive, and
 * very long runs of compressed zeros are built by repeating one flushed mebibyte instead of
 * compressing all of it. Executable places an archive at a chosen offset inside filler.
 */
#include "archive_samples.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace siltra::test {
namespace {

// Appends a NUL byte, as the name fields of the cabinet header and file table need.
Bytes CString(const std::string& s) { return Concat({Str(s), Bytes{0}}); }

// A folder's data blocks: at most 32 KiB of output each, MSZIP ones a "CK"
// and a deflate stream of their own.
Bytes FolderBlocks(const Bytes& data, uint16_t compression, uint16_t& blocks) {
    Bytes out;
    blocks = 0;
    // Each block holds kCabBlock input bytes or fewer, so an empty stream gives no blocks and
    // blocks stays 0. With a 32 KiB step, 70,000 bytes give blocks of 32,768, 32,768 and 2,464, so
    // blocks becomes 3.
    for (size_t at = 0; at < data.size(); at += kCabBlock) {
        const Bytes chunk(data.begin() + at, data.begin() + std::min(data.size(), at + kCabBlock));
        const Bytes payload = compression == kMSZip ? Concat({Str("CK"), RawDeflate(chunk)}) : chunk;
        // Each block is a zero 32-bit field, the stored size, the uncompressed size and then the
        // payload.
        Append(out, Concat({LE32(0), LE16(uint16_t(payload.size())), LE16(uint16_t(chunk.size())), payload}));
        ++blocks;
    }
    return out;
}

// Writes 7-bit groups, most significant first, with the high bit set on all groups but the last.
// For example, 300 gives {0x82, 0x2C} and 0 gives {0x00}.
Bytes EncInt(uint64_t v) {
    Bytes out{uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

// Fixed 16-byte identifiers, written unchanged into the ITSF and ITSP headers.
const Bytes kGUID1{0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
const Bytes kGUID2{0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
const Bytes kITSPGUID{0x6A, 0x92, 0x02, 0x5D, 0x2E, 0x21, 0xD0, 0x11, 0x9D, 0xF9, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};

}  // namespace

// Low 32 bits first, then high.
Bytes LE64(uint64_t v) { return Concat({LE32(uint32_t(v)), LE32(uint32_t(v >> 32))}); }

Bytes RawDeflate(const Bytes& in) {
    z_stream z{};
    // Negative window bits give raw deflate with no zlib or gzip wrapper. A failed call is
    // reported through EXPECT and the test carries on.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus a margin lets one Z_FINISH call complete, so the stream is not written in
    // several calls.
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes MakeCab(const CabLayout& layout) {
    Bytes strings;
    if (layout.flags & kHasPrevious) Append(strings, Concat({CString(layout.previous), CString("disk 1")}));
    if (layout.flags & kHasNext) Append(strings, Concat({CString(layout.next), CString("disk 3")}));
    // Each folder's uncompressed stream, and where each file starts in it.
    std::vector<Bytes> streams(layout.folders.size());
    std::vector<uint32_t> fileOffsets;
    for (const CabFile& f : layout.files) {
        // Files continued from a previous cabinet are put into folder 0's stream.
        Bytes& s = streams[f.folder == kContinuedFromPrevious ? 0 : f.folder];
        fileOffsets.push_back(uint32_t(s.size()));
        Append(s, f.bytes);
    }
    // The fixed header is 36 bytes; each folder record is 8 bytes, and each file record is 16
    // bytes plus its name and NUL. For one folder and one file "a.txt" with no flags: folders at
    // 36, files at 44, data at 66.
    const size_t foldersAt = 36 + strings.size();
    const size_t filesAt = foldersAt + 8 * layout.folders.size();
    size_t dataAt = filesAt;
    for (const CabFile& f : layout.files) dataAt += 16 + f.name.size() + 1;
    Bytes folders, data;
    for (size_t i = 0; i < layout.folders.size(); ++i) {
        uint16_t blocks = 0;
        const Bytes b = FolderBlocks(streams[i], layout.folders[i], blocks);
        // Each folder stores the absolute offset of its first block, that is dataAt plus the bytes
        // of the folders before it.
        Append(folders, Concat({LE32(uint32_t(dataAt + data.size())), LE16(blocks), LE16(layout.folders[i])}));
        Append(data, b);
    }
    Bytes files;
    for (size_t i = 0; i < layout.files.size(); ++i) {
        const CabFile& f = layout.files[i];
        Append(files, Concat({LE32(uint32_t(f.bytes.size())), LE32(fileOffsets[i]), LE16(f.folder), LE16(0x5A21),
                              LE16(0x6000), LE16(0x20), CString(f.name)}));
    }
    const size_t total = dataAt + data.size();
    const Bytes header = Concat({Str("MSCF"), LE32(0), LE32(uint32_t(total)), LE32(0), LE32(uint32_t(filesAt)), LE32(0),
                                 Bytes{3, 1}, LE16(uint16_t(layout.folders.size())), LE16(uint16_t(layout.files.size())),
                                 LE16(layout.flags), LE16(0x1234), LE16(layout.flags & kHasPrevious ? 1 : 0)});
    return Concat({header, strings, folders, files, data});
}

// A self-extracting program: its code, then the archive at `at`, then more.
Bytes Executable(const Bytes& archive, size_t at, size_t after) {
    // The archive starts exactly at offset `at`, so `at` must be at least 2 to leave room for
    // "MZ".
    Bytes exe = Concat({Str("MZ"), FillerBytes(at - 2, 11)});
    Append(exe, archive);
    Append(exe, FillerBytes(after, 12));
    return exe;
}

// Version 3 compiled help with one listing chunk and its content section 0
// (uncompressed): ITSF header, header section 0, the ITSP directory header,
// the listing, the content.
Bytes MakeCHM(const std::vector<CHMEntry>& entries, const CHMOptions& o) {
    Bytes listing, content;
    for (const CHMEntry& e : entries) {
        // Only section-0 entries get content and a real offset; entries in other sections get
        // offset 0.
        const uint64_t offset = e.section == 0 ? content.size() : 0;
        if (e.section == 0) Append(content, e.bytes);
        Append(listing, Concat({EncInt(e.name.size()), Str(e.name), EncInt(e.section), EncInt(offset),
                                EncInt(e.declared ? e.declared : e.bytes.size())}));
    }
    // The listing must fit into one chunk after its 0x14-byte header and before the 2-byte entry
    // count at the end.
    EXPECT_LE(listing.size() + 0x14 + 2, o.chunkSize);
    Bytes chunks;
    for (uint32_t i = 0; i < o.listingChunks; ++i) {
        const Bytes entriesHere = i == 0 ? listing : Bytes{};
        // Only the first chunk holds entries, unless claimedEntries forces one count into every
        // chunk.
        const uint16_t count = o.claimedEntries ? o.claimedEntries : uint16_t(i == 0 ? entries.size() : 0);
        Bytes chunk = Concat({Str("PMGL"), LE32(uint32_t(o.chunkSize - 0x14 - entriesHere.size())), LE32(0),
                              LE32(0xFFFFFFFF), LE32(0xFFFFFFFF), entriesHere});
        // Pads to chunkSize - 2 so that, with the count added, every chunk is exactly chunkSize
        // bytes.
        chunk.resize(o.chunkSize - 2, 0);
        Append(chunk, LE16(count));
        Append(chunks, chunk);
    }
    // The ITSP header is 84 (0x54) bytes, so the directory is that header plus all chunks, and the
    // content follows it.
    const uint64_t directoryLength = 0x54 + chunks.size();
    const uint64_t contentAt = kITSPAt + directoryLength;
    const uint64_t total = contentAt + content.size();
    const Bytes itsf = Concat({Str("ITSF"), LE32(3), LE32(0x60), LE32(1), BE32(0x12345678), LE32(0x409), kGUID1, kGUID2,
                               LE64(kHS0At), LE64(0x18), LE64(kITSPAt), LE64(directoryLength), LE64(contentAt)});
    const Bytes hs0 = Concat({LE32(0x01FE), LE32(0), LE64(total), LE32(0), LE32(0)});
    const Bytes itsp = Concat({Str("ITSP"), LE32(1), LE32(0x54), LE32(10), LE32(o.chunkSize), LE32(2), LE32(1),
                               LE32(0xFFFFFFFF), LE32(0), LE32(o.listingChunks - 1), LE32(0xFFFFFFFF),
                               LE32(o.listingChunks), LE32(0x409), kITSPGUID, LE32(0x54), LE32(0xFFFFFFFF),
                               LE32(0xFFFFFFFF), LE32(0xFFFFFFFF)});
    // itsf comes to 96 bytes, hs0 to 24 and itsp to 84, so these checks pass only when the
    // constants equal those sums.
    EXPECT_EQ(itsf.size(), kHS0At);
    EXPECT_EQ(kHS0At + hs0.size(), kITSPAt);
    EXPECT_EQ(kITSPAt + itsp.size(), kChunksAt);
    return Concat({itsf, hs0, itsp, chunks, content});
}


Bytes GZip(const Bytes& data, const GZipOptions& o) {
    z_stream z{};
    // Window bits 31 (15 + 16) ask for a gzip wrapper with the header set below.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    gz_header h{};
    h.time = o.mtime;
    h.os = o.os;
    // A local copy gives deflate a NUL-terminated name that stays valid until the stream is
    // finished.
    std::string name = o.name;
    if (!name.empty()) h.name = reinterpret_cast<Bytef*>(name.data());
    deflateSetHeader(&z, &h);
    // The extra room covers the gzip header, its trailer and the file name.
    Bytes out(deflateBound(&z, data.size()) + 64 + name.size());
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes BZip2(const Bytes& data) {
    // On return, size holds the compressed length; the buffer is the input plus 1% plus 600 bytes.
    unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    Bytes out(size);
    // Block size 9, no verbosity and the default work factor.
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                             const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                             static_cast<unsigned>(data.size()), 9, 0, 0);
    out.resize(size);
    return out;
}

// Once the window is all zeros, deflate writes every further mebibyte of
// zeros as the same bytes, so they are repeated, not recomputed.
Bytes ZerosStream(uint64_t n, bool gzip) {
    constexpr size_t kStep = 1 << 20;
    const Bytes zeros(kStep, 0);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    auto flushed = [&](size_t len) {
        Bytes out(kStep);
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(len);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    Bytes body = flushed(size_t(std::min<uint64_t>(n, kStep)));
    uint64_t done = std::min<uint64_t>(n, kStep);
    // These two flushes only advance the compressor past its first mebibyte; their output is never
    // written. The body's decoded length rests on the first flush plus the copies appended below.
    const Bytes repeat = flushed(kStep), again = flushed(kStep);
    EXPECT_EQ(repeat, again);  // the steady state the shortcut relies on
    deflateEnd(&z);
    // For n of 3 MiB, the body is the first flush followed by two copies of repeat.
    for (; done + kStep <= n; done += kStep) Append(body, repeat);
    EXPECT_EQ(done, n) << "n must be a whole number of mebibytes";
    // An empty final block ends the deflate data that the sync flushes left open.
    Append(body, Bytes{0x03, 0x00});  // an empty final block
    // The check value of n zeros, by combining.
    const uLong crc = crc32(0, zeros.data(), kStep), adler = adler32(1, zeros.data(), kStep);
    uLong crcAll = crc32(0, nullptr, 0), adlerAll = adler32(0, nullptr, 0);
    for (uint64_t i = 0; i < n / kStep; ++i) {
        crcAll = crc32_combine(crcAll, crc, kStep);
        adlerAll = adler32_combine(adlerAll, adler, kStep);
    }
    if (gzip)
        return Concat({Bytes{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 2, 3}, body, LE32(uint32_t(crcAll)), LE32(uint32_t(n))});
    // The zlib form ends with a big-endian Adler-32.
    return Concat({Bytes{0x78, 0xDA}, body, BE32(uint32_t(adlerAll))});
}

Bytes MakeZip(const std::vector<ZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // With a block size of 0, the image is not padded out to a block boundary.
    archive_write_set_bytes_per_block(a, 0);
    // The whole archive must fit in this 16 MiB buffer; `used` receives its final length.
    std::vector<uint8_t> out(1 << 24);
    size_t used = 0;
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        // The compression method is set before each entry's header, so entries in one archive can
        // mix stored and deflated.
        if (e.deflated) archive_write_zip_set_compression_deflate(a);
        else archive_write_zip_set_compression_store(a);
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // A symbolic link entry has a target but no size, and no data is written for it.
        if (e.symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, "/etc/passwd");
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, int64_t(e.bytes.size()));
        }
        archive_entry_set_perm(entry, 0644);
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (!e.symlink) archive_write_data(a, e.bytes.data(), e.bytes.size());
        archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

}  // namespace siltra::test
