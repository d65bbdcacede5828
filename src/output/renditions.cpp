#include "output/renditions.h"

#include <libraw/libraw.h>
#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "engine/byte_view.h"
#include "engine/diagnostics.h"
#include "engine/file_ops.h"
#include "engine/format_table.h"
#include "engine/paths.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, Unref>;
using Source = std::unique_ptr<VipsSource, Unref>;
using PNG = std::optional<std::vector<uint8_t>>;

// Runs a libvips operation that makes one image; null when it fails.
template <typename Operation>
Image Make(Operation&& operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0) {
        vips_error_clear();
        if (out) g_object_unref(out);
        return nullptr;
    }
    return Image(out);
}

// Pixels are computed here, so a damaged file fails here.
PNG EncodePNG(Image image) {
    if (!image) return std::nullopt;
    const VipsInterpretation type = vips_image_get_interpretation(image.get());
    if (type != VIPS_INTERPRETATION_sRGB && type != VIPS_INTERPRETATION_B_W &&
        vips_colourspace_issupported(image.get()))
        image = Make([&](VipsImage** out) { return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr); });
    if (image && image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT)
        image = Make([&](VipsImage** out) { return vips_cast_uchar(image.get(), out, nullptr); });
    void* bytes = nullptr;
    size_t size = 0;
    if (!image || vips_pngsave_buffer(image.get(), &bytes, &size, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::vector<uint8_t> png(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    g_free(bytes);
    return png;
}

// The fitting box clamped to the image, so nothing is enlarged. libvips'
// own "down only" size mode is not used: at 1:1 it reads a JPEG 2000 file's
// half-size resolution level (libvips 8.14).
struct Box {
    int width, height;
};
Box BoxWithin(const VipsImage* image, int maxWidth, int maxHeight) {
    return {std::min(maxWidth, vips_image_get_width(image)), std::min(maxHeight, vips_image_get_height(image))};
}

// Renditions of larger pictures (declared sizes of found files can be
// anything) are not made: the page shows a box for them.
constexpr int64_t kMaxRenditionPixels = 250'000'000;
// Half-size raw decodes take hundreds of megabytes each: two at a time.
std::counting_semaphore<2> rawDecodes(2);
constexpr unsigned kMaxRawMemoryMB = 1024;

// A file opened through a source, so brackets in a found file's name are not
// taken for load options, with the loader libvips would use; null when no
// loader takes it or the one that does is a delegate such as ImageMagick that
// a libvips module may bring, which found files must never reach.
struct Opened {
    Source source;
    std::string loader;
};
std::optional<Opened> OpenForLoading(const std::string& path) {
    Source source(vips_source_new_from_file(path.c_str()));
    const char* loader = source ? vips_foreign_find_load_source(source.get()) : nullptr;
    if (!loader || StartsWith(loader, "VipsForeignLoadMagick")) {
        vips_error_clear();
        return std::nullopt;
    }
    return Opened{std::move(source), loader};
}

// TIFF and JPEG 2000 only: the types a browser cannot show that libvips reads.
PNG VipsRendition(const std::string& path, int64_t maxWidth, int64_t maxHeight) {
    const auto opened = OpenForLoading(path);
    if (!opened || !(StartsWith(opened->loader, "VipsForeignLoadTiff") || StartsWith(opened->loader, "VipsForeignLoadJp2k")))
        return std::nullopt;
    const Source& source = opened->source;
    const Image header(vips_image_new_from_source(source.get(), "", nullptr));
    if (!header) {
        vips_error_clear();
        return std::nullopt;
    }
    if (int64_t{vips_image_get_width(header.get())} * vips_image_get_height(header.get()) > kMaxRenditionPixels)
        return std::nullopt;
    const Box box = BoxWithin(header.get(), static_cast<int>(maxWidth), static_cast<int>(maxHeight));
    // Not rotated: the page measured the image as stored.
    return EncodePNG(Make([&](VipsImage** out) {
        return vips_thumbnail_source(source.get(), out, box.width, "height", box.height, "no_rotate", TRUE, nullptr);
    }));
}

std::unique_ptr<LibRaw> OpenRaw(const std::string& path) {
    // LibRaw's processor is large (hundreds of KiB): never on the stack.
    auto raw = std::make_unique<LibRaw>();
    // Damaged raw data is the rule in recovered files, not news for the terminal.
    raw->set_dataerror_handler([](void*, const char*, const int) {}, nullptr);
    raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMB;
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return nullptr;
    return raw;
}

using RawMemory = std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)>;

// An 8-bit bitmap from LibRaw, fitted. The result borrows the bitmap's
// pixels, so it is encoded before they are freed.
Image FittedBitmap(const libraw_processed_image_t& bitmap, int width, int height) {
    if (bitmap.type != LIBRAW_IMAGE_BITMAP || bitmap.bits != 8 || (bitmap.colors != 1 && bitmap.colors != 3) ||
        size_t(bitmap.width) * bitmap.height * bitmap.colors > bitmap.data_size)
        return nullptr;
    const Image pixels(vips_image_new_from_memory(bitmap.data, bitmap.data_size, bitmap.width, bitmap.height,
                                                  bitmap.colors, VIPS_FORMAT_UCHAR));
    if (!pixels) {
        vips_error_clear();
        return nullptr;
    }
    const Box box = BoxWithin(pixels.get(), width, height);
    return Make([&](VipsImage** out) { return vips_thumbnail_image(pixels.get(), out, box.width, "height", box.height, nullptr); });
}

PNG RawRendition(const std::string& path, int64_t maxWidth, int64_t maxHeight) {
    const int w = static_cast<int>(maxWidth), h = static_cast<int>(maxHeight);
    if (auto raw = OpenRaw(path); raw && raw->unpack_thumb() == LIBRAW_SUCCESS) {
        int error = 0;
        const RawMemory preview(raw->dcraw_make_mem_thumb(&error), &LibRaw::dcraw_clear_mem);
        // A preview is stored unturned while the page measured the picture
        // upright: fit the turned box, then turn the result.
        const int flip = raw->imgdata.sizes.flip;
        const bool quarterTurn = flip == 5 || flip == 6;
        const int fitW = quarterTurn ? h : w, fitH = quarterTurn ? w : h;
        Image fitted;
        if (preview && preview->type == LIBRAW_IMAGE_JPEG) {
            if (const Image header(vips_image_new_from_buffer(preview->data, preview->data_size, "", nullptr)); header) {
                const Box box = BoxWithin(header.get(), fitW, fitH);
                fitted = Make([&](VipsImage** out) {
                    return vips_thumbnail_buffer(preview->data, preview->data_size, out, box.width, "height", box.height,
                                                 "no_rotate", TRUE, nullptr);
                });
            } else {
                vips_error_clear();
            }
        } else if (preview) {
            fitted = FittedBitmap(*preview, fitW, fitH);
        }
        if (fitted && (flip == 3 || quarterTurn)) {
            const VipsAngle angle = flip == 3 ? VIPS_ANGLE_D180 : flip == 5 ? VIPS_ANGLE_D270 : VIPS_ANGLE_D90;
            fitted = Make([&](VipsImage** out) { return vips_rot(fitted.get(), out, angle, nullptr); });
        }
        if (PNG png = EncodePNG(std::move(fitted))) return png;
    }

    // No usable preview: demosaic at half size, which LibRaw turns upright itself.
    rawDecodes.acquire();
    struct Release {
        ~Release() { rawDecodes.release(); }
    } release;
    auto raw = OpenRaw(path);
    if (!raw) return std::nullopt;
    if (int64_t{raw->imgdata.sizes.raw_width} * raw->imgdata.sizes.raw_height > kMaxRenditionPixels) return std::nullopt;
    raw->imgdata.params.half_size = 1;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    const RawMemory picture(raw->dcraw_make_mem_image(&error), &LibRaw::dcraw_clear_mem);
    return picture ? EncodePNG(FittedBitmap(*picture, w, h)) : std::nullopt;
}

std::once_flag vipsOnce;

}  // namespace

void StartVips() {
    std::call_once(vipsOnce, [] {
        if (VIPS_INIT("siltra") != 0) DebugLog("libvips could not start");
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

bool BrowserShowsImageType(std::string_view e) {
    for (std::string_view shown : {"jpg", "jpeg", "png", "gif", "bmp", "webp", "ico", "svg"})
        if (e == shown) return true;
    return false;
}

std::optional<std::pair<int64_t, int64_t>> ImagePixelSize(const std::string& path) {
    StartVips();
    const auto opened = OpenForLoading(path);
    if (!opened) return std::nullopt;
    // Only the header is read: the pixels are never decoded here.
    const Image image(vips_image_new_from_source(opened->source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    return std::pair<int64_t, int64_t>{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
}

std::optional<std::pair<int64_t, int64_t>> RawPixelSize(const std::string& path) {
    auto raw = OpenRaw(path);
    if (!raw || raw->adjust_sizes_info_only() != LIBRAW_SUCCESS) return std::nullopt;
    const auto& sizes = raw->imgdata.sizes;
    if (sizes.iwidth == 0 || sizes.iheight == 0) return std::nullopt;
    return std::pair<int64_t, int64_t>{sizes.iwidth, sizes.iheight};
}

bool WriteRendition(const std::string& path, int64_t maxWidth, int64_t maxHeight, const std::string& to) {
    if (maxWidth <= 0 || maxHeight <= 0) return false;
    StartVips();
    const PNG png = IsCameraRawType(LowerExtension(path)) ? RawRendition(path, maxWidth, maxHeight)
                                                         : VipsRendition(path, maxWidth, maxHeight);
    if (!png) return false;
    std::string error;
    if (WriteFileAtomically(to, ByteView(png->data(), png->size()), &error)) return true;
    DebugLog("rendition not written: " + error);
    return false;
}

}  // namespace siltra
