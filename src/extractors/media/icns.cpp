// Icon families: every icon element of an .icns file, decoded and written as
// one multi-image TIFF.
#include <png.h>

#include <cstring>

#include "extractors/media/image_encode.h"
#include "extractors/media/still_images.h"
#include "engine/format_table.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

constexpr size_t kHeader = 8;  // "icns" and the family length

// Element types holding RLE-packed RGB, their mask types and sizes.
struct PackedType {
    // This is the element holding RLE-packed RGB.
    const char* type;
    // This is the element holding raw 8-bit alpha, one byte per pixel.
    const char* mask;
    // Side length in pixels.
    uint32_t size;
    size_t skip;  // bytes before the packed data
};
// Only it32 data starts four bytes into its element.
constexpr PackedType kPacked[] = {{"is32", "s8mk", 16, 0}, {"il32", "l8mk", 32, 0}, {"ih32", "h8mk", 48, 0}, {"it32", "t8mk", 128, 4}};
// Element bodies decoded as PNG.
constexpr const char* kPNGTypes[] = {"ic07", "ic08", "ic09", "ic10", "ic11", "ic12", "ic13", "ic14", "icp4", "icp5", "icp6"};

// The icon RLE: a byte below 0x80 copies that many plus one bytes; above, the
// next byte repeats (n - 125) times. Fills `channels` planes of n bytes each.
std::optional<std::vector<std::vector<uint8_t>>> Unpack(ByteView v, size_t n, int channels) {
    // Planes are filled in order from one continuous run stream: `at` is never reset, so the
    // second plane's codes follow the first's.
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(channels));
    size_t at = 0;
    for (auto& plane : planes) {
        plane.reserve(n);
        while (plane.size() < n) {
            const auto code = v.u8(at++);
            // Running out of input fails the whole unpack.
            if (!code) return std::nullopt;
            if (*code < 0x80) {
                const size_t count = size_t{*code} + 1;
                ByteView lit = v.sub(at, count);
                // A run that would overfill its plane is refused, so no run spans two planes.
                if (lit.size() != count || plane.size() + count > n) return std::nullopt;
                plane.insert(plane.end(), lit.data(), lit.data() + count);
                at += count;
            } else {
                // Repeat counts run from 3 (code 0x80) to 130 (code 0xFF).
                const size_t count = size_t{*code} - 125;
                const auto value = v.u8(at++);
                if (!value || plane.size() + count > n) return std::nullopt;
                plane.insert(plane.end(), count, *value);
            }
        }
    }
    return planes;
}

// Uses libpng's simplified API and always yields 8-bit RGBA.
std::optional<PixelImage> DecodePNGElement(ByteView v) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, v.data(), v.size())) return std::nullopt;
    // Over 16,777,216 pixels is refused before the pixel buffer is allocated.
    if (uint64_t{image.width} * image.height > (16u << 20)) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    PixelImage out{image.width, image.height, 4, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    // A row stride of 0 lets libpng use the packed default.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// Type is the four-byte code; body excludes the 8-byte element header.
struct Element {
    std::string type;
    ByteView body;
};

// Each element's length counts its own 8-byte header. The walk stops at the first length below 8
// or past the end, where the end is the smaller of the family length and the buffer.
std::vector<Element> Elements(ByteView v) {
    std::vector<Element> out;
    const uint64_t familyLength = v.u32be(4).value_or(0);
    const size_t end = static_cast<size_t>(std::min<uint64_t>(familyLength, v.size()));
    for (size_t at = kHeader; at + 8 <= end;) {
        const uint32_t len = v.u32be(at + 4).value_or(0);
        if (len < 8 || len > end - at) break;
        out.push_back({std::string(v.sub(at, 4).asString()), v.sub(at + 8, len - 8)});
        at += len;
    }
    return out;
}

// Only the first element of each type is used. Icons come in order: packed RGB, then ic04/ic05,
// then PNG types.
std::vector<PixelImage> DecodeIcons(ByteView v) {
    std::vector<PixelImage> icons;
    const auto elements = Elements(v);
    auto body = [&](const char* type) -> std::optional<ByteView> {
        for (const auto& e : elements)
            if (e.type == type) return e.body;
        return std::nullopt;
    };
    for (const auto& p : kPacked) {
        auto data = body(p.type);
        if (!data) continue;
        // For il32 that is 32×32 = 1024 pixels, in three planes of 1024.
        const size_t n = size_t{p.size} * p.size;
        auto planes = Unpack(data->from(p.skip), n, 3);
        if (!planes) continue;
        // Alpha starts at 255, so an icon without a usable mask is opaque.
        PixelImage img{p.size, p.size, 4, std::vector<uint8_t>(n * 4, 255)};
        auto mask = body(p.mask);
        for (size_t i = 0; i < n; ++i) {
            img.pixels[i * 4] = (*planes)[0][i];
            img.pixels[i * 4 + 1] = (*planes)[1][i];
            img.pixels[i * 4 + 2] = (*planes)[2][i];
            // A mask shorter than n bytes is ignored entirely.
            if (mask && mask->size() >= n) img.pixels[i * 4 + 3] = mask->at(i);
        }
        icons.push_back(std::move(img));
    }
    for (const char* type : {"ic04", "ic05"}) {
        auto data = body(type);
        if (!data) continue;
        const uint32_t size = std::string_view(type) == "ic04" ? 16 : 32;
        if (data->matches(0, "ARGB")) {
            const size_t n = size_t{size} * size;
            auto planes = Unpack(data->from(4), n, 4);
            if (!planes) continue;
            PixelImage img{size, size, 4, std::vector<uint8_t>(n * 4)};
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c) img.pixels[i * 4 + static_cast<size_t>(c)] = (*planes)[static_cast<size_t>((c + 1) % 4)][i];
            icons.push_back(std::move(img));
        } else if (auto png = DecodePNGElement(*data)) {
            icons.push_back(std::move(*png));
        }
    }
    for (const char* type : kPNGTypes)
        if (auto data = body(type))
            if (auto png = DecodePNGElement(*data)) icons.push_back(std::move(*png));
    return icons;
}

}  // namespace

// None is returned without the "icns" magic or when no element decodes.
std::optional<std::vector<uint8_t>> IconFamilyToTIFF(ByteView icns) {
    if (!icns.matches(0, "icns")) return std::nullopt;
    const auto icons = DecodeIcons(icns);
    if (icons.empty()) return std::nullopt;
    return EncodeTIFF(icons);
}

int quarneIcns(ExtractorCall& c) {
    auto tiff = IconFamilyToTIFF(c.view());
    if (!tiff) return 0;
    // The TIFF is named after the input and numbered 0.
    c.emitMade(MakeBuffer(std::move(*tiff)), "tiff", c.from(), 0);
    return 1;
}

// ---- rows ----

namespace {

// Icon files given as inputs: the whole family as one TIFF.
void IconFileInput(ExtractorCall& c, WholeInputState& state) {
    // Only inputs whose extension lower-cases to "icns" are read.
    if (LowerExtension(c.from()) != "icns") return;
    const int found = quarneIcns(c);
    state.count += found;
    // The input is marked handled only when a TIFF was made.
    if (found) state.handled = true;
}

}  // namespace

FormatRow IconFileFormat() { return {.type = "icns", .inputReaders = {{.step = 1, .read = IconFileInput}}}; }

// Photoshop files are saved whole whatever is searched.
FormatRow PhotoshopFormat() {
    // A maxLength of UINT64_MAX puts no size limit on the saved file.
    return {.type = "psd",
            .wholeFileSaves = {{.sniffed = "psd", .maxLength = UINT64_MAX, .savedAs = "psd", .marksHandled = false}}};
}

}  // namespace siltra
