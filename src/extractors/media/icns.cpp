// Icon families: every icon element of an .icns file, decoded and written as
// one multi-image TIFF.
#include <png.h>
#include <tiffio.h>

#include <cstring>

#include "engine/quarner.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {

struct RGBAImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

constexpr size_t kHeader = 8;  // "icns" and the family length

// Element types holding RLE-packed RGB, their mask types and sizes.
struct PackedType {
    const char* type;
    const char* mask;
    uint32_t size;
    size_t skip;  // bytes before the packed data
};
constexpr PackedType kPacked[] = {{"is32", "s8mk", 16, 0}, {"il32", "l8mk", 32, 0}, {"ih32", "h8mk", 48, 0}, {"it32", "t8mk", 128, 4}};
constexpr const char* kPNGTypes[] = {"ic07", "ic08", "ic09", "ic10", "ic11", "ic12", "ic13", "ic14", "icp4", "icp5", "icp6"};

// The icon RLE: a byte below 0x80 copies that many plus one bytes; above, the
// next byte repeats (n - 125) times. Fills `channels` planes of n bytes each.
std::optional<std::vector<std::vector<uint8_t>>> Unpack(ByteView v, size_t n, int channels) {
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(channels));
    size_t at = 0;
    for (auto& plane : planes) {
        plane.reserve(n);
        while (plane.size() < n) {
            const auto code = v.u8(at++);
            if (!code) return std::nullopt;
            if (*code < 0x80) {
                const size_t count = size_t{*code} + 1;
                ByteView lit = v.sub(at, count);
                if (lit.size() != count || plane.size() + count > n) return std::nullopt;
                plane.insert(plane.end(), lit.data(), lit.data() + count);
                at += count;
            } else {
                const size_t count = size_t{*code} - 125;
                const auto value = v.u8(at++);
                if (!value || plane.size() + count > n) return std::nullopt;
                plane.insert(plane.end(), count, *value);
            }
        }
    }
    return planes;
}

std::optional<RGBAImage> DecodePNGElement(ByteView v) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, v.data(), v.size())) return std::nullopt;
    if (uint64_t{image.width} * image.height > (16u << 20)) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    RGBAImage out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

struct Element {
    std::string type;
    ByteView body;
};

std::vector<Element> Elements(ByteView v) {
    std::vector<Element> out;
    const uint64_t familyLength = v.u32be(4).value_or(0);
    const size_t end = static_cast<size_t>(std::min<uint64_t>(familyLength, v.size()));
    for (size_t at = kHeader; at + 8 <= end;) {
        const uint32_t len = *v.u32be(at + 4);
        if (len < 8 || len > end - at) break;
        out.push_back({std::string(v.sub(at, 4).asString()), v.sub(at + 8, len - 8)});
        at += len;
    }
    return out;
}

std::vector<RGBAImage> DecodeIcons(ByteView v) {
    std::vector<RGBAImage> icons;
    const auto elements = Elements(v);
    auto body = [&](const char* type) -> std::optional<ByteView> {
        for (const auto& e : elements)
            if (e.type == type) return e.body;
        return std::nullopt;
    };
    for (const auto& p : kPacked) {
        auto data = body(p.type);
        if (!data) continue;
        const size_t n = size_t{p.size} * p.size;
        auto planes = Unpack(data->from(p.skip), n, 3);
        if (!planes) continue;
        RGBAImage img{p.size, p.size, std::vector<uint8_t>(n * 4, 255)};
        auto mask = body(p.mask);
        for (size_t i = 0; i < n; ++i) {
            img.rgba[i * 4] = (*planes)[0][i];
            img.rgba[i * 4 + 1] = (*planes)[1][i];
            img.rgba[i * 4 + 2] = (*planes)[2][i];
            if (mask && mask->size() >= n) img.rgba[i * 4 + 3] = mask->at(i);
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
            RGBAImage img{size, size, std::vector<uint8_t>(n * 4)};
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c) img.rgba[i * 4 + static_cast<size_t>(c)] = (*planes)[static_cast<size_t>((c + 1) % 4)][i];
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

// libtiff writing into a growable memory buffer.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
};
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const uint64_t avail = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(avail, static_cast<uint64_t>(n)));
    if (count) std::memcpy(buf, f->bytes.data() + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const size_t count = static_cast<size_t>(n);
    if (f->pos + count > f->bytes.size()) f->bytes.resize(f->pos + count);
    std::memcpy(f->bytes.data() + f->pos, buf, count);
    f->pos += count;
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET) f->pos = off;
    else if (whence == SEEK_CUR) f->pos += off;
    else f->pos = f->bytes.size() + off;
    return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

std::optional<std::vector<uint8_t>> WriteMultiImageTIFF(const std::vector<RGBAImage>& icons) {
    static const bool quiet = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)quiet;
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("icon.tiff", "w", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    if (!tif) return std::nullopt;
    bool ok = true;
    for (const auto& icon : icons) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, icon.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, icon.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, icon.height);
        const tmsize_t size = static_cast<tmsize_t>(icon.rgba.size());
        ok = ok && TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(icon.rgba.data()), size) == size;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    if (!ok) return std::nullopt;
    return std::move(file.bytes);
}

}  // namespace

std::optional<std::vector<uint8_t>> IconFamilyToTIFF(ByteView icns) {
    if (!icns.matches(0, "icns")) return std::nullopt;
    const auto icons = DecodeIcons(icns);
    if (icons.empty()) return std::nullopt;
    return WriteMultiImageTIFF(icons);
}

int Quarner::quarneIcns(const BufferPtr& data, const std::string& path, const std::string&) {
    if (!data) return 0;
    auto tiff = IconFamilyToTIFF(data->view());
    if (!tiff) return 0;
    const size_t n = tiff->size();
    quarnerController.saveQuarne(MakeBuffer(std::move(*tiff)), 0, n, "tiff", path, path, 0);
    return 1;
}

}  // namespace siltra
