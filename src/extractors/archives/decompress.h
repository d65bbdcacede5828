// One compressed stream from an offset of a buffer: zlib, raw deflate, a gzip
// member or bzip2. Output is capped (limits::DecompressedOutputCap) and may
// live on disk once large (GrowingOutput); the count of compressed bytes read
// tells the callers where the stream ends.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/buffer.h"

namespace siltra {

enum class DecompressStatus {
    Complete,   // the stream's end was reached (and its checksum held)
    Truncated,  // the buffer ended first; `data` holds what came out
    Corrupt,    // not a stream of this kind, or damaged
    OverCap,    // it would expand beyond the cap
    Stopped,    // a stop was requested
};

struct Decompressed {
    DecompressStatus status = DecompressStatus::Corrupt;
    BufferPtr data;         // the output (Complete and Truncated only)
    uint64_t consumed = 0;  // compressed bytes read (Complete: the stream's whole length)
    uint64_t produced = 0;  // bytes decoded, whether kept or not: the work it took
    bool complete() const { return status == DecompressStatus::Complete; }
};

enum class DeflateWrapper { Zlib, GZip, Raw };

// Polled between steps of long decompressions; may be empty.
using StopPoll = std::function<bool()>;

Decompressed InflateAt(ByteView data, size_t offset, DeflateWrapper wrapper, uint64_t cap, const StopPoll& stop = {});
Decompressed DecompressBZ2At(ByteView data, size_t offset, uint64_t cap, const StopPoll& stop = {});

// The complete zlib (or bzip2) stream at `offset`, capped by the whole
// buffer's length; null unless the stream ended and gave at least one byte.
// `consumed` gets the stream's compressed length.
BufferPtr Inflate(ByteView data, size_t offset, uint64_t& consumed);
BufferPtr DecompressBZ2(ByteView data, size_t offset, uint64_t& consumed);

// Cheap tests of a candidate's first bytes, made before a decoder is set up:
// a zlib header without a preset dictionary whose first deflate block header
// is possible, and a bzip2 stream header.
bool PlausibleZlibStart(ByteView data, size_t offset);
bool PlausibleDeflateStart(ByteView data, size_t offset);
bool IsBZip2Start(ByteView data, size_t offset);

}  // namespace siltra
