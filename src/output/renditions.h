// Small PNG renditions of found images that browsers cannot show (TIFF,
// JPEG 2000, camera raw), for the index pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace siltra {

// Starts libvips once for the process, with its cache off.
void StartVips();

// True for the image types Chromium and Firefox display themselves.
bool BrowserShowsImageType(std::string_view lowerExtension);

// Width and height of an image from its header, read by libvips (never
// through a delegate such as ImageMagick); none when no loader reads it.
std::optional<std::pair<int64_t, int64_t>> ImagePixelSize(const std::string& path);

// Width and height of a camera raw picture as it is shown upright (pixel
// aspect, Fuji rotation and camera orientation applied), read from its
// header without decoding; none when LibRaw cannot open the file.
std::optional<std::pair<int64_t, int64_t>> RawPixelSize(const std::string& path);

// A PNG of the image at `path` fitted inside maxWidth x maxHeight and never
// larger than the image, written to `to`. TIFF and JPEG 2000 are read by
// libvips, raw files by LibRaw (the embedded preview when there is one, else
// a half-size decode). False when none of them decodes the file.
bool WriteRendition(const std::string& path, int64_t maxWidth, int64_t maxHeight, const std::string& to);

}  // namespace siltra
