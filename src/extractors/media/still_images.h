// Helpers of the still-image extractors that other code and the tests use.
#pragma once

#include <optional>
#include <vector>

#include "engine/byte_view.h"
#include "engine/extractor_call.h"

namespace siltra {

// PNG, GIF and BMP images, each found by its signature and measured by its
// chunks, blocks or header.
int quarnePNG(ExtractorCall& c);
int quarneGIF(ExtractorCall& c);
int quarneBMP(ExtractorCall& c);

// Turns a CgBI PNG (the variant phone applications ship: raw deflate data,
// BGR byte order, premultiplied alpha) into a standard PNG; none when the
// bytes do not decode.
std::optional<std::vector<uint8_t>> DecodeIPhonePNG(ByteView cgbi);
// Every icon of an .icns family decoded and written as one multi-image TIFF.
std::optional<std::vector<uint8_t>> IconFamilyToTIFF(ByteView icns);

}  // namespace siltra
