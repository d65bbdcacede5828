// Photo thumbnail caches: headerless pixel records whose layout the file name
// and the record size give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace siltra {

enum class ThumbPixels { RGB565, RGB555, BGRx, YUV420, UYVY };

struct ThumbLayout {
    uint32_t width = 0, height = 0;
    uint64_t offset = 0;
    ThumbPixels pixels = ThumbPixels::RGB565;
    bool bigEndian = false;
    bool fiveBitGreen = false;
    bool upscale = false;
    bool noiseReduction = false;
};

// The layout of a record of `recordSize` bytes from a file named `name`
// (its last path component); none when it is not a known picture.
std::optional<ThumbLayout> LookupThumbLayout(uint64_t recordSize, const std::string& name);

struct ContactSheetLayout {
    uint32_t tile = 64;
    uint64_t thumbnails = 0, columns = 0, sheetHeight = 0, rowsPerSheet = 0, sheets = 0;
};
// How the thumbnails of a Thumb32/Thumb64 file of `size` bytes are laid out
// on sheets for a screen of the given size.
ContactSheetLayout LayOutContactSheets(const std::string& name, uint64_t size, uint32_t screenWidth,
                                       uint32_t screenHeight);

}  // namespace siltra
