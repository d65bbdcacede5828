// Camera raw conversion: the raw file on disk demosaiced with LibRaw and
// encoded as JPEG (quality 90) or TIFF.
#include <libraw/libraw.h>

#include <memory>

#include "engine/paths.h"
#include "extractors/media/image_encode.h"
#include "extractors/media/raw_convert.h"
#include "extractors/media/still_images.h"

namespace siltra {

std::optional<std::vector<uint8_t>> CGConvertRawToJPEG(const std::string& path, const std::string& format) {
    // LibRaw's processor is large (hundreds of KiB): never on the stack.
    auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    // Damaged raw data is the rule in recovered files, not news for the terminal.
    raw->set_dataerror_handler([](void*, const char*, const int) {}, nullptr);
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
        raw->dcraw_process() != LIBRAW_SUCCESS)
        return std::nullopt;
    int err = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&err);
    if (!image) return std::nullopt;
    std::optional<std::vector<uint8_t>> out;
    if (image->type == LIBRAW_IMAGE_BITMAP && image->colors == 3 && image->bits == 8) {
        PixelImage pixels{image->width, image->height, 3,
                          std::vector<uint8_t>(image->data, image->data + image->data_size)};
        out = format == "tiff" ? EncodeTIFF({pixels}) : EncodeJPEG(pixels, 90);
    }
    LibRaw::dcraw_clear_mem(image);
    return out;
}

bool quarneRAW(ExtractorCall& c, std::string_view format) {
    auto converted = CGConvertRawToJPEG(c.from(), std::string(format));
    if (!converted) return false;
    c.emitMade(MakeBuffer(std::move(*converted)), format, DeletingPathExtension(LastPathComponent(c.originally())), 0);
    return true;
}

}  // namespace siltra
