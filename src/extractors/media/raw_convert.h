// Converting a camera raw file on disk into a JPEG or TIFF image.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace siltra {

// The raw file at `path` demosaiced and encoded as "jpg" (quality 90) or
// "tiff"; none when the file cannot be read or converted.
std::optional<std::vector<uint8_t>> CGConvertRawToJPEG(const std::string& path, const std::string& format);

}  // namespace siltra
