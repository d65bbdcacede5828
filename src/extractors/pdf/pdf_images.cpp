// Taking a PDF document apart: every image stream becomes a one-image PDF
// (deep copy of the image and all it references, plus a page around it),
// with an LZW TIFF copy rendered by poppler when wanted; MPEG and /Sound
// streams are saved as sound. Up to eight images are saved at once.
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>

#include "engine/diagnostics.h"
#include "engine/digest.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "extractors/archives/decompress.h"
#include "extractors/media/image_encode.h"
#include "extractors/pdf/pdf_document.h"

namespace siltra {

namespace {

// Process-wide numbers of the sound streams saved, over all documents.
std::atomic<int> gMPEGSoundCount{0};
// Sound files get their own process-wide numbering, kept apart from the MPEG count, so names of
// raw sounds and mp3 files never shift each other.
std::atomic<int> gSoundCount{0};

// Holds a generated PDF as a Buffer, so it can be saved like any slice of an input file and viewed
// again for rendering while the shared pointer keeps it alive.
class StringBuffer final : public Buffer {
public:
    explicit StringBuffer(std::string bytes) : bytes_(std::move(bytes)) {}
    const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    size_t size() const override { return bytes_.size(); }

private:
    std::string bytes_;
};

// Output beyond 511 bytes is cut off, and a formatting error gives an empty string.
std::string Format(const char* format, auto... args) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return std::string(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// Follows an indirect reference to its value; a missing key yields 0, so callers treat 0 as
// absent.
int64_t IntegerFor(const PDFDictionary& dictionary, std::string_view key) {
    const PDFObject* value = ResolvePDFValue(dictionary.objectForKey(key));
    return value ? value->longValue() : 0;
}

// A missing key or a value that is not a name yields an empty view.
std::string_view NameFor(const PDFDictionary& dictionary, std::string_view key) {
    const PDFName* name = AsPDFName(dictionary.objectForKey(key));
    return name ? std::string_view(name->name()) : std::string_view();
}

// Discards poppler's error and debug messages.
void QuietPoppler(const std::string&, void*) {}

}  // namespace

// The PDF is drawn at 72 dpi, so one point becomes one pixel, then converted to straight RGBA or
// grey RGB and encoded as a TIFF; on any failure `result` stays empty.
void renderToTIFFWithPDFKit(PDFRenderRequest& request) {
    // The handler is installed once per process by the static's initialisation, before the first
    // render.
    static const bool quiet = [] {
        poppler::set_debug_error_function(QuietPoppler, nullptr);
        return true;
    }();
    (void)quiet;
    const int w = request.w, h = request.h;
    // The size must fit the int that poppler's loader takes.
    if (w <= 0 || h <= 0 || request.data.size() > INT_MAX) return;
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(request.data.data()), static_cast<int>(request.data.size())));
    // pages() of a locked document crashes poppler: ask first.
    if (!document || document->is_locked() || document->pages() < 1) return;
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) return;
    // A missing /BitsPerComponent reads as 0, so such images render as grey.
    const bool colour = request.bitsPerComponent > 1;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    // A colour copy starts transparent, a grey one black: as a zero-filled bitmap.
    renderer.set_paper_color(colour ? 0x00000000 : 0xFF000000);
    const poppler::image image = renderer.render_page(page.get(), 72.0, 72.0, 0, 0, w, h);
    // A bitmap of another size would not match the pixel buffer filled below, so the copy is
    // dropped.
    if (!image.is_valid() || image.width() != w || image.height() != h) {
        DebugLog(Format("Error: Unable to create bitmap context of size w: %i h: %i", w, h));
        return;
    }
    PixelImage pixels;
    pixels.width = static_cast<uint32_t>(w);
    pixels.height = static_cast<uint32_t>(h);
    pixels.channels = colour ? 4 : 3;
    pixels.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(pixels.channels));
    uint8_t* out = pixels.pixels.data();
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by the renderer's own row stride, which may be longer than 4 x w bytes.
        const auto* row = reinterpret_cast<const uint8_t*>(image.const_data() + static_cast<size_t>(y) * image.bytes_per_row());
        for (int x = 0; x < w; ++x) {
            // argb32 is a native-endian word: B, G, R, A in memory, alpha premultiplied.
            const uint8_t b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2], a = row[4 * x + 3];
            if (colour) {
                // Undoes premultiplication with rounding: a = 128 and c = 64 give (16320 + 64) /
                // 128 = 128; a fully transparent pixel becomes black.
                auto straight = [a](uint8_t c) { return a ? static_cast<uint8_t>(std::min(255, (c * 255 + a / 2) / a)) : uint8_t{0}; };
                *out++ = straight(r);
                *out++ = straight(g);
                *out++ = straight(b);
                *out++ = a;
            } else {
                // Luma weights 0.299, 0.587 and 0.114 with rounding: pure red (255, 0, 0) gives
                // (76245 + 500) / 1000 = 76.
                const auto grey = static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
                *out++ = grey;
                *out++ = grey;
                *out++ = grey;
            }
        }
    }
    auto tiff = EncodeTIFF({pixels});
    if (!tiff) {
        DebugLog("Error: CGImageDestinationFinalize failed");
        return;
    }
    request.result = std::move(tiff);
}

// Builds a new document from the image and everything it references, then adds six objects
// numbered after them: content stream, resources, page, page tree, catalog, ID array, and an info
// dictionary.
std::string QNPDFDocument::singleImageDocument(uint64_t number, int width, int height, std::string_view imageName) const {
    const auto it = catalog_.find(number);
    if (it == catalog_.end()) return {};
    QNPDFDocument single(100);
    PDFArena& arena = single.arena();
    // The image becomes object 1 and what it reaches the following numbers.
    if (!single.deepCopy(*it->second)) return {};
    // Copies are numbered from 1 without gaps, so the count is also the highest number; for an
    // image that references two objects, n is 3 and the new objects take 4 to 10.
    const uint64_t n = single.catalog().size();
    // The arena keeps the text alive because the stream below only views it; the content scales
    // the unit image to width x height points.
    const std::string_view content = arena.keep(
        Format("q Q /Perceptual ri q %i 0 0 %i 0 0 cm ", width, height) + std::string(imageName) + " Do Q   ");
    auto* contentStream = arena.make<PDFStream>(
        std::map<std::string, PDFObject*>{{"/Length", arena.make<PDFInteger>(static_cast<int64_t>(content.size()))}},
        ByteView(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    single.setCatalogObject(contentStream, n + 1);
    const auto parsed = [&](const std::string& text) { return PDFObject::objectWithString(text, arena); };
    const auto ln = [](uint64_t v) { return static_cast<long>(v); };
    // The resource name points at object 1, which is where the image was copied.
    single.setCatalogObject(parsed("<< /ProcSet [ /PDF /ImageB /ImageC /ImageI ] /XObject << " + std::string(imageName) +
                                   " 1 0 R >> >>"),
                            n + 2);
    // The MediaBox matches the drawn image, so the page is exactly the image.
    single.setCatalogObject(
        parsed(Format("<< /Type /Page /Parent %li 0 R /Resources %li 0 R /Contents %li 0 R /MediaBox [ 0 0 %i %i ] >>",
                      ln(n + 4), ln(n + 2), ln(n + 1), width, height)),
        n + 3);
    single.setCatalogObject(parsed(Format("<< /Type /Pages /Count 1 /Kids [ %li 0 R ] >>", ln(n + 3))), n + 4);
    single.setCatalogObject(parsed(Format("<< /Type /Catalog /Pages %li 0 R >>", ln(n + 4))), n + 5);
    single.setCatalogObject(parsed("[ <f03577de61262cd390389ce5de81a0d3> <f03577de61262cd390389ce5de81a0d3> ]"), n + 6);
    single.setCatalogObject(parsed("<< /CreationDate (D:20041002083635Z00'00') /ModDate (D:20041002083635Z00'00') "
                                   "/Producer (Siltra 4.0 Extracted PDF Image) >>"),
                            n + 7);
    // The /Size written here is replaced on output by one more than the highest object number, 11
    // in the example above.
    const PDFDictionary* trailer = AsPDFDictionary(
        parsed(Format("<< /Size %i /Root %li 0 R /Info %li 0 R /ID %li 0 R >>", 8, ln(n + 5), ln(n + 7), ln(n + 6))));
    single.setTrailer(const_cast<PDFDictionary*>(trailer));
    PDFArchiver archiver;
    single.encodeWithCoder(archiver);
    return archiver.archiverData();
}

void QNPDFDocument::saveImageStream(uint64_t number, bool dontSaveDuplicates, bool saveTiffCopy) {
    const auto it = catalog_.find(number);
    if (it == catalog_.end() || !it->second->object() || it->second->object()->kind() != PDFKind::Stream) return;
    const auto& stream = static_cast<const PDFStream&>(*it->second->object());
    const ByteView body = stream.data();
    const ByteView all = data_->view();
    // Bodies of a read document are views into its bytes: saved from there.
    const uint64_t bodyOffset = body.empty() ? 0 : static_cast<uint64_t>(body.data() - all.data());
    if (!body.empty() && !all.has(bodyOffset, body.size())) return;
    const std::string_view type = NameFor(stream, "/Type"), subtype = NameFor(stream, "/Subtype");
    const std::string bareName = DeletingPathExtension(originalFile_);

    if (body.empty()) return;
    // MPEG sound is saved as stored, without decoding, straight from the document's own buffer.
    if (subtype == "/audio#2Fmpeg") {
        quarneController_->saveQuarne(data_, bodyOffset, body.size(), "mp3", bareName, originalOriginalFile_,
                                      gMPEGSoundCount.fetch_add(1));
        return;
    }
    if (type == "/Sound") {
        BufferPtr sound = data_;
        uint64_t from = bodyOffset, length = body.size();
        // A Flate-compressed sound is inflated first and saved whole from its own buffer; if
        // inflation fails, nothing is saved.
        if (NameFor(stream, "/Filter") == "/FlateDecode") {
            uint64_t consumed = 0;
            sound = Inflate(body, 0, consumed);
            if (!sound) return;
            from = 0;
            length = sound->size();
        }
        const std::string_view encoding = NameFor(stream, "/E");
        // The name carries /B and /C and the /E name without its slash: /B 16, /C 2, /E /Signed
        // give "-16-2-Signed".
        const std::string name = bareName + Format("-%i-%i-", static_cast<int>(IntegerFor(stream, "/B")),
                                                   static_cast<int>(IntegerFor(stream, "/C"))) +
                                 std::string(encoding.empty() ? encoding : encoding.substr(1));
        quarneController_->saveQuarne(sound, from, length, "raw", name, originalOriginalFile_, gSoundCount.fetch_add(1));
        return;
    }
    if (subtype != "/Image") return;

    // Without duplicate checking every image records the key 0, which is never consulted.
    const uint32_t digest = dontSaveDuplicates ? Md5DigestNumber(body) : 0;
    {
        std::lock_guard lock(streamDigestsLock_);
        if (!streamDigests_) streamDigests_.emplace();
        // The check and the insertion share one lock, so two savers cannot both keep the same
        // image body.
        if (dontSaveDuplicates && streamDigests_->count(digest)) return;
        streamDigests_->emplace(digest, static_cast<int>(number));
    }
    const int64_t width = IntegerFor(stream, "/Width"), height = IntegerFor(stream, "/Height");
    const int64_t bitsPerComponent = IntegerFor(stream, "/BitsPerComponent");
    // Images 2 pixels or less on a side are skipped, as are sizes that do not fit an int.
    if (width <= 2 || height <= 2 || width > INT_MAX || height > INT_MAX) return;
    std::string_view imageName = NameFor(stream, "/Name");
    if (imageName.size() < 2) imageName = "/QuarnedImage";

    std::string pdf = singleImageDocument(number, static_cast<int>(width), static_cast<int>(height), imageName);
    if (pdf.empty()) return;
    // The PDF and its TIFF copy share one number, starting at 1, so the two files can be paired.
    const int savedNumber = saveCounter_.fetch_add(1) + 1;
    auto saved = std::make_shared<StringBuffer>(std::move(pdf));
    quarneController_->saveQuarne(saved, 0, saved->size(), "pdf", originalFile_, originalOriginalFile_, savedNumber);

    // Rendering memory grows with the pixel count: a larger image keeps its PDF copy only.
    if (!saveTiffCopy || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > limits::kMaxPDFTiffPixels)
        return;
    PDFRenderRequest request{saved->view(), static_cast<int>(width), static_cast<int>(height),
                             static_cast<int>(bitsPerComponent), std::nullopt};
    renderToTIFFWithPDFKit(request);
    if (!request.result) return;
    auto tiff = MakeBuffer(std::move(*request.result));
    quarneController_->saveQuarne(tiff, 0, tiff->size(), "tiff", bareName, originalOriginalFile_, savedNumber);
}

void QNPDFDocument::saveImages(bool avoidDuplicates, bool saveTiffCopy) {
    if (!data_ || !quarneController_) return;
    {
        std::lock_guard lock(streamDigestsLock_);
        // Each run starts with an empty digest set, so duplicates are only detected within one
        // document.
        streamDigests_.emplace();
        streamDigests_->reserve(5000);
    }
    saveCounter_ = 0;
    std::vector<uint64_t> streams;
    for (const auto& [number, entry] : catalog_) {
        if (quarneController_->stopQuarner()) break;
        if (entry->object() && entry->object()->kind() == PDFKind::Stream) streams.push_back(number);
    }

    // At most eight savers, each taking the next stream in turn. They run in
    // the arena of the calling thread (the job's) when there is one, else in
    // an arena of their own; no lock is held across the wait.
    std::atomic<size_t> next{0};
    auto saver = [&] {
        // Each saver claims the next unsaved index atomically, so no stream is saved twice, and a
        // stop request ends every saver after its current stream.
        for (size_t i; !quarneController_->stopQuarner() && (i = next.fetch_add(1)) < streams.size();) {
            // A failing stream is logged and skipped, so one bad image does not end the saver.
            try {
                saveImageStream(streams[i], avoidDuplicates, saveTiffCopy);
            } catch (const std::exception& e) {
                DebugLog(std::string("image of ") + originalFile_ + " not saved: " + e.what());
            }
        }
    };
    const size_t savers = std::min<size_t>(streams.size(), limits::kMaxPDFImageSavers);
    auto runSavers = [&] {
        tbb::task_group group;
        for (size_t k = 0; k < savers; ++k) group.run(saver);
        group.wait();
    };
    if (savers > 0) {
        if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) {
            runSavers();
        } else {
            // The private arena is given no more threads than there are savers allowed.
            tbb::task_arena own(std::min(limits::kMaxPDFImageSavers, tbb::this_task_arena::max_concurrency()));
            own.execute(runSavers);
        }
    }
    // Progress is reported as the whole file once saving ends, whether or not it was stopped.
    quarneController_->bytesQuarnedInFile(data_->size());
    std::lock_guard lock(streamDigestsLock_);
    // The digests are freed once saving ends; saveImageStream creates the set again if it is
    // called on its own.
    streamDigests_.reset();
}

int QuarnePDFDocument(const BufferPtr& data, QuarnerProgress& controller, const std::string& path,
                      const std::string& originally, bool avoidDuplicates, bool saveTiffCopy) {
    // The result is always 1, even when the data is missing or parsing fails.
    if (!data) return 1;
    try {
        // Capacity hint: about one object per 100 bytes, plus 10000.
        QNPDFDocument document(data->size() / 100 + 10000);
        document.setQuarneController(&controller);
        document.setData(data);
        document.setOriginalFile(path);
        document.setOriginalOriginalFile(originally);
        // After parsing, 40% of the file is reported as done.
        controller.bytesQuarnedInFile(static_cast<uint64_t>(0.4 * static_cast<double>(data->size())));
        // An encrypted document is parsed but no streams are saved from it.
        if (!document.isEncrypted()) document.saveImages(avoidDuplicates, saveTiffCopy);
    } catch (const std::exception&) {
        // Exceptions from parsing or saving are written to the error log, and the call still
        // returns 1.
        controller.writeToErrorLog("Error while parsing PDF in " + path + "\n");
    }
    return 1;
}

}  // namespace siltra
