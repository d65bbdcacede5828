// The archive and compressed-stream readers, their signatures, and the
// helpers they share: measuring an archive inside a buffer, and the budget
// that bounds what one archive may unpack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffer.h"
#include "engine/extractor_call.h"
#include "engine/growing_output.h"
#include "engine/signatures.h"

struct archive;  // libarchive's reader

namespace siltra {

// ---- readers ----
// What they unpack is handed back to the scanner one level below the call's.

// zlib and bzip2 streams anywhere in a buffer. Inflated streams of no known
// kind are saved only on the explicit run, and never for inputs that are all
// compressed streams (Office Open XML, PDF, PNG).
int quarneDeflate(ExtractorCall& c);
// A buffer that is a gzip file, and gzip members anywhere inside others.
int quarneGZip(ExtractorCall& c);
// Zip archives, saved at their measured length and unpacked in memory.
int quarneZip(ExtractorCall& c);
// Cabinets and compiled help at the start of a buffer, or anywhere in a
// self-extracting program; their members are saved and handed back.
int quarneCAB(ExtractorCall& c);
int quarneCHM(ExtractorCall& c);
// RAR archives inside self-extracting programs, saved as found.
int quarneRAR(ExtractorCall& c);
// An installer cabinet ("ISc(") that is the whole buffer, unpacked.
int quarneInstallShieldCAB(ExtractorCall& c);

// ---- signatures ----
// Shared by the readers and the rows that list them for the signature pass.

// zlib headers: the 32 KiB window with each check byte that leaves the
// preset-dictionary bit clear (a stream with one cannot be decoded), and the
// usual headers of the 4 KiB and 16 KiB windows.
inline constexpr Signature kZlibFastest{.bytes = "\x78\x01"};
inline constexpr Signature kZlibFast{.bytes = "\x78\x5E"};
inline constexpr Signature kZlibDefault{.bytes = "\x78\x9C"};
inline constexpr Signature kZlibBest{.bytes = "\x78\xDA"};
inline constexpr Signature kZlib4K{.bytes = "\x48\x89"};
inline constexpr Signature kZlib16K{.bytes = "\x68\xDE"};
// bzip2 with 900 kB blocks, and the first block's magic.
inline constexpr Signature kBZip2{.bytes = "BZh91AY&SY"};
// A gzip member: deflate, and no reserved flag bit (the top two).
inline constexpr Signature kGZipMember{.bytes = std::string_view("\x1F\x8B\x08\x00", 4),
                                       .mask = std::string_view("\xFF\xFF\xFF\xC0", 4)};
// A zip local header whose version needed has a zero high byte.
inline constexpr Signature kZipLocalHeader{.bytes = std::string_view("PK\x03\x04\x00\x00", 6),
                                           .mask = std::string_view("\xFF\xFF\xFF\xFF\x00\xFF", 6)};
// The start shared by the RAR 4 and RAR 5 markers.
inline constexpr Signature kRARMarker{.bytes = "Rar!\x1A\x07"};
inline constexpr Signature kCabinet{.bytes = std::string_view("MSCF\0\0\0\0", 8)};
inline constexpr Signature kCompiledHelp{.bytes = std::string_view("ITSF\x03\0\0\0", 8)};

// ---- measuring ----

// a + b, or nothing when the sum would not fit: sizes read from archives are added with it.
inline std::optional<uint64_t> CheckedAdd(uint64_t a, uint64_t b) {
    if (b > UINT64_MAX - a) return std::nullopt;
    return a + b;
}

// The length of the zip archive whose first local header is at `start`: up
// to the end of the first end-of-central-directory record (Zip64 too) whose
// central directory points back to `start`; without one, up to the end of
// the last local entry that walks cleanly. Nothing when not even the first
// entry walks.
std::optional<uint64_t> MeasureZip(ByteView v, size_t start);
// The length of the RAR archive (version 4 or 5) whose marker is at `start`,
// to the end of its end-of-archive block; without one, to the end of the
// last block that walks cleanly. Nothing when the marker starts no archive.
std::optional<uint64_t> MeasureRAR(ByteView v, size_t start);
// The length a compiled-help header at `start` records, when it fits.
std::optional<uint64_t> MeasureCHM(ByteView v, size_t start);

// One file of an installer-creator directory.
struct InstallerCreatorEntry {
    uint32_t offset = 0, decompressedSize = 0, compressedSize = 0;
    std::string name;  // UTF-8, read from the ISO Latin 1 it is stored in
};
// The file entries of an installer-creator directory; nothing when the
// directory is malformed, an empty list when it holds none.
std::optional<std::vector<InstallerCreatorEntry>> ParseInstallerCreatorDir(ByteView data);

// ---- unpacking ----

// What one archive may unpack: a number of entries and a number of bytes
// (limits::DecompressedOutputCap of the length of the buffer it was found
// in, as for a single stream). The first refusal writes one line to the
// call's error log naming the archive.
// How reading one libarchive entry ended.
enum class EntryRead { Whole, Skipped, OverCap, Fatal, Stopped };

// Reads the data of `a`'s current entry into `out`. Blocks may leave holes
// (sparse entries); a hole is zeros. Blocks must move forward.
EntryRead ReadEntryData(::archive* a, GrowingOutput& out, const ExtractorCall& c);

class UnpackBudget {
public:
    UnpackBudget(ExtractorCall& c, std::string archiveName, uint64_t bufferLength);
    // Bytes one entry may still expand to.
    uint64_t entryCap() const { return bytesLeft_; }
    // Takes an entry of `bytes` from the budget; false (and logged) when it is spent.
    bool take(uint64_t bytes);
    // Counts one more entry; false (and logged) past the entry limit.
    bool nextEntry();
    // Logs that an entry expanded beyond what is left.
    void refuse(const std::string& what);
    bool exhausted() const { return exhausted_; }

private:
    ExtractorCall& c_;
    std::string archiveName_;
    uint64_t cap_;
    uint64_t bytesLeft_;
    uint64_t entries_ = 0;
    bool exhausted_ = false;
};

}  // namespace siltra
