// RIFF files: WAVE sounds and WebP pictures share the container, whose size
// field gives the exact length. A WebP picture is also saved as HEIF.
#include <webp/decode.h>

#include <array>
#include <cstring>
#include <libheif/heif.h>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "extractors/media/audio.h"
#include "extractors/media/candidates.h"

namespace siltra {
namespace {

// Buffers shorter than this are skipped whole: quarneWAV returns 0 before searching.
constexpr size_t kMinBuffer = 101;
// RIFF files of the two form types; the size between them is any.
constexpr std::string_view kRIFFMask("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF", 12);
// The mask zeroes bytes 4 to 7, so the RIFF size field matches any value while "RIFF" and the form
// type must match exactly.
constexpr Signature kWAVESignature{.bytes = std::string_view("RIFF\0\0\0\0WAVE", 12), .mask = kRIFFMask};
constexpr Signature kWebPSignature{.bytes = std::string_view("RIFF\0\0\0\0WEBP", 12), .mask = kRIFFMask};
constexpr std::array<const Signature*, 2> kRIFFSignatures = {&kWAVESignature, &kWebPSignature};
constexpr uint64_t kSearchEndsBeforeEnd = 12;
// On libheif's 0 to 100 lossy quality scale.
constexpr int kHEIFQuality = 20;  // lossy, quality 0.2

// Each wrapper below releases its libheif object when it leaves scope, so every early return in
// EncodeHEIF frees whatever was already made.
struct HEIFContext {
    heif_context* ctx = heif_context_alloc();
    ~HEIFContext() { heif_context_free(ctx); }
};
struct HEIFImage {
    heif_image* img = nullptr;
    ~HEIFImage() { heif_image_release(img); }
};
struct HEIFEncoder {
    heif_encoder* enc = nullptr;
    ~HEIFEncoder() { heif_encoder_release(enc); }
};
struct HEIFHandle {
    heif_image_handle* handle = nullptr;
    ~HEIFHandle() { heif_image_handle_release(handle); }
};

// Writer callback for heif_context_write: appends each chunk it is given to the vector passed as
// the user pointer, and always reports success.
heif_error AppendToVector(heif_context*, const void* bytes, size_t size, void* out) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    const auto* p = static_cast<const uint8_t*>(bytes);
    v->insert(v->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// RGBA pixels as a lossy HEVC-coded HEIF file, written into memory.
std::optional<std::vector<uint8_t>> EncodeHEIF(const uint8_t* rgba, int width, int height) {
    HEIFContext context;
    if (!context.ctx) return std::nullopt;
    HEIFImage image;
    if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image.img).code !=
        heif_error_Ok)
        return std::nullopt;
    if (heif_image_add_plane(image.img, heif_channel_interleaved, width, height, 8).code != heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.img, heif_channel_interleaved, &stride);
    if (!plane) return std::nullopt;
    // Source rows are packed at 4 bytes per RGBA pixel (width 100 gives 400 bytes), but the
    // plane's stride may be wider, so rows are copied one at a time.
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), rgba + size_t(y) * rowBytes, rowBytes);
    HEIFEncoder encoder;
    if (heif_context_get_encoder_for_format(context.ctx, heif_compression_HEVC, &encoder.enc).code != heif_error_Ok)
        return std::nullopt;
    heif_encoder_set_lossy_quality(encoder.enc, kHEIFQuality);
    heif_encoder_set_parameter(encoder.enc, "x265:log-level", "none");
    HEIFHandle handle;
    if (heif_context_encode_image(context.ctx, image.img, encoder.enc, nullptr, &handle.handle).code != heif_error_Ok)
        return std::nullopt;
    std::vector<uint8_t> out;
    // The output vector reaches AppendToVector as the writer's user pointer.
    heif_writer writer{1, AppendToVector};
    // An encode that writes no bytes counts as a failure.
    if (heif_context_write(context.ctx, &writer, &out).code != heif_error_Ok || out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// Produces HEIF, not PNG; `type` becomes "heic" only when encoding succeeds and is otherwise left
// untouched. The pixel cap is checked on the 64-bit product before any decoding.
std::optional<std::vector<uint8_t>> ConvertWebPToPNG(ByteView webp, std::string& type) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(webp.data(), webp.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    if (features.width <= 0 || features.height <= 0 ||
        uint64_t(features.width) * uint64_t(features.height) > limits::kMaxConvertedWebPPixels)
        return std::nullopt;
    int width = 0, height = 0;
    // Decoded straight from the find's bytes, with opaque alpha where the picture has none.
    uint8_t* rgba = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
    if (!rgba) return std::nullopt;
    auto heif = EncodeHEIF(rgba, width, height);
    // Freed whether or not the HEIF encoding succeeded.
    WebPFree(rgba);
    if (heif) type = "heic";
    return heif;
}

int quarneWAV(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t D = v.size();
    if (D < kMinBuffer) return 0;
    const std::string original = DeletingPathExtension(c.from());
    // A WebP and its HEIF copy share a number: files, not reports, are counted.
    int& files = c.state<int>();
    ScanAny(c, kRIFFSignatures, D - kSearchEndsBeforeEnd, [&](uint64_t i) -> std::optional<uint64_t> {
        const bool wave = v.matches(i + 8, "WAVE");
        // The RIFF size counts the bytes after the 8-byte header, so a size of 40 gives a 48-byte
        // file; a size that cannot be read gives 8.
        const uint64_t length = uint64_t{v.u32le(i + 4).value_or(0)} + 8;
        // A file longer than the rest of the buffer is rejected, and the search resumes just past
        // its 12-byte signature.
        if (length > D - i) return i + 12;
        c.emit(Find{.offset = i, .length = length, .type = wave ? "wav" : "webp", .name = original, .number = files});
        if (!wave) {
            std::string convertedType;
            if (auto heic = ConvertWebPToPNG(v.sub(i, length), convertedType))
                c.emitMade(MakeBuffer(std::move(*heic)), convertedType, original, files);
        }
        // Counted only for emitted files, so rejected candidates take no number.
        ++files;
        // The search resumes after the whole file, so signatures inside it are not searched for.
        return i + length;
    });
    // Returns the call's found count, not `files`.
    return c.found();
}

// ---- rows ----

FormatRow WAVFormat() {
    using namespace std::string_view_literals;
    // A single synchronous pass covers both form types, and alsoSaves lists the extra types
    // quarneWAV emits.
    return {.type = "wav", .preferenceKey = "scanForWav", .passes = {{{quarneWAV}, RunMode::Sync, true}},
            .signatures = {kRIFFSignatures.begin(), kRIFFSignatures.end()},
            .alsoSaves = {"webp", "heic"},
            // 8-bit mono PCM, four samples.
            .fuzzSeed = "RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1F\0\0\x40\x1F\0\0\x01\0\x08\0"
                        "data\x04\0\0\0\x80\x81\x7F\x80"sv};
}

}  // namespace siltra
