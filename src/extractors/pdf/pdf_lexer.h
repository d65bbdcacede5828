// The PDF scanner: cuts bytes into tokens, parses tokens into objects and
// resolves indirect references through a catalog while it parses. It reads
// only through bounds-checked positions; nesting of arrays, dictionaries and
// reference resolutions is bounded (limits::kMaxPDFNesting).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/byte_view.h"
#include "engine/limits.h"
#include "extractors/pdf/pdf_objects.h"

namespace siltra {

class QuarnerProgress;

// Byte kinds: 0 regular, 1 white space, 2 delimiter.
enum : uint8_t { kPDFRegular = 0, kPDFWhiteSpace = 1, kPDFDelimiter = 2 };
extern const std::array<uint8_t, 256> gCharKind;
std::array<uint8_t, 256> InitCharKind();
inline bool IsPDFWhiteSpace(uint8_t c) { return gCharKind[c] == kPDFWhiteSpace; }
inline bool IsPDFRegular(uint8_t c) { return gCharKind[c] == kPDFRegular; }
inline bool IsPDFDelimiter(uint8_t c) { return gCharKind[c] == kPDFDelimiter; }

enum PDFToken : int {
    pdfTokenNone = 0,
    pdfTokenInteger = 1,
    pdfTokenReal = 2,
    pdfTokenTrue = 3,
    pdfTokenFalse = 4,
    pdfTokenName = 5,
    pdfTokenString = 6,
    pdfTokenArrayStart = 7,
    pdfTokenArrayEnd = 8,
    pdfTokenDictionaryStart = 9,
    pdfTokenDictionaryEnd = 10,
    pdfTokenComment = 11,
    pdfTokenOperator = 12,
    pdfTokenEOF = 13,
};

// What reading one document may cost, in bytes: those its scanners pass
// over (a hostile file makes them pass over the same bytes again and again:
// streams without an end, objects that overlap, tables that share their
// entries) and the cross-reference entries and streams its tables give, all
// against limits::kPDFScanWork* of the document's length. Past it nothing
// more is read; what was read stays.
class PDFScanBudget {
public:
    explicit PDFScanBudget(uint64_t documentLength)
        : allowed_(limits::kPDFScanWorkFactor * documentLength + limits::kPDFScanWorkExtra) {}
    void spend(uint64_t bytes) { spent_ = bytes > UINT64_MAX - spent_ ? UINT64_MAX : spent_ + bytes; }
    bool exhausted() const { return spent_ > allowed_; }
    uint64_t left() const { return exhausted() ? 0 : allowed_ - spent_; }

private:
    uint64_t allowed_;
    uint64_t spent_ = 0;
};

class PDFScanner {
public:
    // Scans `data` from `offset`; new objects go into `arena`. No catalog.
    // The work is spent from `budget` (the document's), or from a budget of
    // the scanner's own for the data's length.
    PDFScanner(ByteView data, uint64_t offset, PDFArena& arena, PDFScanBudget* budget = nullptr);
    PDFScanner(const PDFScanner&) = delete;
    PDFScanner& operator=(const PDFScanner&) = delete;

    void setQuarneController(QuarnerProgress* controller) { quarneController_ = controller; }
    void setOffset(uint64_t offset) { offset_ = offset; }
    uint64_t offset() const { return offset_; }
    // Back to where the last token's leading white space began.
    void unscan() { offset_ = previousOffset_; }

    void scanPastWhiteSpace();
    PDFToken scanToken();
    // Raw bytes of the last name, string or operator token.
    std::string_view scannedString() const { return scannedString_; }
    int64_t scannedInteger() const { return scannedInteger_; }
    double scannedReal() const { return scannedReal_; }
    std::string tokenToString(PDFToken token) const;
    // True when the bytes at the offset begin with `text` (does not move).
    bool scanPastString(std::string_view text) const { return data_.matches(offset_, text); }
    // After the keyword "stream": skips its end of line (LF or CR LF).
    void scanToFirstByteOfStream();
    // From a body's first byte: the offset of the "endstream" that ends it,
    // or the end of the data when there is none.
    uint64_t scanToFirstByteAfterStream();

    // The next object, or null.
    PDFObject* parse();
    // The catalog's indirect object for `number`, parsed on first use; null
    // for a number without entry or once a stop was requested.
    PDFIndirectObject* parseIndirectObject(uint64_t number);
    // Stores the catalog and parses every object in it.
    void parseCatalog(PDFCatalog* catalog);
    void setCatalog(PDFCatalog* catalog) { catalog_ = catalog; }

    int parsedObjects() const { return parsedObjects_; }
    int missingPDFObjectWarningCount() const { return missingPDFObjectWarningCount_; }

private:
    PDFToken scanOneToken();
    PDFObject* parseAt(int depth);
    PDFObject* parseArray(int depth);
    PDFObject* parseDictionary(int depth);
    PDFIndirectObject* resolve(uint64_t number, int depth);
    ByteView streamBody(const PDFDictionary& head, uint64_t start);
    bool stopRequested() const;

    ByteView data_;
    PDFArena& arena_;
    PDFCatalog* catalog_ = nullptr;
    QuarnerProgress* quarneController_ = nullptr;
    uint64_t previousOffset_ = 0;
    uint64_t offset_ = 0;
    std::string_view scannedString_;
    int64_t scannedInteger_ = 0;
    double scannedReal_ = 0;
    PDFScanBudget ownBudget_;
    PDFScanBudget* budget_;
    int parsedObjects_ = 0;
    int missingPDFObjectWarningCount_ = 0;
};

}  // namespace siltra
