// Helpers the archive readers share: measuring an archive inside a buffer,
// and the budget that bounds what one archive may unpack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/buffer.h"
#include "engine/quarner_progress.h"

namespace siltra {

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

// The error-log lines of one extractor run over one buffer: the first few
// are written, then a last one says that more were left out, so a buffer of
// a thousand broken archives does not bury the log.
class ErrorLines {
public:
    ErrorLines(QuarnerProgress& controller, std::string bufferName)
        : controller_(controller), bufferName_(std::move(bufferName)) {}
    void write(const std::string& line);

private:
    QuarnerProgress& controller_;
    std::string bufferName_;
    int written_ = 0;
};

// What one archive may unpack: a number of entries and a number of bytes
// (limits::DecompressedOutputCap of the length of the buffer it was found
// in, as for a single stream). The first refusal writes one line to the
// error log naming the archive.
class UnpackBudget {
public:
    UnpackBudget(ErrorLines& lines, std::string archiveName, uint64_t bufferLength);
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
    ErrorLines& lines_;
    std::string archiveName_;
    uint64_t cap_;
    uint64_t bytesLeft_;
    uint64_t entries_ = 0;
    bool exhausted_ = false;
};

}  // namespace siltra
