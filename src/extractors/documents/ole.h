// OLE compound files: the sector file system of older Office documents,
// mail items and many others. Two readers share the code here: one that
// finds compound files anywhere in a buffer and rebuilds their sector chains
// for the signature scanner (quarnePOIFS), and one that reads a compound
// file at offset 0 stream by stream (OLEUnwrapper, quarneOffice).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffer.h"
#include "engine/extractor_call.h"

namespace siltra {

inline constexpr std::string_view kOLESignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// Where quarnePOIFS looks: a row that runs it lists this among its signatures.
inline constexpr Signature kCompoundFileSignature{.bytes = kOLESignature};

// Compound files anywhere in the call's buffer: each one's sector chains
// rebuilt into one stream (and a copy without the record headers that cut
// spreadsheet drawings apart) handed back two levels below the buffer's;
// one that starts after offset 0 is also saved whole. Returns the files saved.
int quarnePOIFS(ExtractorCall& c);
// A compound file read stream by stream: every stream handed back at level 0.
// Returns 0 (what the streams hold is found later).
int quarneOffice(ExtractorCall& c);

// One stream of a compound file.
struct OLEStream {
    // Storages from the root down to the stream, each a safe file-name
    // component, joined by "/" ("ObjectPool/_1234/Pictures"); streams that
    // share a name are told apart by it. The root's mini stream is "Root Entry".
    std::string path;
    std::string name;      // the stream's own name, a safe file-name component
    bool rootEntry = false;  // the mini stream that holds every small stream
    BufferPtr bytes;
};

class OLEUnwrapper {
public:
    // The streams of the compound file that starts `data`, in directory
    // order; none when the data is shorter than 512 bytes or does not start
    // with the signature. Small streams are read through the mini table
    // from the root's mini stream. No sector is read into two streams, so
    // what is returned is never more than the data (plus the mini stream
    // once more).
    std::optional<std::vector<OLEStream>> unwrap(ByteView data);
};

// The largest stream named `name` (any storage), or null.
const OLEStream* LargestStreamNamed(const std::vector<OLEStream>& streams, std::string_view name);

// The data with the 4-byte headers of drawing-group (0xEB) and continuation
// (0x3C) records removed, so a picture that they cut into pieces becomes
// contiguous; `removed` gets the number of headers taken out.
std::vector<uint8_t> CreateDataStripContinuationMarkers(ByteView data, size_t& removed);

// The length of the compound file whose header starts `data`, as its
// allocation table implies it: the header's sector and every sector up to
// the highest one in use (FAT and extension sectors counted), clipped to the
// data. None when the header is not one of 512-byte sectors.
std::optional<uint64_t> CompoundFileExtent(ByteView data);

}  // namespace siltra
