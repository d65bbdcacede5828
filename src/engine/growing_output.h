// Bytes a decoder produces, up to a cap: kept in memory while small, moved
// to an unnamed file in the private temporary folder once they pass
// limits::kSpillToDiskAbove, and handed on as one Buffer either way (a
// vector, or a read-only mapping of that file). A stream of a gigabyte thus
// costs disk and page cache, not the process's memory.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/buffer.h"

namespace siltra {

class GrowingOutput {
public:
    explicit GrowingOutput(uint64_t cap);
    ~GrowingOutput();
    GrowingOutput(const GrowingOutput&) = delete;
    GrowingOutput& operator=(const GrowingOutput&) = delete;

    // Appends; false (and nothing appended) when the cap would be passed or
    // the spill file cannot be written.
    bool append(const uint8_t* bytes, size_t n);
    uint64_t size() const { return size_; }
    uint64_t cap() const { return cap_; }
    // Whether the last refused append was refused for the cap.
    bool overCap() const { return overCap_; }
    // The bytes so far as a buffer (null when a spill file cannot be mapped);
    // the output is empty afterwards.
    BufferPtr finish();

private:
    bool spill();

    uint64_t cap_;
    uint64_t size_ = 0;
    bool overCap_ = false;
    bool spillFailed_ = false;
    std::vector<uint8_t> memory_;
    int fd_ = -1;
};

// The bytes moved into an unnamed file in the private temporary folder and
// mapped from there; null when that cannot be done.
BufferPtr MoveToDisk(ByteView bytes);

}  // namespace siltra
