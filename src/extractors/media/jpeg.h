// JPEG helpers shared with other extractors and the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

using Bytes = std::vector<uint8_t>;

// The first APP1 Exif segment (marker and length included) within `limit` bytes.
std::optional<Bytes> RawEXIFFromData(ByteView data, size_t limit);
// The first APP2 segment (marker and length included).
std::optional<Bytes> GetICCMarkerFromJPEGData(ByteView data);
// `jpeg` with the Exif segment (and the ICC segment when given) inserted after
// its SOI; none when jpeg already carries Exif or the inputs are too short.
std::optional<Bytes> SetEXIFInJPEG(ByteView jpeg, std::optional<ByteView> exif, std::optional<ByteView> icc);
// `jpeg` carrying the metadata and colour profile of the image file at
// `path`; the given JPEG unchanged when the file's metadata cannot be read.
Bytes TransferMetaInfo(const std::string& path, ByteView jpeg);

}  // namespace siltra
