// Every size bound of the engine, in one place.
#pragma once

#include <cstddef>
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

// Decompression. What one stream, archive entry or whole archive may expand
// to, from the length n of the buffer it was found in: 40 x n below 200 kB,
// 10 x n below 2 MB, 5 x n below 5 MB, else 2 x n; never more than the
// ceiling. A stream that would exceed it is abandoned.
inline constexpr uint64_t kMaxDecompressedOutput = 2ull << 30;
inline constexpr uint64_t DecompressedOutputCap(uint64_t n) {
    const uint64_t factor = n < 200'000 ? 40 : n < 2'000'000 ? 10 : n < 5'000'000 ? 5 : 2;
    return n > kMaxDecompressedOutput / factor ? kMaxDecompressedOutput : n * factor;
}
// Bytes the decoders of one extractor run may produce over all the
// candidates of a buffer, kept or thrown away: four caps, at least 256 MiB.
// Streams that end badly after long output cannot add up without end.
inline constexpr uint64_t DecodeWorkBudget(uint64_t n) {
    const uint64_t cap = DecompressedOutputCap(n);
    return cap > (64ull << 20) ? 4 * cap : 256ull << 20;
}
// Error-log lines one extractor run writes about one buffer before it only
// counts them.
inline constexpr int kMaxErrorLinesPerRun = 10;
// Decompressed bytes handed back for scanning per input file, all levels of
// nested containers together: a nested bomb ends here.
inline constexpr uint64_t kMaxUnpackedPerInput = 8ull << 30;
// Decompressed output above this moves from memory to an unnamed file in
// the private temporary folder, mapped for the scanner.
inline constexpr uint64_t kSpillToDiskAbove = 16ull << 20;
// Streams waiting to be scanned are kept in memory up to this much in all;
// further ones wait in unnamed files in the private temporary folder.
inline constexpr uint64_t kMaxQueuedInMemory = 256ull << 20;
// A zlib or bzip2 stream must give more than this to count.
inline constexpr uint64_t kMinInflatedStream = 250;
// A gzip member whose end cannot be found is saved at most this long.
inline constexpr uint64_t kMaxOpenGZipMember = 60'000'000;
// Zip archives longer than this are saved but not unpacked.
inline constexpr uint64_t kMaxUnpackedZip = 249'999'999;
// Entries unpacked from one archive at most; the rest are reported skipped.
inline constexpr uint64_t kMaxArchiveEntries = 100'000;
// Compiled help is looked for inside executables below this length.
inline constexpr uint64_t kMaxCHMExecutable = 9'999'999;

// Base64 blocks: a MIME header's blank line is looked for this far after its
// encoding marker (headers are short; a marker without one costs no more),
// and one block decodes to at most this much.
inline constexpr uint64_t kBase64HeaderSpan = 4096;
inline constexpr uint64_t kMaxBase64Decoded = 1ull << 30;
// Distinct web addresses kept from one buffer: a file of nothing but
// addresses cannot grow the job's list without end.
inline constexpr size_t kMaxAddressesPerBuffer = 100'000;

}  // namespace siltra::limits
