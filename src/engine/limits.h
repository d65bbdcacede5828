// Every size bound of the engine, in one place.
#pragma once

#include <cstdint>

namespace siltra::limits {

// Inputs below this are read whole; from here on they are memory-mapped.
inline constexpr uint64_t kWholeReadBelow = 2'000'001;
// An input of at most this many bytes that is all zero counts as empty.
inline constexpr uint64_t kEmptyCheckMax = 19'999'999;
// Buffers shorter than this are "tiny": no data extractor runs on them.
inline constexpr uint64_t kTinyBuffer = 32;
// Deferred streams are accepted while at most this many scanner calls run.
inline constexpr int kMaxRecursionLevel = 4;
// Found bytes queued before the sorter writes them out.
inline constexpr uint64_t kFlushQueuedBytes = 16'777'216;
// Progress is forced after this much scanned data.
inline constexpr uint64_t kForcedProgressBytes = 2'000'000;
// Folder expansion logs inputs above this size as big.
inline constexpr uint64_t kBigFile = 50'000'000;
// UniquePathName tries this many numbered names.
inline constexpr int kMaxUniqueSuffix = 9'999;
// A bitmap is cut at this length; a picture whose structure cannot be
// walked is guessed no longer than this.
inline constexpr uint64_t kMaxBitmapLength = 20'000'000;
// Index pages are written for this many images at most (exclusive).
inline constexpr size_t kMaxIndexImages = 20'000;

}  // namespace siltra::limits
