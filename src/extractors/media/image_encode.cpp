/*
 * Encodes pixel images into JPEG and TIFF files held in memory. TIFF output goes through libtiff's
 * client-open interface. Its read, write, seek and size callbacks all work on a MemoryFile whose
 * byte vector grows as libtiff writes. JPEG output uses libjpeg's memory destination, and library
 * errors become a longjmp back into EncodeJPEG so it can release everything and return nothing.
 */
#include "extractors/media/image_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <tiffio.h>

namespace siltra {
namespace {

// libtiff writing into a growable memory buffer.
struct MemoryFile {
    // Bytes written so far. After a seek, pos may sit past their end, and the next write
    // zero-fills the gap by resizing.
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
};
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // A read at or past the end yields 0 bytes rather than an error.
    const uint64_t avail = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(avail, static_cast<uint64_t>(n)));
    if (count) std::memcpy(buf, f->bytes.data() + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const size_t count = static_cast<size_t>(n);
    // A write grows the buffer as needed: 4 bytes written at pos 10 of an 8-byte buffer resize it
    // to 14.
    if (f->pos + count > f->bytes.size()) f->bytes.resize(f->pos + count);
    std::memcpy(f->bytes.data() + f->pos, buf, count);
    f->pos += count;
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    // Any whence other than SEEK_SET or SEEK_CUR is treated as relative to the end.
    if (whence == SEEK_SET) f->pos = off;
    else if (whence == SEEK_CUR) f->pos += off;
    else f->pos = f->bytes.size() + off;
    return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 reports that no mapping was made.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

struct JPEGError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

}  // namespace

std::optional<std::vector<uint8_t>> EncodeTIFF(const std::vector<PixelImage>& pages) {
    // Silences libtiff's warnings and errors once per process, because the static initialiser runs
    // the lambda only on the first call.
    static const bool quiet = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)quiet;
    if (pages.empty()) return std::nullopt;
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("image.tiff", "w", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    if (!tif) return std::nullopt;
    bool ok = true;
    for (const auto& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.channels);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        if (page.channels == 4) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // One strip per page holds every row, so strip 0 takes the page's whole pixel buffer.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        const tmsize_t size = static_cast<tmsize_t>(page.pixels.size());
        // After the first failed write, ok stays false and the && skips all later writes, though
        // the loop still runs through the remaining pages.
        ok = ok && TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.pixels.data()), size) == size;
        ok = ok && TIFFWriteDirectory(tif);
    }
    // Closing flushes libtiff's pending data into file, so the bytes may only be taken after it.
    TIFFClose(tif);
    if (!ok) return std::nullopt;
    return std::move(file.bytes);
}

std::optional<std::vector<uint8_t>> EncodeJPEG(const PixelImage& image, int quality) {
    if (image.channels != 3 || image.width == 0 || image.height == 0) return std::nullopt;
    jpeg_compress_struct c{};
    JPEGError err{};
    c.err = jpeg_std_error(&err.mgr);
    // Fatal libjpeg errors jump back to the setjmp below instead of exiting. The cast holds
    // because mgr is JPEGError's first member.
    err.mgr.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1); };
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // setjmp returns nonzero only after that jump, and then the compressor and any output libjpeg
    // allocated are released.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(out);
        return std::nullopt;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = image.width;
    c.image_height = image.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Row y starts at y × width × 3, so for width 100, row 2 starts at byte 600. pixels must
        // hold height full rows.
        JSAMPROW row = const_cast<uint8_t*>(&image.pixels[size_t{c.next_scanline} * image.width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The output is copied out so the buffer libjpeg allocated can be freed.
    std::vector<uint8_t> result(out, out + outSize);
    jpeg_destroy_compress(&c);
    free(out);
    return result;
}

}  // namespace siltra
