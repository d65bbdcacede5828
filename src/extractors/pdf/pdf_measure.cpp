// PDF documents inside a buffer, measured by byte searches alone: from the
// "%PDF-1" header through the last "%%EOF" of its incremental updates, and
// checked against the last entry of its final cross-reference table. Only a
// buffer that is itself a PDF goes on to the image extractor.
#include <algorithm>
#include <optional>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "extractors/pdf/pdf_document.h"

namespace siltra {
namespace {

constexpr Signature kHeader{.bytes = "%PDF-1"};
// After "%%EOF", this many bytes tell what follows: another document
// ("%PDF-"), an incremental update ("obj", "/Cata") or neither.
constexpr uint64_t kAfterEOFWindow = 64;
// The object a cross-reference entry points to names itself ("obj") within
// this many bytes.
constexpr uint64_t kObjectWindow = 32;
// A classic cross-reference entry is 20 bytes: a 10-digit offset, a blank, a
// 5-digit generation, a blank, the type letter and a two-byte line end.
constexpr uint64_t kEntrySize = 20;
constexpr uint64_t kEntryTypeBeforeTrailer = 3;
// Keywords starting below this offset have no room for an entry before them.
constexpr uint64_t kFirstTrailerOffset = 31;

enum class Outcome { Complete, Rejected, Incomplete };
struct Measured {
    Outcome outcome;
    uint64_t end = 0;  // one past the document (and its trailing line ends)
};

bool Contains(ByteView window, std::string_view needle) { return window.find(needle).has_value(); }

// The decimal number starting at `at` (after blanks), read no further than
// `limit`; nothing when there is none. Values past `cap` are held at it.
std::optional<uint64_t> DecimalAt(ByteView v, uint64_t at, uint64_t limit, uint64_t cap) {
    while (at < limit && (v.at(at) == ' ' || v.at(at) == '\r' || v.at(at) == '\n' || v.at(at) == '\t')) ++at;
    if (at < limit && v.at(at) == '+') ++at;
    if (at >= limit || v.at(at) < '0' || v.at(at) > '9') return std::nullopt;
    uint64_t value = 0;
    for (; at < limit && v.at(at) >= '0' && v.at(at) <= '9'; ++at) value = std::min(cap, value * 10 + (v.at(at) - '0'));
    return value;
}

// What one search learnt: the first occurrence of a needle at or after
// `from`, or kNone when there is none from there to the buffer's end. Kept
// from candidate to candidate, and from window to window.
struct Memo {
    static constexpr uint64_t kNone = UINT64_MAX;
    bool valid = false;
    uint64_t from = 0;
    uint64_t hit = kNone;
};

// What the document search keeps between candidates: the searches that
// measuring shares, and the last "trailer" before a document's end.
struct PDFSearch {
    Memo startxrefs, eofs, trailers;
    uint64_t lastTrailerEnd = Memo::kNone;
    uint64_t lastTrailer = Memo::kNone;
};

class PDFMeasurer {
public:
    PDFMeasurer(ByteView v, PDFSearch& search) : v_(v), L_(v.size()), s_(search) {}

    Measured measure(uint64_t start) {
        uint64_t p = start;
        bool noTrailer = false;
        std::optional<uint64_t> lastEOF;
        for (;;) {
            // "startxref" first: a "trailer" keyword counts only before it, so
            // a document whose cross-reference is a stream never borrows the
            // trailer of a document that follows it.
            const auto startxref = find("startxref", s_.startxrefs, p, L_ - 8);
            if (!startxref) break;
            const auto eof = find("%%EOF", s_.eofs, *startxref, L_ - 4);
            if (!eof) break;
            if (!find("trailer", s_.trailers, p, *startxref)) noTrailer = true;
            lastEOF = eof;
            const ByteView after = v_.sub(*eof, std::min<uint64_t>(*eof + kAfterEOFWindow, L_ - 4) - *eof);
            if (Contains(after, "%PDF-")) break;  // the next document
            if ((Contains(after, "/Cata") || Contains(after, "obj")) && *eof < L_ - 8) {
                p = *eof;  // an incremental update: measure on from here
                continue;
            }
            break;
        }
        // An update that never ends leaves the document as complete as it was
        // at its last "%%EOF".
        if (!lastEOF) return {Outcome::Incomplete};
        uint64_t end = *lastEOF + 5;
        while (end < L_ && (v_.at(end) == '\r' || v_.at(end) == '\n' || v_.at(end) == ' ')) ++end;
        if (noTrailer) return {Outcome::Complete, end};
        return {lastEntryAgrees(start, end) ? Outcome::Complete : Outcome::Rejected, end};
    }

private:
    // The first start in [from, bound) of `needle`. Candidates that share an
    // end share these searches: headers that never end, or that end only in a
    // later document, cost one pass over the buffer in all, not one each.
    std::optional<uint64_t> find(std::string_view needle, Memo& memo, uint64_t from, uint64_t bound) {
        if (!(memo.valid && memo.from <= from && (memo.hit == Memo::kNone || memo.hit >= from)))
            memo = {true, from, v_.find(needle, from).value_or(Memo::kNone)};
        if (memo.hit == Memo::kNone || memo.hit >= bound) return std::nullopt;
        return memo.hit;
    }

    // The last cross-reference entry before the final "trailer" keyword must
    // point at an object of this document (or be a free entry).
    bool lastEntryAgrees(uint64_t start, uint64_t end) {
        if (end < 9) return false;
        if (s_.lastTrailerEnd != end) {
            s_.lastTrailerEnd = end;
            // The last "trailer" that starts at or before end - 9.
            s_.lastTrailer = v_.first(end - 2).findLast("trailer").value_or(Memo::kNone);
        }
        const uint64_t trailer = s_.lastTrailer;
        if (trailer == Memo::kNone || trailer < start || trailer < kFirstTrailerOffset) return false;
        const uint64_t offset = DecimalAt(v_, trailer - kEntrySize, trailer, L_).value_or(0);
        if (offset == 0 || offset >= L_ - 32) return v_.at(trailer - kEntryTypeBeforeTrailer) == 'f';
        const auto object = CheckedAdd(start, offset);
        if (!object || *object >= L_) return false;
        return Contains(v_.sub(*object, std::min<uint64_t>(kObjectWindow, L_ - *object)), "obj");
    }

    static std::optional<uint64_t> CheckedAdd(uint64_t a, uint64_t b) {
        if (b > UINT64_MAX - a) return std::nullopt;
        return a + b;
    }

    ByteView v_;
    uint64_t L_;
    PDFSearch& s_;
};

}  // namespace

int quarnePDF(ExtractorCall& c) {
    const ByteView v = c.view();
    if (v.size() < limits::kMinPDFBuffer) return 0;
    const bool saveTiffCopy = c.settings().searches("tiff");
    PDFMeasurer measurer(v, c.state<PDFSearch>());
    c.scan(kHeader, v.size() - 8, [&](uint64_t start) -> std::optional<uint64_t> {
        const Measured m = measurer.measure(start);
        if (m.outcome == Outcome::Incomplete) return std::nullopt;  // nothing complete can follow
        // A rejected document's end may belong to a complete one that starts
        // after this header (a header left of a cut-off copy): search on.
        if (m.outcome == Outcome::Rejected) return start + 1;
        if (m.end - start >= limits::kMinPDFLength) {
            c.emit(start, m.end - start, "pdf");
            if (start == 0)
                QuarnePDFDocument(c.data(), c.progress(), c.from(), c.originally(), true, saveTiffCopy);
        }
        return m.end;
    });
    return c.found();
}

// ---- rows ----

namespace {

// A PDF input's page text: plain text now, styled text beside the
// extractors; the type loop's text rows then leave the input alone.
void PDFInputText(ExtractorCall& c, WholeInputState& state) {
    state.count += quarneForTextWithPDFKit(c, "ascii");
    state.textHandled = true;
}
void PDFInputStyledText(ExtractorCall& c, WholeInputState&) {
    quarneForTextWithPDFKit(c, "rtf");
}

// PostScript inputs are converted to PDF; an input whose PDF held something is done.
int PostScriptInput(ExtractorCall& c, bool& done) {
    const int found = quarnePostScript(c);
    done = found != 0;
    return found;
}

}  // namespace

FormatRow PDFFormat() {
    using namespace std::string_view_literals;
    return {.type = "pdf", .preferenceKey = "scanForPDF", .passes = {{{quarnePDF}, RunMode::Sync, true}},
            .signatures = {&kHeader}, .thumbnailed = true,
            .inputReaders = {{.step = 10, .inputExtensions = {"pdf"}, .whenSearching = {"ascii"}, .read = PDFInputText},
                             {.step = 13, .inputExtensions = {"pdf"}, .whenSearching = {"rtf"},
                              .read = PDFInputStyledText, .mode = RunMode::Queued, .marksTextHandled = true}},
            .inputFileReaders = {{.extensions = {"ps", "eps"}, .read = PostScriptInput}},
            // One page of text with a classic cross-reference table.
            .fuzzSeed = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n"
                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n"
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                        "/Resources << /Font << /F1 5 0 R >> >> >>\n"
                        "endobj\n4 0 obj\n<< /Length 34 >>\nstream\nBT /F1 12 Tf 10 50 Td (Fuzz) Tj ET\n"
                        "endstream\nendobj\n5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n"
                        "endobj\nxref\n0 6\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
                        "0000000115 00000 n \n0000000241 00000 n \n0000000325 00000 n \ntrailer\n"
                        "<< /Size 6 /Root 1 0 R >>\nstartxref\n395\n%%EOF\n"sv};
}

}  // namespace siltra
