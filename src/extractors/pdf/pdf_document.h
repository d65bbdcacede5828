// A PDF document: its cross-reference tables and trailers read (following
// /Prev), every listed object parsed, and the writer that emits a catalog as
// a complete PDF 1.3 file. The image extractor takes a document apart into
// one-image PDFs (with TIFF copies when wanted) and saves its sound streams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/buffer.h"
#include "engine/extractor_call.h"
#include "engine/limits.h"
#include "engine/quarner_progress.h"
#include "extractors/pdf/pdf_lexer.h"
#include "extractors/pdf/pdf_objects.h"

namespace siltra {

// Every complete PDF document in the call's buffer, measured by its end
// markers and saved; a buffer that is one also has its images taken out,
// with TIFF copies when TIFFs are searched. Returns the documents saved.
int quarnePDF(ExtractorCall& c);
// The page text of the PDF that is the call's buffer: as text in the
// preferred encoding, or with `format` "rtf" as RTF and as a Word document.
// Returns the text files saved (the Word copy is not counted).
int quarneForTextWithPDFKit(ExtractorCall& c, std::string_view format);
// The PostScript file named by the call's from-name, converted to PDF and
// searched like one (with TIFF copies); the conversion is killed after
// `timeout` or on a stop request. Returns the documents saved.
int quarnePostScript(ExtractorCall& c,
                     std::chrono::milliseconds timeout = std::chrono::seconds(limits::kPostScriptTimeoutSeconds));

class QNPDFDocument {
public:
    // `capacity`: the expected number of objects (a hint only).
    explicit QNPDFDocument(size_t capacity = 100);
    QNPDFDocument(const QNPDFDocument&) = delete;
    QNPDFDocument& operator=(const QNPDFDocument&) = delete;

    void setQuarneController(QuarnerProgress* controller) { quarneController_ = controller; }
    // Keeps the bytes, reads the cross-reference tables and trailers and
    // parses every listed object. An unreadable file leaves the catalog empty.
    void setData(BufferPtr data);
    // The offset that "startxref" before the end marker ending at `end` names; 0 when none.
    uint64_t findCatalogAddressFrom(uint64_t end) const;
    // Reads the table (or cross-reference stream) at `offset` and every older
    // one its trailers chain to with /Prev, then parses the catalog; false
    // when no table stands there.
    bool readCatalog(uint64_t offset);

    const PDFCatalog& catalog() const { return catalog_; }
    const BufferPtr& data() const { return data_; }
    PDFArena& arena() { return arena_; }
    PDFDictionary* trailer() const { return trailer_; }
    void setTrailer(PDFDictionary* trailer) { trailer_ = trailer; }
    uint64_t encryptionInfo() const { return encryptionInfo_; }
    bool isEncrypted() const { return encryptionInfo_ != 0; }
    // Wraps `object` in an indirect object numbered `index` (generation 0).
    PDFIndirectObject* setCatalogObject(PDFObject* object, uint64_t index);
    // Deep-copies `object` (with all it references) into this document,
    // numbering copies from the next free number; returns the copy.
    PDFObject* deepCopy(const PDFObject& object);
    void setOriginalFile(std::string path) { originalFile_ = std::move(path); }
    void setOriginalOriginalFile(std::string path) { originalOriginalFile_ = std::move(path); }

    // Writes the whole document: header, objects 1..n, table, trailer.
    void encodeWithCoder(PDFArchiver& coder) const;

    // Saves every image, MPEG sound and /Sound stream, up to eight at once.
    void saveImages(bool avoidDuplicates, bool saveTiffCopy);
    void saveImageStream(uint64_t number, bool dontSaveDuplicates, bool saveTiffCopy);
    // The one-page PDF that shows only the image stream held by object
    // `number`, w x h points; empty when the object is no stream.
    std::string singleImageDocument(uint64_t number, int width, int height, std::string_view imageName) const;

private:
    PDFDictionary* readXRefStream(uint64_t offset);

    BufferPtr data_;
    PDFArena arena_;
    // Reading the tables and every object spends from one budget.
    PDFScanBudget budget_{0};
    uint64_t tableEntriesRead_ = 0;
    PDFCatalog catalog_;
    PDFDictionary* trailer_ = nullptr;
    QuarnerProgress* quarneController_ = nullptr;
    uint64_t encryptionInfo_ = 0;
    std::string originalFile_, originalOriginalFile_;
    std::atomic<int> saveCounter_{0};
    std::mutex streamDigestsLock_;
    std::optional<std::unordered_map<uint32_t, int>> streamDigests_;
};

// A render request: a one-image PDF in, an LZW TIFF of w x h pixels out.
struct PDFRenderRequest {
    ByteView data;
    int w = 0, h = 0, bitsPerComponent = 8;
    std::optional<std::vector<uint8_t>> result;
};
// Renders the first page with poppler; RGBA (8 bits) for images of more than
// one bit per component, else grey stored as RGB. Sets `result` on success.
void renderToTIFFWithPDFKit(PDFRenderRequest& request);

// Takes a whole PDF apart: each image becomes a one-image PDF (and a TIFF copy when wanted), sound streams are saved. Returns 1.
int QuarnePDFDocument(const BufferPtr& data, QuarnerProgress& controller, const std::string& path,
                      const std::string& originally, bool avoidDuplicates, bool saveTiffCopy);

}  // namespace siltra
