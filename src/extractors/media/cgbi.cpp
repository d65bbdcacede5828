// CgBI PNGs: phone applications store PNGs with a "CgBI" chunk first, image
// data deflated without zlib header, pixels in BGR(A) order and colour
// premultiplied by alpha. This turns one into a standard PNG.
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "extractors/media/still_images.h"

namespace siltra {
namespace {

// The product is taken in 64-bit before any buffer is sized, so 8192×8192 (exactly 67,108,864
// pixels) passes while 8193×8192 is refused.
constexpr uint64_t kMaxPixels = 64ull << 20;  // 64 megapixels: a bound on memory for hostile sizes

// Filled only from an IHDR chunk that was read whole.
struct Header {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colourType = 0, interlace = 0;
};

// Inflates a raw deflate stream (windowBits -15: no zlib header or checksum) into exactly
// `expected` bytes. It succeeds only when exactly that many come out. Input left after the buffer
// fills is ignored, and a stream that ends short gives none.
std::optional<std::vector<uint8_t>> InflateRaw(ByteView in, size_t expected) {
    std::vector<uint8_t> out(expected);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) || produced != expected) return std::nullopt;
    return out;
}

// The PNG Paeth predictor picks whichever of left (a), up (b) or upper-left (c) lies nearest
// a+b-c, with ties going to a, then b. For a=10, b=20, c=15: p=15, so pa=5, pb=5, pc=0, and it
// returns 15.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Reverses the per-row filters in place; rows are stride bytes after their filter byte.
bool Unfilter(std::vector<uint8_t>& raw, size_t rows, size_t stride, size_t bpp, std::vector<uint8_t>& pixels) {
    // `raw` holds stride+1 bytes per row; its exact size is assured by InflateRaw.
    pixels.assign(rows * stride, 0);
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* src = &raw[y * (stride + 1) + 1];
        uint8_t* row = &pixels[y * stride];
        // On the first row there is no row above, so b and c read as zero, as PNG defines.
        const uint8_t* up = y ? &pixels[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; ++x) {
            // a is the byte one pixel (bpp bytes) to the left in the already unfiltered row; it is
            // zero within the first pixel.
            const int a = x >= bpp ? row[x - bpp] : 0, b = up ? up[x] : 0, c = (up && x >= bpp) ? up[x - bpp] : 0;
            int v = src[x];
            switch (filter) {
                case 0: break;
                case 1: v += a; break;
                case 2: v += b; break;
                // The sum is taken in int, so a+b cannot wrap before halving.
                case 3: v += (a + b) / 2; break;
                case 4: v += Paeth(a, b, c); break;
                // An unknown filter type refuses the whole image.
                default: return false;
            }
            // Truncating to eight bits gives the modulo-256 addition the filters need.
            row[x] = static_cast<uint8_t>(v);
        }
    }
    return true;
}

// Writes 8-bit, non-interlaced RGB or RGBA into memory. A libpng error jumps back to the setjmp,
// which frees both structs and gives none.
std::optional<std::vector<uint8_t>> EncodePNG(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, int channels) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    // The callback appends each block libpng writes to `out`; no flush function is needed.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep bytes, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), bytes, bytes + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, &rgba[size_t{y} * w * static_cast<size_t>(channels)]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeIPhonePNG(ByteView in) {
    if (!in.matches(0, "\x89PNG\r\n\x1a\n")) return std::nullopt;
    Header h;
    bool haveHeader = false, cgbi = false;
    std::vector<uint8_t> idat;
    // Each chunk is length, type, body and CRC, so it spans len+12 bytes. CRCs are not checked.
    for (size_t c = 8; in.has(c, 12);) {
        const uint32_t len = in.u32be(c).value_or(0);
        if (!in.has(c + 8, len)) return std::nullopt;
        const ByteView body = in.sub(c + 8, len);
        if (in.matches(c + 4, "CgBI")) cgbi = true;
        else if (in.matches(c + 4, "IHDR")) {
            ByteCursor ihdr(body);
            Header read;
            read.width = ihdr.u32be();
            read.height = ihdr.u32be();
            read.bitDepth = ihdr.u8();
            read.colourType = ihdr.u8();
            ihdr.skip(2);  // compression and filter methods
            read.interlace = ihdr.u8();
            // A later whole IHDR replaces an earlier one.
            if (ihdr.ok()) h = read, haveHeader = true;
        } else if (in.matches(c + 4, "IDAT")) {
            // The total of all IDAT chunks is capped at 512 MiB, which also keeps avail_in within
            // zlib's uInt.
            if (idat.size() + len > (512u << 20)) return std::nullopt;
            idat.insert(idat.end(), body.data(), body.data() + body.size());
        } else if (in.matches(c + 4, "IEND")) {
            break;
        }
        c += size_t{len} + 12;
    }
    // Only 8-bit, non-interlaced truecolour (2) or truecolour with alpha (6) is handled.
    if (!cgbi || !haveHeader || h.bitDepth != 8 || h.interlace != 0 || (h.colourType != 6 && h.colourType != 2))
        return std::nullopt;
    if (h.width == 0 || h.height == 0 || uint64_t{h.width} * h.height > kMaxPixels) return std::nullopt;
    const size_t channels = h.colourType == 6 ? 4 : 3;
    const size_t stride = size_t{h.width} * channels;
    // Each row has a filter byte before its pixels. At width 100 RGBA that is 401 bytes per row.
    auto raw = InflateRaw(ByteView(idat.data(), idat.size()), (stride + 1) * h.height);
    if (!raw) return std::nullopt;
    std::vector<uint8_t> pixels;
    if (!Unfilter(*raw, h.height, stride, channels, pixels)) return std::nullopt;
    for (size_t i = 0; i + channels <= pixels.size(); i += channels) {
        std::swap(pixels[i], pixels[i + 2]);  // BGR(A) -> RGB(A)
        if (channels == 4) {
            const unsigned a = pixels[i + 3];
            // Colour is divided back out of alpha with rounding and clamped to 255. For a=128 and
            // a stored 64: (16320+64)/128 = 128. Alpha 0 and 255 leave colour as stored.
            if (a != 0 && a != 255)
                for (size_t k = 0; k < 3; ++k) pixels[i + k] = static_cast<uint8_t>(std::min(255u, (pixels[i + k] * 255u + a / 2) / a));
        }
    }
    return EncodePNG(pixels, h.width, h.height, static_cast<int>(channels));
}

}  // namespace siltra
