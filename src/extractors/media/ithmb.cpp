// Photo thumbnail caches: .ithmb records of raw pixels turned into TIFFs (and
// enlarged JPEG copies for the larger formats), and Thumb32/Thumb64 tile files
// turned into contact sheets.
#include "extractors/media/ithmb.h"

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/buffer.h"
#include "engine/diagnostics.h"
#include "engine/format_table.h"
#include "engine/paths.h"
#include "extractors/media/image_encode.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {

// Each field is 240 lines of 1,440 bytes. The 4:2:0 Y plane, 720 × 480 one-byte samples, is the
// same size.
constexpr uint64_t kFieldBytes = 345'600;   // one UYVY field, and the YUV 4:2:0 Y plane
// In 4:2:0 records, U follows the Y plane and V follows the 360 × 240 U plane (345,600 + 86,400).
constexpr uint64_t kUPlane = 345'600, kVPlane = 432'000;
// Bytes before the first tile of a Thumb32/Thumb64 file.
constexpr size_t kSheetHeader = 4096;
// A sheet taller than this is cut down to the screen height.
constexpr uint64_t kMaxSheetHeight = 10'240;

// True when name starts with any of the prefixes; an empty list gives false.
bool HasPrefix(const std::string& name, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (StartsWith(name, p)) return true;
    return false;
}

// v from -256 to 509: the gamma curve of the YUV formats.
const std::array<uint8_t, 766>& Gamma() {
    // Built once. v ≤ 0 maps to 0, v above 255 maps to 255, and values in between map to 255 ×
    // (v/255)^(11/9) rounded down, so v = 128 gives 109. The table is indexed by v + 256 so that
    // negative values fit.
    static const auto table = [] {
        std::array<uint8_t, 766> t{};
        for (int v = -256; v <= 509; ++v) {
            uint8_t g = 255;
            if (v <= 0) g = 0;
            else if (v <= 255) g = static_cast<uint8_t>(std::floor(255.0 * std::pow(v / 255.0, 11.0 / 9.0)));
            t[static_cast<size_t>(v + 256)] = g;
        }
        return t;
    }();
    return table;
}
// Clamping comes first, so any int is a valid index.
uint8_t G(int v) { return Gamma()[static_cast<size_t>(std::clamp(v, -256, 509) + 256)]; }

// An RGB picture under conversion. rowUsed and columnUsed record which rows and columns hold at
// least one non-empty pixel, for TrimBorder.
struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> rgb;
    std::vector<bool> rowUsed, columnUsed;
    // Flags are only ever set, never cleared, so a single non-empty pixel marks its row and column
    // for good.
    void mark(uint32_t x, uint32_t y, bool empty) {
        if (!empty) rowUsed[y] = columnUsed[x] = true;
    }
    // Each channel is clamped to 0–255 because the YUV arithmetic can overshoot.
    void set(uint32_t x, uint32_t y, int r, int g, int b) {
        uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
        p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
};

// Converts the record's pixels, starting at the layout's offset, into packed RGB, and marks which
// rows and columns are not empty. Each format has its own threshold for what counts as empty.
Picture Convert(ByteView record, const ThumbLayout& l) {
    Picture pic{l.width, l.height, std::vector<uint8_t>(size_t{l.width} * l.height * 3), std::vector<bool>(l.height),
                std::vector<bool>(l.width)};
    const ByteView px = record.from(l.offset);
    switch (l.pixels) {
        case ThumbPixels::RGB565:
        case ThumbPixels::RGB555:
            for (uint32_t y = 0; y < l.height; ++y)
                for (uint32_t x = 0; x < l.width; ++x) {
                    // Two bytes a pixel, with rows packed and no padding.
                    const size_t at = (size_t{y} * l.width + x) * 2;
                    const unsigned p = (l.bigEndian ? px.u16be(at) : px.u16le(at)).value_or(0);
                    int r, g, b;
                    if (l.pixels == ThumbPixels::RGB565) {
                        // Each field moves to the top of a byte. p = 0xFFFF gives r = b = 248 and
                        // g = 252, or g = 248 when fiveBitGreen drops green's lowest bit.
                        r = (p >> 8) & 0xF8, g = (p >> 3) & (l.fiveBitGreen ? 0xF8 : 0xFC), b = (p << 3) & 0xF8;
                    } else {
                        // Bits 14–10, 9–5 and 4–0 become r, g and b; the top bit is ignored.
                        r = (p >> 7) & 0xF8, g = (p >> 2) & 0xF8, b = (p << 3) & 0xF8;
                    }
                    pic.set(x, y, r, g, b);
                    // Only pure black counts as empty here.
                    pic.mark(x, y, r == 0 && g == 0 && b == 0);
                }
            break;
        case ThumbPixels::BGRx:
            for (uint32_t y = 0; y < l.height; ++y)
                for (uint32_t x = 0; x < l.width; ++x) {
                    const size_t at = (size_t{y} * l.width + x) * 4;
                    // Four bytes a pixel in B, G, R order, with the fourth ignored. Near-black,
                    // every channel at most 3, counts as empty.
                    const int b = px.at(at), g = px.at(at + 1), r = px.at(at + 2);
                    pic.set(x, y, r, g, b);
                    pic.mark(x, y, r <= 3 && g <= 3 && b <= 3);
                }
            break;
        case ThumbPixels::YUV420:
            for (uint32_t y = 0; y < l.height; ++y)
                for (uint32_t x = 0; x < l.width; ++x) {
                    // Strides are fixed whatever the layout width: Y rows are 720 bytes and chroma
                    // rows 360. Each chroma sample covers a 2 × 2 block, so pixel (5, 3) reads
                    // chroma index 1 × 360 + 2.
                    const int Y = px.at(size_t{y} * 720 + x);
                    const size_t c = size_t{y / 2} * 360 + x / 2;
                    const int u = px.at(kUPlane + c) - 128, v = px.at(kVPlane + c) - 128;
                    // Integer YUV-to-RGB with coefficients over 1024 (blue over 256), each passed
                    // through the gamma table. With u = v = 0, all three channels are G(Y).
                    const int r = G(Y + (v * 1167) / 1024), g = G(Y - (u * 403 + v * 595) / 1024), b = G(Y + (u * 519) / 256);
                    pic.set(x, y, r, g, b);
                    pic.mark(x, y, r <= 16 && g <= 16 && b <= 16);
                }
            break;
        case ThumbPixels::UYVY:
            for (uint32_t y = 0; y < l.height; ++y) {
                const size_t line = (y % 2 ? kFieldBytes : 0) + size_t{y / 2} * 1440;
                for (uint32_t x = 0; x < l.width; x += 2) {
                    const size_t at = line + size_t{x} * 2;
                    // Each 4-byte group U Y0 V Y1 gives two pixels that share one chroma pair.
                    const int u = px.at(at) - 128, y0 = px.at(at + 1), v = px.at(at + 2) - 128, y1 = px.at(at + 3);
                    // The k bound keeps an odd width from writing a pixel past the end of the row.
                    for (int k = 0; k < 2 && x + static_cast<uint32_t>(k) < l.width; ++k) {
                        const int Y = k ? y1 : y0;
                        // Emptiness is judged on the values before gamma, with a threshold of 16.
                        const int r = Y + (v * 1167) / 1024, g = Y - (u * 403 + v * 595) / 1024, b = Y + (u * 2076) / 1024;
                        pic.set(x + static_cast<uint32_t>(k), y, G(r), G(g), G(b));
                        pic.mark(x + static_cast<uint32_t>(k), y, r <= 16 && g <= 16 && b <= 16);
                    }
                }
            }
            break;
    }
    return pic;
}

struct Border {
    // Pixels to cut from each side; all zero means no cut.
    uint32_t top = 0, bottom = 0, left = 0, right = 0;
};

// Counts every unused entry in [from, to), not only a run that touches the edge.
uint32_t CountEmpty(const std::vector<bool>& used, uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t i = from; i < to; ++i) n += !used[i];
    return n;
}

// Decides how much to cut from each side. Each side's count is the number of empty rows or columns
// in its half of the picture. A zero border (no cut) comes back when the counts would leave
// nothing, or, outside F1019 files, when all four sides have some.
Border TrimBorder(const Picture& p, const ThumbLayout& l, const std::string& name) {
    Border b;
    if (p.width == 720 && p.height == 480) {
        // Video-sized pictures: the empty lines and columns of each half.
        b = {CountEmpty(p.rowUsed, 0, 240), CountEmpty(p.rowUsed, 241, 480), CountEmpty(p.columnUsed, 0, 360),
             CountEmpty(p.columnUsed, 360, 720)};
        // Row 240 belongs to neither half. Counts that would use up a whole dimension mean no trim
        // at all.
        if (b.top + b.bottom > 479 || b.left + b.right > 719) return {};
        // Video-sized pictures always lose one more row at the top and at the bottom, and two more
        // columns at the right.
        b.top += 1, b.bottom += 1, b.right += 2;
        return b;
    }
    // For 42-wide layouts only the first 41 columns are measured, and the 42nd is added to the
    // right cut below.
    const uint32_t h = p.height, w = l.width == 42 ? 41 : p.width;
    b = {CountEmpty(p.rowUsed, 0, h / 2), CountEmpty(p.rowUsed, h / 2 + 1, h), CountEmpty(p.columnUsed, 0, w / 2),
         CountEmpty(p.columnUsed, w / 2, w)};
    if (l.width == 42) b.right += p.width - w;  // the 42nd column is never shown
    // F3004 pictures always lose at least one right column. F3011 pictures get a fixed cut of 4
    // rows at the bottom and 5 columns at the right, replacing the counts.
    if (StartsWith(name, "F3004") && b.right == 0) b.right = 1;
    if (StartsWith(name, "F3011")) b = {0, 4, 0, 5};
    if (b.top + b.bottom >= p.height || b.left + b.right >= p.width) return {};
    if (!StartsWith(name, "F1019") && b.top && b.bottom && b.left && b.right) return {};  // a dark picture, not a frame
    return b;
}

// Copies the rows and columns between the borders. Needs left + right < width and top + bottom <
// height, which TrimBorder's checks ensure. A 720 × 480 picture with border {2, 3, 0, 4} gives 716
// × 475.
PixelImage Crop(const Picture& p, const Border& b) {
    PixelImage out{p.width - b.left - b.right, p.height - b.top - b.bottom, 3, {}};
    out.pixels.reserve(size_t{out.width} * out.height * 3);
    for (uint32_t y = b.top; y < p.height - b.bottom; ++y) {
        const uint8_t* row = &p.rgb[(size_t{y} * p.width + b.left) * 3];
        out.pixels.insert(out.pixels.end(), row, row + size_t{out.width} * 3);
    }
    return out;
}

// Guards libvips start-up, shared by every call to Enlarge.
std::once_flag vipsOnce;

// The enlarged copy: Lanczos scaling, a light smoothing for the noisy F3008
// pictures, and a 3-pixel margin cut away.
std::optional<std::vector<uint8_t>> Enlarge(const PixelImage& image, bool noiseReduction) {
    // Starts libvips once, with its operation cache sized to zero so that no results are kept
    // between calls.
    std::call_once(vipsOnce, [] {
        if (VIPS_INIT("siltra") != 0) DebugLog("libvips could not start");
        vips_cache_set_max(0);
    });
    // Pictures wider than 650 go to 1,030 pixels across. Narrower ones grow by a fixed 1.4305556,
    // the factor 1030/720 gives, so a 640-wide picture becomes about 915 wide.
    const double scale = image.width > 650 ? 1030.0 / image.width : 1.4305556;
    VipsImage* in = vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
                                               static_cast<int>(image.height), 3, VIPS_FORMAT_UCHAR);
    if (!in) return std::nullopt;
    VipsImage *scaled = nullptr, *smooth = nullptr, *cropped = nullptr;
    std::optional<std::vector<uint8_t>> result;
    // If any step fails, result stays empty.
    if (vips_resize(in, &scaled, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) == 0) {
        VipsImage* next = scaled;
        // Smoothing is applied only when both the blur and the sharpen succeed; otherwise the
        // plain scaled image goes on.
        if (noiseReduction && vips_gaussblur(scaled, &smooth, 0.6, nullptr) == 0 &&
            vips_sharpen(smooth, &cropped, "sigma", 0.5, nullptr) == 0) {
            next = cropped;
            // Ownership of the sharpened image moves to next, which is released below, so the
            // final loop must not release it again.
            cropped = nullptr;
        }
        // Cuts 3 pixels from every edge. A dimension of 6 pixels or fewer gives no result.
        const int w = vips_image_get_width(next) - 6, h = vips_image_get_height(next) - 6;
        VipsImage* margin = nullptr;
        if (w > 0 && h > 0 && vips_extract_area(next, &margin, 3, 3, w, h, nullptr) == 0) {
            size_t size = 0;
            void* mem = vips_image_write_to_memory(margin, &size);
            if (mem) {
                PixelImage out{static_cast<uint32_t>(w), static_cast<uint32_t>(h), 3,
                               std::vector<uint8_t>(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size)};
                g_free(mem);
                // Encoded only when the written size equals width × height × 3, one byte per
                // channel.
                if (out.pixels.size() == size_t{out.width} * out.height * 3) result = EncodeJPEG(out, 90);
            }
            g_object_unref(margin);
        }
        if (next != scaled) g_object_unref(next);
    }
    // Releases every image still held. next, when it differs from scaled, has already been
    // released.
    for (VipsImage* im : {in, scaled, smooth, cropped})
        if (im) g_object_unref(im);
    // Clears libvips's error buffer so messages from failed steps do not carry over to later
    // calls.
    vips_error_clear();
    return result;
}

// Names whose records always get an enlarged JPEG, whatever their size.
bool UpscaleByName(const std::string& name) { return HasPrefix(name, {"F1019", "F1023", "F3008", "F1024"}); }

// File sizes that ThumbnailFile reads whole as a single picture; each one has a case in
// LookupThumbLayout.
const uint64_t kSinglePictureSizes[] = {2'520, 22'880, 28'160, 46'464, 49'572, 77'440, 153'600, 345'600,
                                        537'088, 671'600, 794'040, 852'992, 871'780, 1'006'592, 1'543'380};

// Record sizes to try on a cache file. The first matching name prefix gives a single size, and
// names with no match get the whole fallback list, each size tried in turn.
std::vector<uint64_t> FileModeRecordSizes(const std::string& name) {
    static const std::vector<std::pair<const char*, uint64_t>> byPrefix = {
        {"F1019", 691'200}, {"F1020", 77'440},  {"F1015", 22'880},  {"F1009", 2'520},   {"F3008", 614'400},
        {"T5002", 614'400}, {"F3009", 40'960},  {"F3011", 12'640},  {"F3004", 8'192},   {"F1032", 3'108},
        {"F1067", 691'200}, {"F1005", 12'800},  {"F1093", 524'288}, {"F1092", 12'800},  {"F1064", 307'200},
        {"F1066", 8'192},   {"F1083", 153'600}, {"F1087", 294'912}, {"F1079", 12'800},  {"F1023", 46'464},
        {"F1024", 153'600}, {"3305", 4'124},    {"4031", 57'628}};
    // The first match wins, so the order of the list decides between prefixes.
    for (const auto& [prefix, size] : byPrefix)
        if (StartsWith(name, prefix)) return {size};
    return {691'200, 153'600, 77'440, 49'572, 22'880, 2'520, 3'108, 46'464};
}

}  // namespace

// Picks a layout by record size, some sizes only for certain name prefixes. When a size's name
// test fails, the result stays empty. For example, 22,880 bytes is 130 × 88 × 2, an RGB565 picture
// at offset 0.
std::optional<ThumbLayout> LookupThumbLayout(uint64_t size, const std::string& name) {
    using P = ThumbPixels;
    std::optional<ThumbLayout> l;
    // Sets the layout; upscale is also forced for any name UpscaleByName accepts.
    auto row = [&](uint32_t w, uint32_t h, uint64_t offset, P pixels, bool upscale = false) {
        l = ThumbLayout{w, h, offset, pixels};
        l->upscale = upscale || UpscaleByName(name);
    };
    switch (size) {
        case 2'520: row(42, 30, 0, P::RGB565); break;
        case 3'108: row(42, 37, 0, P::RGB565); break;
        case 4'124: row(32, 32, 0, P::BGRx); break;
        // 8,192 bytes is a 56 × 43 RGB555 picture in F3004 files, and a 64 × 64 RGB565 picture
        // otherwise.
        case 8'192: HasPrefix(name, {"F3004"}) ? row(56, 43, 0, P::RGB555) : row(64, 64, 0, P::RGB565); break;
        case 12'640: if (HasPrefix(name, {"F3011"})) row(80, 79, 0, P::RGB555); break;
        case 12'800: if (HasPrefix(name, {"F1005", "F1079", "F1092"})) row(80, 80, 0, P::RGB565); break;
        case 22'880: row(130, 88, 0, P::RGB565); break;
        case 28'160: row(176, 80, 0, P::RGB565); break;
        case 40'960: if (HasPrefix(name, {"F3009"})) row(160, 128, 0, P::RGB555); break;
        // Both sizes hold a 176 × 132 big-endian picture of 46,464 bytes; the extra bytes of a
        // 49,572-byte record are not read.
        case 46'464:
        case 49'572:
            row(176, 132, 0, P::RGB565);
            l->bigEndian = l->fiveBitGreen = true;
            break;
        case 57'628: row(120, 120, 0, P::BGRx); break;
        case 77'440: row(176, 220, 0, P::RGB565); break;
        // In F1083 files the 240 × 180 picture starts 33,600 bytes in, using 33,600 + 86,400 =
        // 120,000 of the 153,600 bytes.
        case 153'600: HasPrefix(name, {"F1083"}) ? row(240, 180, 33'600, P::RGB565, true) : row(320, 240, 0, P::RGB565); break;
        case 294'912: if (HasPrefix(name, {"F1087"})) row(384, 384, 0, P::RGB565, true); break;
        case 307'200: row(320, 240, 0, P::BGRx); break;
        case 345'600: row(480, 360, 0, P::RGB565); l->fiveBitGreen = true; break;
        case 524'288: if (HasPrefix(name, {"F1093"})) row(512, 512, 0, P::RGB565, true); break;
        case 537'088: if (HasPrefix(name, {"T"})) row(512, 512, 0, P::RGB565, true); break;
        case 614'400:
            if (HasPrefix(name, {"F3008"})) {
                row(640, 480, 0, P::RGB555, true);
                l->noiseReduction = true;
            }
            break;
        // 640 × 450 RGB555 after 57,200 bytes: 57,200 + 576,000 fits within 671,600.
        case 671'600: row(640, 450, 57'200, P::RGB555, true); break;
        // 720 × 480 records are interlaced UYVY in F1019 files and planar 4:2:0 otherwise.
        case 691'200: HasPrefix(name, {"F1019"}) ? row(720, 480, 0, P::UYVY, true) : row(720, 480, 0, P::YUV420); break;
        case 852'992: case 1'006'592: case 1'524'592: case 2'242'772:
            if (!HasPrefix(name, {"F1019"})) row(720, 480, 0, P::YUV420);
            break;
        case 794'040: row(720, 480, 0, P::UYVY); break;
        case 871'780: row(720, 480, 0, P::UYVY, true); break;
        case 1'543'380: row(720, 480, 671'600, P::UYVY); break;
        default: break;
    }
    // F1020 and F1023 RGB records are always big-endian with 5-bit green, whichever size chose
    // them.
    if (l && HasPrefix(name, {"F1020", "F1023"}) && (l->pixels == P::RGB565 || l->pixels == P::RGB555))
        l->bigEndian = l->fiveBitGreen = true;
    return l;
}

// Tiles are squares of 32 or 64 pixels at 4 bytes each, after a 4,096-byte header, placed in rows
// of screenWidth / tile columns. Example: a Thumb64.data of 4,096 + 100 × 16,384 bytes on 1920 ×
// 1080 gives 100 thumbnails, 30 columns and a 256-pixel sheet. A sheet taller than kMaxSheetHeight
// falls back to the screen height rounded down to whole tiles, which is 1,024 here.
ContactSheetLayout LayOutContactSheets(const std::string& name, uint64_t size, uint32_t screenWidth,
                                       uint32_t screenHeight) {
    ContactSheetLayout s;
    s.tile = (name == "Thumb32.data" || name == "Thumb32Segment.data") ? 32 : 64;
    const uint64_t tileBytes = uint64_t{s.tile} * s.tile * 4;
    // A file no bigger than the header, or a screen smaller than a tile, gives zero thumbnails,
    // which callers treat as nothing to do.
    if (size <= kSheetHeader || screenWidth < s.tile || screenHeight < s.tile) return s;
    s.thumbnails = (size - kSheetHeader) / tileBytes;
    if (s.thumbnails == 0) return s;
    s.columns = screenWidth / s.tile;
    s.sheetHeight = s.tile * ((s.thumbnails + s.columns - 1) / s.columns);
    if (s.sheetHeight > kMaxSheetHeight) s.sheetHeight = screenHeight - screenHeight % s.tile;
    s.rowsPerSheet = s.sheetHeight / s.tile;
    // sheets divides the whole file size by this amount, rounding up; callers also stop as soon as
    // every thumbnail is placed.
    const uint64_t perSheet = s.sheetHeight * s.columns * tileBytes;
    s.sheets = (size + perSheet - 1) / perSheet;
    return s;
}

namespace {

// One record: its pixels as a TIFF, and an enlarged JPEG copy for the larger formats.
int ThumbnailRecord(ExtractorCall& c) {
    const std::string& path = c.from();
    const std::string name = LastPathComponent(path);
    const auto layout = LookupThumbLayout(c.size(), name);
    if (!layout) return 0;
    // The bytes the layout reads: two UYVY fields after the offset; the Y and U planes plus the V
    // plane for 4:2:0 (518,400); or width × height × 2 or 4 after the offset for the other
    // formats. Shorter records are skipped.
    const uint64_t needed = layout->pixels == ThumbPixels::UYVY ? layout->offset + 2 * kFieldBytes
                            : layout->pixels == ThumbPixels::YUV420 ? kVPlane + 360 * 240
                            : layout->offset + uint64_t{layout->width} * layout->height *
                                                   (layout->pixels == ThumbPixels::BGRx ? 4 : 2);
    if (needed > c.size()) return 0;
    const Picture picture = Convert(c.view(), *layout);
    // Trimming runs before both encodings, so the TIFF and the JPEG show the same area.
    const PixelImage trimmed = Crop(picture, TrimBorder(picture, *layout, name));
    const std::string original = DeletingPathExtension(path);
    if (auto tiff = EncodeTIFF({trimmed})) c.emitMade(MakeBuffer(std::move(*tiff)), "tiff", original, 0);
    // Any record that passed the size check counts as 1, whether or not an output was made.
    if (layout->upscale)
        if (auto jpeg = Enlarge(trimmed, layout->noiseReduction); jpeg && !jpeg->empty())
            c.emitMade(MakeBuffer(std::move(*jpeg)), "jpg", original, 0);
    return 1;
}

// A cache file one record at a time, never whole in memory: for each record
// size that may be its own, every record of that size.
int ThumbnailFile(ExtractorCall& c) {
    const std::string& path = c.originally();
    const std::string name = LastPathComponent(path);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    // A file-size error or an empty file gives nothing.
    if (ec || size == 0) return 0;
    // A file that is exactly one known picture size is read whole and handled as one record.
    for (uint64_t single : kSinglePictureSizes)
        if (size == single) {
            auto r = ReadWholeFile(path);
            if (!r.buffer) return 0;
            ExtractorCall record = c.nested(r.buffer, path);
            return ThumbnailRecord(record);
        }
    int found = 0;
    // Every candidate size that divides the file size evenly gets its own pass over the file, so
    // one file may be decoded under several layouts.
    for (uint64_t recordSize : FileModeRecordSizes(name)) {
        if (size % recordSize != 0) continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            c.errorLog("Could not open " + name + " (" + std::strerror(errno) +
                       "). You may try to copy it to your hard drive first, and try to drop it into Siltra "
                       "from there.\n");
            continue;
        }
        // One buffer is reused for every record, and each nested call gets a buffer made from its
        // current contents.
        std::vector<uint8_t> buffer(recordSize);
        for (uint64_t at = 0; at + recordSize <= size; at += recordSize) {
            // A stop request ends this pass, and any later pass ends at its first check.
            if (c.stopRequested()) break;
            const ssize_t got = pread(fd, buffer.data(), recordSize, static_cast<off_t>(at));
            // A short or failed read skips the record and moves on to the next offset.
            if (got != static_cast<ssize_t>(recordSize)) {
                DebugLog("ithmb - nothing read " + std::to_string(got));
                continue;
            }
            ExtractorCall record = c.nested(MakeBuffer(buffer), path);
            found += ThumbnailRecord(record);
            c.progress().bytesQuarnedInFile(at, 1);
        }
        close(fd);
    }
    return found;
}

}  // namespace

// A call that carries data is a single record; one without data is a whole cache file read from
// disk.
int quarneIThumb(ExtractorCall& c) { return c.data() ? ThumbnailRecord(c) : ThumbnailFile(c); }

int quarneThumbsFromIPhoto(ExtractorCall& c) {
    const std::string& path = c.from();
    // No screen here: sheets are laid out for a 1,920 x 1,080 display.
    const ContactSheetLayout s = LayOutContactSheets(LastPathComponent(path), c.size(), 1920, 1080);
    // No thumbnails, or no tile row per sheet, means nothing is emitted.
    if (s.thumbnails == 0 || s.rowsPerSheet == 0) return 0;
    const ByteView v = c.view();
    const uint64_t tileBytes = uint64_t{s.tile} * s.tile * 4;
    const uint64_t perSheet = s.rowsPerSheet * s.columns;
    int sheets = 0;
    // Sheets stop once the thumbnails run out, even if s.sheets is larger.
    for (uint64_t sheet = 0; sheet < s.sheets && sheet * perSheet < s.thumbnails; ++sheet) {
        if (c.stopRequested()) break;
        PixelImage image{static_cast<uint32_t>(s.columns * s.tile), static_cast<uint32_t>(s.sheetHeight), 4, {}};
        // Starts as transparent black, so the unfilled cells at the end of the last sheet stay
        // transparent.
        image.pixels.assign(size_t{image.width} * image.height * 4, 0);
        for (uint64_t k = 0; k < perSheet && sheet * perSheet + k < s.thumbnails; ++k) {
            const ByteView tile = v.sub(kSheetHeader + (sheet * perSheet + k) * tileBytes, tileBytes);
            // Thumbnails run left to right, then down: with 30 columns of 64 pixels, k = 31 sits
            // at x 64, y 64.
            const uint64_t x0 = (k % s.columns) * s.tile, y0 = (k / s.columns) * s.tile;
            for (uint32_t y = 0; y < s.tile; ++y)
                for (uint32_t x = 0; x < s.tile; ++x) {
                    const size_t from = (size_t{y} * s.tile + x) * 4;
                    uint8_t* to = &image.pixels[((y0 + y) * image.width + x0 + x) * 4];
                    // Bytes 1–3 of each source pixel become R, G and B, byte 0 is dropped, and
                    // alpha is set to opaque.
                    to[0] = tile.at(from + 1), to[1] = tile.at(from + 2), to[2] = tile.at(from + 3), to[3] = 255;
                }
        }
        // Each sheet becomes a 4-channel TIFF, numbered by its sheet index.
        if (auto tiff = EncodeTIFF({image})) {
            c.emitMade(MakeBuffer(std::move(*tiff)), "tiff", path, static_cast<int>(sheet));
            ++sheets;
        }
    }
    return sheets;
}

// ---- rows ----

namespace {

// Thumbnail tile files of a photo library, given as inputs: contact sheets.
void ThumbnailTileInput(ExtractorCall& c, WholeInputState& state) {
    // Only the four tile-file names are handled; any other input leaves state untouched.
    const std::string name = LastPathComponent(c.from());
    if (name != "Thumb64.data" && name != "Thumb32.data" && name != "Thumb32Segment.data" &&
        name != "Thumb64Segment.data")
        return;
    const int found = quarneThumbsFromIPhoto(c);
    state.count += found;
    // The input is marked handled only when at least one sheet was made.
    if (found) state.handled = true;
}

// Photo thumbnail caches: complete JPEGs in F1081 files (a cache's metadata
// is not carried into them), raw pixel records in the others; only "T"
// files are also read as usual.
int ThumbnailCacheInput(ExtractorCall& c, bool& done) {
    const std::string& path = c.originally();
    const std::string name = LastPathComponent(path);
    int found = 0;
    // F1081 files are read whole and passed to the JPEG reader.
    if (StartsWith(name, "F1081")) {
        if (auto r = ReadWholeFile(path); r.buffer) {
            ExtractorCall file = c.nested(r.buffer, path);
            found = quarneJPEG(file, false);
        }
    } else {
        found = quarneIThumb(c);  // the call has no buffer: the file is read record by record
    }
    done = !StartsWith(name, "T");
    return found;
}

}  // namespace

FormatRow ThumbnailCacheFormat() {
    return {.type = "ithmb", .inputReaders = {{.step = 1, .read = ThumbnailTileInput}},
            .inputFileReaders = {{.extensions = {"ithmb"}, .read = ThumbnailCacheInput}}};
}

}  // namespace siltra
