// Archives built by hand or by the real encoders the tests link: cabinets,
// compiled help, zips, gzip and bzip2 streams, and streams of zeros of any
// length made in a moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace siltra::test {

// ---- Cabinets ----
constexpr uint16_t kStored = 0, kMSZip = 1;
constexpr uint16_t kContinuedFromPrevious = 0xFFFD;
constexpr uint16_t kHasPrevious = 0x0001, kHasNext = 0x0002;
constexpr size_t kCabBlock = 32768;

struct CabFile {
    std::string name;
    Bytes bytes;
    uint16_t folder = 0;  // or kContinuedFromPrevious: its bytes lie in folder 0
};

struct CabLayout {
    std::vector<uint16_t> folders{kStored};  // the compression of each folder
    std::vector<CabFile> files;
    uint16_t flags = 0;
    std::string previous = "/etc/passwd", next = "/etc/shadow";  // written when the flags say so
};

Bytes MakeCab(const CabLayout& layout);
// A self-extracting program: its code, then the archive at `at`, then more.
Bytes Executable(const Bytes& archive, size_t at = 0x8000, size_t after = 700);

// ---- Compiled help ----
constexpr size_t kHS0At = 0x60, kITSPAt = 0x78, kChunksAt = 0xCC;

struct CHMEntry {
    std::string name;
    Bytes bytes;
    uint32_t section = 0;      // 1: the compressed section (none is written here)
    uint64_t declared = 0;     // the length listed, when not the bytes' own
};

struct CHMOptions {
    uint32_t chunkSize = 4096;
    uint32_t listingChunks = 1;  // listing chunks after the first are empty
    uint16_t claimedEntries = 0;  // entry count every chunk claims (0: the real one)
};

// Version 3 compiled help with one listing chunk and its content section 0
// (uncompressed): ITSF header, header section 0, the ITSP directory header,
// the listing, the content.
Bytes MakeCHM(const std::vector<CHMEntry>& entries, const CHMOptions& o = {});

// ---- Streams and zips ----
Bytes LE64(uint64_t v);
Bytes RawDeflate(const Bytes& in);
struct GZipOptions {
    uint32_t mtime = 0;
    int os = 3;
    std::string name;  // FNAME, when not empty
};
Bytes GZip(const Bytes& data, const GZipOptions& options = {});
Bytes BZip2(const Bytes& data);
// A zlib (or gzip) stream of `n` zero bytes, n a whole number of mebibytes.
Bytes ZerosStream(uint64_t n, bool gzip = false);

struct ZipEntry {
    std::string name;
    Bytes bytes;
    bool deflated = true;
    bool symlink = false;  // a symbolic link to /etc/passwd
};
// A zip written by libarchive, entry by entry.
Bytes MakeZip(const std::vector<ZipEntry>& entries);

}  // namespace siltra::test
