// Encoding decoded pixels: JPEG with libjpeg, TIFF (one or several images)
// with libtiff, both into memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace siltra {

struct PixelImage {
    uint32_t width = 0, height = 0;
    int channels = 3;              // 3: RGB, 4: RGBA (straight alpha)
    std::vector<uint8_t> pixels;   // rows top to bottom, 8 bits a sample
};

std::optional<std::vector<uint8_t>> EncodeJPEG(const PixelImage& image, int quality);
// Every image becomes one page (directory) of the TIFF, LZW-compressed.
std::optional<std::vector<uint8_t>> EncodeTIFF(const std::vector<PixelImage>& pages);

}  // namespace siltra
