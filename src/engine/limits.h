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
// A buffer longer than this is searched in windows of this size: one pass
// over a window finds every signature, its extractors run, and its pages are
// given back, so a disk image costs no more memory than a window.
inline constexpr uint64_t kScanWindow = 64ull << 20;
// Buffers from this length on are searched through one signature pass;
// shorter ones are searched directly, where the pass would cost more.
inline constexpr uint64_t kIndexedFrom = 256ull << 10;
// Passes of buffers shorter than this run on the scanning thread, even those
// that may run beside the others: handing them over costs more.
inline constexpr uint64_t kQueuedFrom = 256ull << 10;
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
// Installer receipts. A listed path longer than this names no file (the
// longest path the system opens); one receipt lists at most this many paths
// (the largest installers list a few hundred thousand) and this many bytes
// of them; at most this many of its installed files are scanned.
inline constexpr size_t kMaxReceiptPath = 4'096;
inline constexpr size_t kMaxReceiptPaths = 2'000'000;
inline constexpr uint64_t kMaxReceiptListing = 256ull << 20;
inline constexpr size_t kMaxInstalledFiles = 100'000;
// Compiled help is looked for inside executables below this length.
inline constexpr uint64_t kMaxCHMExecutable = 9'999'999;
// Raw sample files up to this length are turned into guessed AIFF sounds.
inline constexpr uint64_t kMaxRawSoundFile = 4'999'999;
// A resource fork is read as sound samples only when longer than this.
inline constexpr uint64_t kMinSoundResource = 512;
// A WebP picture is converted to HEIF only up to this many pixels: the
// decoded pixels and the encoder's work grow with it.
inline constexpr uint64_t kMaxConvertedWebPPixels = 25'000'000;

// An SWF without End tag is taken when its tags fill its declared length;
// the walk that checks it reads at most this many tags, so stacked fake
// headers cannot make the search slow.
inline constexpr int kMaxSWFTagsWalked = 1'024;
// PDF reader. Nesting of arrays, dictionaries and reference resolutions
// while parsing, and of the deep copy: a crafted file cannot exhaust the
// stack of a worker thread.
inline constexpr int kMaxPDFNesting = 256;
// References followed in a row to reach a value (a chain that loops ends).
inline constexpr int kMaxPDFReferenceChain = 32;
// Objects one PDF document may hold (table entries and parsed values
// together, about 120 bytes each): a file of brackets cannot exhaust memory.
inline constexpr size_t kMaxPDFObjects = 4'000'000;
// Bytes the scanner may pass over while parsing one document's objects, as
// a multiple of its length plus a constant: table entries that point into
// one long run or unterminated string cannot make the parse quadratic.
inline constexpr uint64_t kPDFScanWorkFactor = 16;
inline constexpr uint64_t kPDFScanWorkExtra = 64ull << 20;
// Images saved at once from one PDF document.
inline constexpr int kMaxPDFImageSavers = 8;
// An image is rendered to a TIFF copy only up to this many pixels (RGBA in
// memory, up to eight at once); a larger one keeps its PDF copy only.
inline constexpr uint64_t kMaxPDFTiffPixels = 25'000'000;
// PDF: buffers shorter than this hold no document worth a search, and
// documents shorter than this are too small to be real ones.
inline constexpr uint64_t kMinPDFBuffer = 101;
inline constexpr uint64_t kMinPDFLength = 257;
// A PostScript conversion that takes longer than this is taken to be a
// program that never ends, and is killed.
inline constexpr int kPostScriptTimeoutSeconds = 120;
// A document conversion (antiword, catdoc, LibreOffice) is killed after this.
inline constexpr int kConversionTimeoutSeconds = 120;
// Storage paths of compound-file streams stop growing here: a directory
// nested thousands deep must not cost the square of its size in memory.
inline constexpr size_t kMaxStreamPathLength = 512;

// Text-encoded payloads.
// UTF-16 detection looks at inputs of this many bytes only: shorter ones say
// too little, longer ones are documents better left to the text salvage.
inline constexpr uint64_t kMinUTF16Text = 101;
inline constexpr uint64_t kMaxUTF16Text = 63'999;
// Buffers shorter than this hold no hexadecimal dump worth decoding.
inline constexpr uint64_t kMinHexBuffer = 101;
// A run of hexadecimal text must be longer than this to be decoded.
inline constexpr uint64_t kMinHexRun = 257;
// Decoded hexadecimal of fewer bytes is too small to type or keep.
inline constexpr uint64_t kMinHexDecoded = 256;
// Untyped decoded hexadecimal above this is scanned for files; below, saved as it is.
inline constexpr uint64_t kHexToScannerAbove = 1024;

// Base64 blocks: a MIME header's blank line is looked for this far after its
// encoding marker (headers are short; a marker without one costs no more),
// and one block decodes to at most this much.
inline constexpr uint64_t kBase64HeaderSpan = 4096;
inline constexpr uint64_t kMaxBase64Decoded = 1ull << 30;
// Distinct web addresses kept from one buffer: a file of nothing but
// addresses cannot grow the job's list without end.
inline constexpr size_t kMaxAddressesPerBuffer = 100'000;
// Addresses longer than this are no web addresses a list could use; the
// bound also keeps a chain of relative <base> tags from growing each one.
inline constexpr size_t kMaxAddressLength = 8'192;

}  // namespace siltra::limits
