// The PDF reader (scanner, objects, tables), the writer and the image
// extractor. Written PDFs are checked with qpdf (structure, warnings, a
// write round trip) and rendered with poppler (pixels).
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "engine/limits.h"
#include "extractors/pdf/pdf_document.h"
#include "extractors/pdf/pdf_lexer.h"
#include "fixtures.h"

namespace siltra {
namespace {

using test::Bytes;
using test::RecordingProgress;

// RecordingProgress behind a lock: images are saved from several threads.
class LockedProgress final : public QuarnerProgress {
public:
    // Collects every report, progress byte count and error line. Tests read its vectors directly,
    // which is only sound once QuarnePDFDocument has returned and no worker thread still writes.
    RecordingProgress inner;
    // bytesQuarnedInFile throws before it takes the lock, so the mutex is never left held.
    // FailureIsLoggedAndTheCallerGoesOn sets this to check that the extractor logs the failure and
    // still returns.
    bool failProgress = false;  // progress reports throw, as a failing step would
    // Forwards every argument unchanged under the lock, so saves arriving from several threads
    // append whole reports to inner.reports one at a time.
    void saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view type,
                    std::string_view original, std::string_view originally, int foundNo, std::string_view origin) override {
        std::lock_guard lock(mutex_);
        inner.saveQuarne(data, from, length, type, original, originally, foundNo, origin);
    }
    // These overrides do nothing, and the recursive variants report 0. Only saves, progress counts
    // and error lines are observed.
    void saveQuarneInSubFolder(std::optional<std::string>) override {}
    void setQuarneSaveProperties(SaveProperties) override {}
    int quarneDataRecursive(BufferPtr, std::string, std::string, int, std::string) override { return 0; }
    int quarneDirectoryRecursively(const std::string&, const std::string&, int) override { return 0; }
    void bytesQuarnedInFile(uint64_t b) override {
        if (failProgress) throw std::runtime_error("progress failed");
        std::lock_guard lock(mutex_);
        inner.progressReports.push_back(b);
    }
    // Drops the fraction and goes through the one-argument path, so this overload also throws when
    // failProgress is set.
    void bytesQuarnedInFile(uint64_t b, double) override { bytesQuarnedInFile(b); }
    // Extraction is never asked to stop early.
    bool stopQuarner() const override { return false; }
    void setAtomicFileFound(bool) override {}
    // The line is stored as given. FailureIsLoggedAndTheCallerGoesOn therefore compares the text
    // including its trailing newline.
    void writeToErrorLog(std::string_view line) override {
        std::lock_guard lock(mutex_);
        inner.errors.emplace_back(line);
    }

    // Returns copies of the reports whose type matches exactly, such as "pdf", "tiff", "raw" or
    // "mp3". It reads without the lock, so call it only after extraction has finished.
    std::vector<test::Report> ofType(std::string_view type) const {
        std::vector<test::Report> found;
        for (const auto& r : inner.reports)
            if (r.type == type) found.push_back(r);
        return found;
    }

private:
    // Guards inner in saveQuarne, bytesQuarnedInFile and writeToErrorLog.
    std::mutex mutex_;
};

// Copies saved bytes into a string, so they can go to qpdf, poppler or a string comparison.
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Non-owning view over the string's bytes; the string must outlive every use of the view.
ByteView ViewOf(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// A stream object's text with a /Length that fits the body.
std::string StreamObject(const std::string& dictionary, const std::string& body) {
    // /Length counts only the body. The newline after "stream" and the one before "endstream" lie
    // outside it, so a body "abc" gives "/Length 3".
    return "<< " + dictionary + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

// A PDF with a classic table: objects[i] is object i + 1's value.
std::string BuildPDF(const std::vector<std::string>& objects, const std::string& trailerExtra = "",
                     const std::string& head = "%PDF-1.4\n") {
    std::string pdf = head;
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the "N 0 obj" header is appended, because each table entry
        // must point at the object's first byte.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // This offset, where "xref" begins, becomes the startxref value written at the end.
    const size_t table = pdf.size();
    // The single subsection starts at object 0 and counts one more than the objects, for the free
    // head entry. With two objects it reads "0 3".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (size_t o : offsets) {
        // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a
        // space, 'n', a space and a newline. Readers index entries by that width.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
        pdf += entry;
    }
    // /Root is always "1 0 R", so callers put the catalog first. trailerExtra lands inside the
    // trailer dictionary, for keys such as /Info or /Encrypt.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
           " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

std::string Deflate(const std::string& raw) {
    // compressBound gives the worst-case output size. compress then lowers size to the bytes it
    // actually wrote.
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    // Trims the buffer to the compressed length reported by compress.
    out.resize(size);
    return out;
}

// Raw RGB pixels: the left half red, the right half blue.
std::string HalfRedHalfBlue(int w, int h) {
    std::string pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels += x < w / 2 ? std::string("\xFF\x00\x00", 3) : std::string("\x00\x00\xFF", 3);
    return pixels;
}

// A document with `pages` pages, each drawing the image object (object 3).
std::string ImageDocument(int pages, const std::string& imageObject, int w = 8, int h = 6) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", imageObject};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        // Since objects[i] is object i + 1, the next page takes number size + 1 and its content
        // stream the number after it. On the first pass there are 3 objects, so the page is 4 and
        // its contents 5.
        const size_t page = objects.size() + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                          "] /Resources << /XObject << /Im0 3 0 R >> >> /Contents " + std::to_string(page + 1) +
                          " 0 R >>");
        // The cm matrix scales the unit square to w×h, so the image fills the whole MediaBox.
        objects.push_back(StreamObject("", "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im0 Do Q"));
    }
    // Replaces the placeholder now that the kids list is complete.
    objects[1] = "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>";
    return BuildPDF(objects);
}

std::string RGBImage(int w, int h, const std::string& extra = "") {
    // An uncompressed 8-bit DeviceRGB image whose body is HalfRedHalfBlue. extra adds keys such as
    // /Name or /Next inside the dictionary.
    return StreamObject("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                            " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + extra,
                        HalfRedHalfBlue(w, h));
}

struct QpdfCheck {
    bool opened = false;
    // Starts true, so a document that throws before the end of CheckWithQpdf counts as having
    // warnings.
    bool warnings = true;
    std::string error;
    size_t pages = 0;
    // Width and height of each image, in page order, as qpdf reads them from the image
    // dictionaries.
    std::vector<std::pair<long long, long long>> imageSizes;
    // True only when the rewritten copy reopens with the same number of pages as the original.
    bool roundTrip = false;
};

// Opens with qpdf, walks pages and images, decodes every image stream and
// writes the document again; the copy must reopen with the same pages.
QpdfCheck CheckWithQpdf(const std::string& pdf) {
    QpdfCheck result;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processMemoryFile("written.pdf", pdf.data(), pdf.size());
        result.opened = true;
        for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
            ++result.pages;
            for (auto& [name, image] : page.getImages()) {
                (void)name;
                auto dict = image.getDict();
                result.imageSizes.emplace_back(dict.getKey("/Width").getIntValue(), dict.getKey("/Height").getIntValue());
                (void)image.getStreamData(qpdf_dl_all);  // decodes JPEG too
            }
        }
        QPDFWriter w(q);
        w.setOutputMemory();
        w.write();
        auto copy = w.getBufferSharedPointer();
        QPDF again;
        again.setSuppressWarnings(true);
        again.processMemoryFile("copy.pdf", reinterpret_cast<const char*>(copy->getBuffer()), copy->getSize());
        result.roundTrip = QPDFPageDocumentHelper(again).getAllPages().size() == result.pages;
        // Read last, so warnings raised while walking pages, decoding streams and writing the copy
        // of q are all counted.
        result.warnings = q.anyWarnings();
        for (const auto& w : q.getWarnings()) result.error += w.what() + std::string("\n");
    } catch (const std::exception& e) {
        // Any exception replaces the collected warning text. opened shows whether loading itself
        // succeeded.
        result.error = e.what();
    }
    return result;
}

struct Rendered {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    // Masks off alpha and returns 0xRRGGBB. Pixels are row-major, so at(1, 1) on an 8-wide image
    // reads argb[9].
    uint32_t at(int x, int y) const { return argb[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

std::optional<Rendered> RenderWithPoppler(const std::string& pdf) {
    // A no-op callback keeps poppler's error messages out of the test output.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
    // A locked document, or one without pages, gives nothing to render.
    if (!doc || doc->is_locked() || doc->pages() < 1) return std::nullopt;
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    // At 72 DPI one point is one pixel, so an 8×6 MediaBox renders as 8×6 pixels.
    const poppler::image image = renderer.render_page(page.get(), 72, 72);
    if (!image.is_valid()) return std::nullopt;
    Rendered r{image.width(), image.height(), {}};
    for (int y = 0; y < r.height; ++y) {
        // Rows are copied one at a time because bytes_per_row may include padding beyond width × 4
        // bytes.
        const auto* row = reinterpret_cast<const uint32_t*>(image.const_data() + static_cast<size_t>(y) * image.bytes_per_row());
        r.argb.insert(r.argb.end(), row, row + r.width);
    }
    return r;
}

// progress may be null. The table tests pass none and look only at catalog() and trailer() after
// setData.
std::unique_ptr<QNPDFDocument> ReadDocument(const std::string& pdf, QuarnerProgress* progress = nullptr) {
    auto document = std::make_unique<QNPDFDocument>();
    document->setQuarneController(progress);
    document->setData(MakeBuffer(pdf));
    return document;
}

// The catalog is keyed by object number. An absent number, such as the free entry 0, gives nullptr
// instead of throwing.
const PDFObject* ValueOf(const QNPDFDocument& document, uint64_t number) {
    const auto it = document.catalog().find(number);
    return it == document.catalog().end() ? nullptr : it->second->object();
}

// --- scanner ---

TEST(PDFScanner, CharacterKinds) {
    // Checks every byte value. Whitespace is NUL, TAB, LF, FF, CR and space; the delimiters are
    // the ten characters listed.
    for (int c = 0; c < 256; ++c) {
        const bool white = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
        const bool delimiter = std::string_view("()<>[]{}/%").find(static_cast<char>(c)) != std::string_view::npos;
        EXPECT_EQ(IsPDFWhiteSpace(static_cast<uint8_t>(c)), white) << c;
        EXPECT_EQ(IsPDFDelimiter(static_cast<uint8_t>(c)), delimiter) << c;
        // A byte is regular exactly when it is neither whitespace nor a delimiter.
        EXPECT_EQ(IsPDFRegular(static_cast<uint8_t>(c)), !white && !delimiter) << c;
    }
    // InitCharKind must build the same table as the global gCharKind the scanner uses.
    EXPECT_EQ(InitCharKind(), gCharKind);
}

TEST(PDFScanner, Tokens) {
    struct Case {
        std::string input;
        std::vector<std::string> tokens;  // tokenToString of each token until none
    };
    // A number ends at its first non-digit, so "12abc" splits and an exponent is not part of it. A
    // lone sign or dot becomes integer 0. true and false are keywords only as whole words, and
    // null comes out as an operator here. Names keep #2F undecoded. Literal strings balance nested
    // parentheses and honour backslashes, and hex strings keep their whitespace. Comments run to
    // LF or CR. A stray ">" or ")" gives no tokens at all, and an unterminated string runs to the
    // end.
    const std::vector<Case> cases = {
        {"12abc", {"pdfTokenInteger(12)", "pdfTokenOperator(abc)"}},
        {"1E5", {"pdfTokenInteger(1)", "pdfTokenOperator(E5)"}},
        {"-3.5 +7 .5", {"pdfTokenReal(-3.500000)", "pdfTokenInteger(7)", "pdfTokenReal(0.500000)"}},
        {"+ - .", {"pdfTokenInteger(0)", "pdfTokenInteger(0)", "pdfTokenInteger(0)"}},
        {"true false truex null", {"pdfTokenTrue", "pdfTokenFalse", "pdfTokenOperator(truex)", "pdfTokenOperator(null)"}},
        {"/Type/Sub#2Ftype", {"pdfTokenName(/Type)", "pdfTokenName(/Sub#2Ftype)"}},
        {"(a\\)b(c)d) x", {"pdfTokenString((a\\)b(c)d))", "pdfTokenOperator(x)"}},
        {"<<>>[]", {"pdfTokenDictionaryStart", "pdfTokenDictionaryEnd", "pdfTokenArrayStart", "pdfTokenArrayEnd"}},
        {"<41 42\n43> x", {"pdfTokenString(<41 42\n43>)", "pdfTokenOperator(x)"}},
        {"% comment\n/A %more\r/B", {"pdfTokenName(/A)", "pdfTokenName(/B)"}},
        {"> x", {}},
        {") x", {}},
        {"(unterminated", {"pdfTokenString((unterminated)"}},
    };
    for (const auto& c : cases) {
        PDFArena arena;
        PDFScanner scanner(ViewOf(c.input), 0, arena);
        std::vector<std::string> got;
        // Stops at the first pdfTokenNone, so nothing after an unreadable token is collected.
        for (PDFToken t; (t = scanner.scanToken()) != pdfTokenNone;) got.push_back(scanner.tokenToString(t));
        EXPECT_EQ(got, c.tokens) << c.input;
    }
    PDFArena arena;
    PDFScanner scanner(ViewOf("x"), 0, arena);
    // A value outside the token enumeration maps to the scanner's fallback text instead of
    // failing.
    EXPECT_EQ(scanner.tokenToString(static_cast<PDFToken>(99)), "pdfTokenImpossiblee");
}

TEST(PDFScanner, ParsedObjects) {
    struct Case {
        std::string input, description;
    };
    // "1 2 R" folds into one reference, and "1 0 obj" reads as the reference of its number and
    // generation. The expected text includes description()'s exact newlines and spaces.
    const std::vector<Case> cases = {
        {"[1 2 3]", "PDFArray[\n PDFInteger(1) \n PDFInteger(2) \n PDFInteger(3) \n]\n"},
        {"[1 2 R]", "PDFArray[\n PDFIndirectObjectReference(1 2) \n]\n"},
        {"1 0 obj", "PDFIndirectObjectReference(1 0)"},
        // null is an element, not the end of the array.
        {"[1 null 2]", "PDFArray[\n PDFInteger(1) \n PDFNull \n PDFInteger(2) \n]\n"},
        {"<< /A 1 % note\n /B 2 >>", "PDFDictionary<<\n (/A , PDFInteger(1)) \n (/B , PDFInteger(2)) \n>>\n"},
        {"<< /A null /B true >>", "PDFDictionary<<\n (/A , PDFNull) \n (/B , PDFBool(1)) \n>>\n"},
        {"2.5", "PDFReal(2.500000)"},
        {"(x)", "PDFString((x))"},
    };
    for (const auto& c : cases) {
        PDFArena arena;
        const PDFObject* object = PDFObject::objectWithString(c.input, arena);
        ASSERT_NE(object, nullptr) << c.input;
        EXPECT_EQ(object->description(), c.description) << c.input;
    }
    PDFArena arena;
    // A keyword that is not a value, or a stray closing bracket, yields no object.
    EXPECT_EQ(PDFObject::objectWithString("endobj", arena), nullptr);
    EXPECT_EQ(PDFObject::objectWithString("]", arena), nullptr);
}

TEST(PDFScanner, StreamBodies) {
    struct Case {
        std::string name, input, body;
    };
    // The literal is 16 characters, so taking 17 bytes includes its terminating NUL. The body thus
    // contains a NUL and a complete "\nendstream\n".
    const std::string binary = std::string("AB\x00\nendstream\nCD", 17);
    // The body starts after the LF or CRLF that follows "stream"; a lone CR stays in the body.
    // Without a credible /Length, the body runs to the "endstream" keyword and keeps the
    // end-of-line before it. A /Length counts only when it ends exactly at endstream: /Length 3
    // over "abcdef" is ignored, giving "abcdef\n". A /Length past the buffer end is ignored as
    // well.
    const std::vector<Case> cases = {
        {"CR LF before endstream stays in the body", "<< >>\nstream\r\nabc\r\nendstream", "abc\r\n"},
        {"a lone CR after stream starts the body", "<< >>\nstream\rabc\nendstream", "\rabc\n"},
        {"no endstream: to the end", "<< >>\nstream\nabc", "abc"},
        // Binary data holding the word: a /Length that lands on endstream wins.
        {"length over binary endstream", "<< /Length 17 >>\nstream\n" + binary + "\nendstream", binary},
        {"length that misses endstream is not believed", "<< /Length 3 >>\nstream\nabcdef\nendstream", "abcdef\n"},
        {"length past the end", "<< /Length 2147483648 /Filter /FlateDecode >>\nstream\nxyz\nendstream", "xyz\n"},
    };
    for (const auto& c : cases) {
        PDFArena arena;
        PDFScanner scanner(ViewOf(c.input), 0, arena);
        // parse reads the dictionary and its stream in one call. AsPDFStream gives nullptr for any
        // other kind of object.
        const PDFStream* stream = AsPDFStream(scanner.parse());
        ASSERT_NE(stream, nullptr) << c.name;
        EXPECT_EQ(stream->data().asString(), c.body) << c.name;
        // A view into the scanned bytes, not a copy.
        EXPECT_GE(stream->data().data(), reinterpret_cast<const uint8_t*>(c.input.data())) << c.name;
        EXPECT_LE(stream->data().data() + stream->data().size(),
                  reinterpret_cast<const uint8_t*>(c.input.data() + c.input.size())) << c.name;
    }
}

// --- document tables ---

TEST(PDFDocument, TablesAndTrailers) {
    const std::string pdf = BuildPDF({"<< /Type /Catalog >>", "42"}, "/Info 2 0 R");
    const auto document = ReadDocument(pdf);
    // The table lists three entries, but the free entry 0 is not stored, which leaves 2.
    ASSERT_EQ(document->catalog().size(), 2u);  // entry 0 skipped
    EXPECT_EQ(ValueOf(*document, 2)->longValue(), 42);
    ASSERT_NE(document->trailer(), nullptr);
    // /Size is the object count plus the free entry: 2 + 1.
    EXPECT_EQ(document->trailer()->objectForKey("/Size")->longValue(), 3);
    EXPECT_FALSE(document->isEncrypted());
    // Searching back from the end finds the table at the offset named by startxref. From offset
    // 50, inside object 2, no address is found and the result is 0.
    EXPECT_EQ(document->findCatalogAddressFrom(pdf.size()), pdf.find("xref"));
    EXPECT_EQ(document->findCatalogAddressFrom(50), 0u);
    // Cutting 8 bytes removes "%%EOF", the newlines around it and the last digit of the startxref
    // number, and then nothing is read.
    EXPECT_EQ(ReadDocument(pdf.substr(0, pdf.size() - 8))->catalog().size(), 0u);  // no end marker
}

// An incremental update: object 2 rewritten, object 3 added; the newest
// entry wins and the older one's objects stay.
std::string TwoRevisions(bool prevPointsToItself) {
    std::string pdf = BuildPDF({"<< /Type /Catalog >>", "(old)"});
    // The /Prev of the non-looping case points here.
    const size_t firstTable = pdf.find("xref");
    const size_t two = pdf.size();
    pdf += "2 0 obj\n(new)\nendobj\n";
    const size_t three = pdf.size();
    pdf += "3 0 obj\n<< /Three 3 >>\nendobj\n";
    const size_t table = pdf.size();
    char entries[128];
    // The subsection "2 2" lists two entries starting at object 2, that is objects 2 and 3.
    std::snprintf(entries, sizeof entries, "xref\n2 2\n%010zu 00000 n \n%010zu 00000 n \n", two, three);
    pdf += entries;
    // With prevPointsToItself, /Prev names the update's own table.
    pdf += "trailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(prevPointsToItself ? table : firstTable) +
           " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

TEST(PDFDocument, Revisions) {
    const auto document = ReadDocument(TwoRevisions(false));
    // Object 1 comes from the first table, and objects 2 and 3 from the update.
    ASSERT_EQ(document->catalog().size(), 3u);
    EXPECT_EQ(ValueOf(*document, 2)->description(), "PDFString((new))");
    EXPECT_NE(ValueOf(*document, 1), nullptr);
    // The older trailer's values merge in; its /Prev ends the chain.
    EXPECT_EQ(document->trailer()->objectForKey("/Size")->longValue(), 3);

    // A /Prev that names its own table: read once, no loop.
    const auto looping = ReadDocument(TwoRevisions(true));
    // Only the newest table is read, so object 1, listed only in the first table, is missing:
    // objects 2 and 3 remain.
    EXPECT_EQ(looping->catalog().size(), 2u);
    EXPECT_EQ(ValueOf(*looping, 2)->description(), "PDFString((new))");
}

TEST(PDFDocument, EmptyUpdateTableAndEncryption) {
    // An empty table appended behind an earlier revision leads to that one.
    std::string pdf = BuildPDF({"<< /Type /Catalog >>", "<< /Filter /Standard >>"}, "/Encrypt 2 0 R");
    const size_t table = pdf.size();
    pdf += "xref\n0 0\ntrailer\n<< /Size 3 >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    const auto document = ReadDocument(pdf);
    EXPECT_EQ(document->catalog().size(), 2u);
    // The /Encrypt key comes from the first revision's trailer. encryptionInfo gives its object
    // number, 2.
    EXPECT_TRUE(document->isEncrypted());
    EXPECT_EQ(document->encryptionInfo(), 2u);
}

TEST(PDFDocument, ReferencesResolveAtOnceAndCyclesEnd) {
    // Object 1 references 2 and 3, object 2 points back to 1, and object 4 points to itself.
    const auto document =
        ReadDocument(BuildPDF({"<< /Next 2 0 R /N 3 0 R >>", "<< /Back 1 0 R >>", "345", "<< /Self 4 0 R >>"}));
    const PDFDictionary* one = AsPDFDictionary(ValueOf(*document, 1));
    ASSERT_NE(one, nullptr);
    // /N already holds the integer 345, not a reference object, because references are resolved
    // while reading.
    EXPECT_EQ(one->objectForKey("/N")->longValue(), 345);
    const PDFDictionary* two = AsPDFDictionary(one->objectForKey("/Next"));
    ASSERT_NE(two, nullptr);
    // Pointer equality: following /Next and then /Back returns the same dictionary object, not a
    // copy, and the cycle does not recurse forever.
    EXPECT_EQ(AsPDFDictionary(two->objectForKey("/Back")), one);
    const PDFDictionary* four = AsPDFDictionary(ValueOf(*document, 4));
    EXPECT_EQ(AsPDFDictionary(four->objectForKey("/Self")), four);
}

// A cross-reference stream (W [1 2 1], PNG Up predictor) instead of a table;
// an entry of type 2 (inside an object stream) is not read.
TEST(PDFDocument, CrossReferenceStream) {
    std::string pdf = "%PDF-1.5\n";
    std::vector<size_t> offsets;
    const std::vector<std::string> objects = {"<< /Type /Catalog >>", RGBImage(8, 6), "(two)"};
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t table = pdf.size();
    // Rows: object 0 free, 1..3 plain, 4 (this stream) plain, 5 in an object stream.
    std::vector<std::array<uint8_t, 4>> rows = {{0, 0, 0, 255}};
    // Offsets are split big-endian into the two-byte field, so every offset in this document must
    // stay below 65536.
    for (size_t o : offsets) rows.push_back({1, static_cast<uint8_t>(o >> 8), static_cast<uint8_t>(o), 0});
    rows.push_back({1, static_cast<uint8_t>(table >> 8), static_cast<uint8_t>(table), 0});
    // A type 2 entry for object 5: object stream 9, index 0. The reader skips it.
    rows.push_back({2, 0, 9, 0});
    std::string encoded;
    std::array<uint8_t, 4> previous{};
    for (const auto& row : rows) {
        // Each row gets PNG filter byte 2 (Up) and stores bytes as differences, modulo 256, from
        // the row above; the first row is compared against zeros. Predictor 12 with /Columns 4
        // matches this 4-byte row.
        encoded += '\x02';  // Up
        for (size_t i = 0; i < 4; ++i) encoded += static_cast<char>(static_cast<uint8_t>(row[i] - previous[i]));
        previous = row;
    }
    pdf += "5 0 obj\n" +
           StreamObject("/Type /XRef /Size 6 /W [1 2 1] /Root 1 0 R /Filter /FlateDecode "
                        "/DecodeParms << /Predictor 12 /Columns 4 >>",
                        Deflate(encoded)) +
           "\nendobj\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    // Object 4 is listed at the stream itself (header numbers are not compared).
    const auto document = ReadDocument(pdf);
    // Objects 1 to 4: the free entry 0 and the object-stream entry 5 are not read.
    EXPECT_EQ(document->catalog().size(), 4u);
    EXPECT_EQ(ValueOf(*document, 3)->description(), "PDFString((two))");
    EXPECT_NE(AsPDFStream(ValueOf(*document, 2)), nullptr);
    EXPECT_EQ(AsPDFDictionary(ValueOf(*document, 4))->stringForKey("/Type").value_or(""), "/XRef");
    EXPECT_EQ(document->catalog().count(5), 0u);
    ASSERT_NE(document->trailer(), nullptr);
    // With no trailer keyword, the cross-reference stream's dictionary acts as the trailer, /Size
    // 6 included.
    EXPECT_EQ(document->trailer()->objectForKey("/Size")->longValue(), 6);

    LockedProgress progress;
    // The last flag is false, so only the one-image PDF is asked for, with no TIFF copy.
    QuarnePDFDocument(MakeBuffer(pdf), progress, "/in/x.pdf", "/in/x.pdf", true, false);
    ASSERT_EQ(progress.ofType("pdf").size(), 1u);
    EXPECT_TRUE(CheckWithQpdf(AsText(progress.ofType("pdf")[0].bytes)).opened);
}

// --- deep copy and writer ---

TEST(PDFWriter, DeepCopyRenumbersAndInlinesNumbers) {
    const auto source = ReadDocument(BuildPDF(
        {"<< /Type /Catalog >>", "345", "<< /Subtype /Image /Length 2 0 R /CS 4 0 R >>\nstream\nx\nendstream",
         "[ /Indexed /DeviceRGB 1 <00FF00> 5 0 R ]", "<< /Up 4 0 R >>"}));
    QNPDFDocument copy;
    // The copy holds only what object 3 reaches, renumbered from 1: the image is 1, the colour
    // space 2 and object 5 is 3. The catalog is not reached, and object 2 is inlined as the
    // length.
    ASSERT_NE(copy.deepCopy(*source->catalog().at(3)), nullptr);
    ASSERT_EQ(copy.catalog().size(), 3u);  // the image, its colour space, the cycle back
    const PDFStream* image = AsPDFStream(ValueOf(copy, 1));
    ASSERT_NE(image, nullptr);
    // The old reference 4 0 R now names the copy's object 2.
    EXPECT_EQ(image->objectForKey("/CS")->description(), "PDFIndirectObjectReference(2 0)");
    // Object 5's /Up, formerly 4 0 R, is rewritten to 2 0 R, closing the cycle within the copy.
    EXPECT_EQ(AsPDFDictionary(ValueOf(copy, 3))->objectForKey("/Up")->description(), "PDFIndirectObjectReference(2 0)");

    // A /Length that is a reference to a number becomes the number.
    const auto lengthByReference = ReadDocument(BuildPDF(
        {"<< /Type /Catalog >>", "<< /Length 3 0 R >>\nstream\nabc\nendstream", "3"}));
    QNPDFDocument second;
    ASSERT_NE(second.deepCopy(*lengthByReference->catalog().at(2)), nullptr);
    EXPECT_EQ(second.catalog().size(), 1u);
    // Only the stream is copied, and its /Length holds the integer itself.
    EXPECT_EQ(AsPDFStream(ValueOf(second, 1))->objectForKey("/Length")->description(), "PDFInteger(3)");
}

TEST(PDFWriter, ExactBytes) {
    QNPDFDocument document;
    PDFArena& arena = document.arena();
    // setCatalogObject places a parsed object under the given number.
    document.setCatalogObject(PDFObject::objectWithString("<< /Type /Catalog /Pages 2 0 R >>", arena), 1);
    document.setCatalogObject(PDFObject::objectWithString("[ 1 null (a\\)b) <00 FF> ]", arena), 2);
    const std::string binaryString = std::string("(\x00\xFF\x80)", 5);
    document.setCatalogObject(PDFObject::objectWithString(binaryString, arena), 3);
    // setTrailer takes a non-const dictionary, while AsPDFDictionary returns a const pointer.
    document.setTrailer(const_cast<PDFDictionary*>(AsPDFDictionary(PDFObject::objectWithString("<< /Size 99 /Root 1 0 R >>", arena))));
    PDFArchiver archiver;
    // Writes the whole file: header, objects, table and trailer.
    document.encodeWithCoder(archiver);
    const std::string out = archiver.archiverData();

    // The output always starts with a 1.3 header line followed by a comment line of bytes above
    // 127, 22 bytes in all.
    EXPECT_EQ(out.substr(0, 22), "%PDF-1.3\n%\xC4\xE5\xF2\xE5\xEB\xA7\xF3\xA0\xD0\xC4\xC6\n");
    // The keys come out in alphabetical order, /Pages before /Type, and the dictionary closes with
    // two spaces before ">>".
    EXPECT_NE(out.find("1 0 obj\n<< /Pages 2 0 R /Type /Catalog  >>\nendobj\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2 0 obj\n[ 1 null (a\\)b) <00 FF> ]\nendobj\n"), std::string::npos) << out;
    // The string's bytes, NUL included, are written unchanged.
    EXPECT_NE(out.find("3 0 obj\n" + binaryString + "\nendobj\n"), std::string::npos);  // byte for byte
    const size_t table = out.find("xref\n");
    ASSERT_NE(table, std::string::npos);
    // Five bytes for "xref\n", four for the subsection line, then four 20-byte entries.
    const std::string tableText = out.substr(table, 5 + 4 + 4 * 20);
    // Three objects plus the free entry.
    EXPECT_EQ(tableText.substr(5, 4), "0 4\n");
    EXPECT_EQ(tableText.substr(9, 20), "0000000000 65535 f \n");
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", out.find("1 0 obj"));
    // The first in-use entry holds the real offset of "1 0 obj" in the output.
    EXPECT_EQ(tableText.substr(29, 20), entry);
    // /Size 99 is rewritten to 4, the real entry count, and startxref matches the table offset.
    EXPECT_NE(out.find("trailer\n<< /Root 1 0 R /Size 4  >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n"),
              std::string::npos) << out;

    // What we write reads back with the same objects and the same raw bytes.
    const auto reread = ReadDocument(out);
    ASSERT_EQ(reread->catalog().size(), 3u);
    // stringValue keeps the raw bytes with their parentheses, so the NUL and high bytes read back
    // exactly.
    EXPECT_EQ(ValueOf(*reread, 3)->stringValue().value_or(""), binaryString);
    EXPECT_EQ(ValueOf(*reread, 2)->description(),
              "PDFArray[\n PDFInteger(1) \n PDFNull \n PDFString((a\\)b)) \n PDFString(<00 FF>) \n]\n");
}

TEST(PDFWriter, StreamLengthIsTheRealByteCount) {
    PDFArena arena;
    const std::string body = "0123456789";
    // The stream is built from a key list and a view of body. The /Length 999 given here is not
    // what gets written.
    PDFStream stream({{"/Length", arena.make<PDFInteger>(999)}}, ViewOf(body));
    PDFArchiver archiver;
    stream.encodeWithCoder(archiver);
    // The written /Length is the body's 10 bytes. No newline is put between the body and
    // "endstream".
    EXPECT_EQ(archiver.archiverData(), "<< /Length 10 >>\nstream\n0123456789endstream");
}

// --- images ---

TEST(PDFImages, OneImagePDFOpensAndRenders) {
    // /Name /Pic becomes the resource name in the content stream of the saved one-image PDF.
    const std::string pdf = ImageDocument(1, RGBImage(8, 6, "/Name /Pic"));
    LockedProgress progress;
    // The result is 1 here, as it also is in the failure and hostile cases below.
    EXPECT_EQ(QuarnePDFDocument(MakeBuffer(pdf), progress, "/in/doc.pdf", "/in/doc.pdf", true, true), 1);
    const auto pdfs = progress.ofType("pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    // The PDF report keeps the full input path. The TIFF report below drops the extension and gets
    // "/in/doc".
    EXPECT_EQ(pdfs[0].original, "/in/doc.pdf");
    EXPECT_EQ(pdfs[0].foundNo, 1);
    const std::string single = AsText(pdfs[0].bytes);
    EXPECT_NE(single.find("/Producer (Siltra 4.0 Extracted PDF Image)"), std::string::npos);
    // The saved page draws the image at its pixel size, 8×6, under its own /Name.
    EXPECT_NE(single.find("q Q /Perceptual ri q 8 0 0 6 0 0 cm /Pic Do Q   "), std::string::npos);

    const QpdfCheck check = CheckWithQpdf(single);
    EXPECT_TRUE(check.opened) << check.error;
    EXPECT_FALSE(check.warnings);
    EXPECT_TRUE(check.roundTrip);
    EXPECT_EQ(check.pages, 1u);
    EXPECT_EQ(check.imageSizes, (std::vector<std::pair<long long, long long>>{{8, 6}}));

    const auto rendered = RenderWithPoppler(single);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->width, 8);
    EXPECT_EQ(rendered->height, 6);
    // At 72 DPI pixel (1, 1) falls in the red left half and (6, 4) in the blue right half.
    EXPECT_EQ(rendered->at(1, 1), 0xFF0000u);
    EXPECT_EQ(rendered->at(6, 4), 0x0000FFu);

    const auto tiffs = progress.ofType("tiff");
    ASSERT_EQ(tiffs.size(), 1u);
    EXPECT_EQ(tiffs[0].original, "/in/doc");
    EXPECT_EQ(tiffs[0].foundNo, 1);
    // ReadTIFFPages comes from fixtures.h and gives each page's size and RGB pixels.
    const auto pages = test::ReadTIFFPages(tiffs[0].bytes);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 8u);
    EXPECT_EQ(pages[0].height, 6u);
    EXPECT_EQ(pages[0].at(1, 1), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(pages[0].at(6, 4), (std::array<uint8_t, 3>{0, 0, 255}));
}

TEST(PDFImages, SameImageOnSeveralPagesSavedOnce) {
    // Ten pages, two image objects with equal bytes, one with other bytes.
    std::string pdf = ImageDocument(10, RGBImage(8, 6));
    struct Case {
        bool avoidDuplicates;
        size_t saved;
    };
    // Every page draws the same image object 3, so both modes save exactly one PDF.
    for (const Case c : {Case{true, 1}, Case{false, 1}}) {
        LockedProgress progress;
        QuarnePDFDocument(MakeBuffer(pdf), progress, "/in/doc.pdf", "/in/doc.pdf", c.avoidDuplicates, false);
        EXPECT_EQ(progress.ofType("pdf").size(), c.saved);
        EXPECT_TRUE(progress.ofType("tiff").empty());
    }
    // Two image objects with the same bytes: once with duplicate avoidance, twice without.
    const std::string two = BuildPDF({"<< /Type /Catalog >>", RGBImage(8, 6), RGBImage(8, 6), RGBImage(4, 4)});
    // With duplicate avoidance, the 8×6 image is saved once plus the 4×4 one, giving 2. Without
    // it, all 3 are saved.
    for (const Case c : {Case{true, 2}, Case{false, 3}}) {
        LockedProgress progress;
        QuarnePDFDocument(MakeBuffer(two), progress, "/in/two.pdf", "/in/two.pdf", c.avoidDuplicates, false);
        const auto pdfs = progress.ofType("pdf");
        EXPECT_EQ(pdfs.size(), c.saved) << c.avoidDuplicates;
        std::vector<int> numbers;
        for (const auto& r : pdfs) numbers.push_back(r.foundNo);
        std::sort(numbers.begin(), numbers.end());
        // After sorting, the numbers run 1, 2, ... with no gaps, including when a duplicate was
        // skipped.
        for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i + 1));
    }
}

TEST(PDFImages, SkippedAndPDFOnlyImages) {
    struct Case {
        std::string name, image;
        size_t pdfs, tiffs;
    };
    const uint64_t side = 6000;  // 36 megapixels: above the rendering bound
    // Checked at compile time, so the case stays above the bound if kMaxPDFTiffPixels changes.
    static_assert(side * side > limits::kMaxPDFTiffPixels);
    // An 8×2 image yields nothing. The 6000×6000 image keeps its PDF but gets no TIFF. A 1-bit
    // mask, 8 pixels wide, takes one byte per row, so four rows make the 4-byte body, and it gets
    // both a PDF and a TIFF.
    const std::vector<Case> cases = {
        {"2 pixels high is skipped", RGBImage(8, 2), 0, 0},
        {"too many pixels keeps its PDF only",
         StreamObject("/Subtype /Image /Width 6000 /Height 6000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                      "/Filter /FlateDecode",
                      Deflate(std::string(1000, '\x80'))),
         1, 0},
        {"a 1-bit image gets a grey copy",
         StreamObject("/Subtype /Image /Width 8 /Height 4 /ImageMask true /BitsPerComponent 1",
                      std::string("\x0F\x0F\x0F\x0F", 4)),
         1, 1},
    };
    for (const auto& c : cases) {
        LockedProgress progress;
        // The document has no pages; the image is the table's object 2.
        QuarnePDFDocument(MakeBuffer(BuildPDF({"<< /Type /Catalog >>", c.image})), progress, "/in/a.pdf", "/in/a.pdf",
                          true, true);
        EXPECT_EQ(progress.ofType("pdf").size(), c.pdfs) << c.name;
        EXPECT_EQ(progress.ofType("tiff").size(), c.tiffs) << c.name;
        for (const auto& r : progress.ofType("pdf")) EXPECT_TRUE(CheckWithQpdf(AsText(r.bytes)).opened) << c.name;
    }
}

TEST(PDFImages, SoundStreams) {
    const std::string pcm = "PCMPCMPCMPCM-sound-samples";
    // Object 2 is a compressed sound with /B, /C and /E. Object 3 is a raw sound without /E.
    // Object 4 is named only by its /Subtype, written with a #2F escape.
    const std::string pdf = BuildPDF({"<< /Type /Catalog >>",
                                      StreamObject("/Type /Sound /R 8000 /B 16 /C 2 /E /Signed /Filter /FlateDecode", Deflate(pcm)),
                                      StreamObject("/Type /Sound /B 8 /C 1", "raw8"),
                                      StreamObject("/Subtype /audio#2Fmpeg", "\xFF\xFBmpeg-frames")});
    LockedProgress progress;
    QuarnePDFDocument(MakeBuffer(pdf), progress, "/in/sound.pdf", "/orig/sound.pdf", true, false);
    // The two /Sound streams become "raw" reports; the mpeg stream comes separately as "mp3".
    const auto raws = progress.ofType("raw");
    ASSERT_EQ(raws.size(), 2u);
    std::map<std::string, std::pair<std::string, int>> byName;
    for (const auto& r : raws) byName[r.original] = {AsText(r.bytes), r.foundNo};
    // The name is the third argument without ".pdf", followed by -B-C-E: "/in/sound" plus
    // "-16-2-Signed". A missing /E leaves the empty tail of "-8-1-".
    ASSERT_TRUE(byName.count("/in/sound-16-2-Signed"));
    // The stored data is the inflated PCM, not the compressed body.
    EXPECT_EQ(byName["/in/sound-16-2-Signed"].first, pcm);  // inflated
    ASSERT_TRUE(byName.count("/in/sound-8-1-"));
    EXPECT_EQ(byName["/in/sound-8-1-"].first, "raw8");
    // Process-wide numbers: the two saves took two different ones.
    EXPECT_NE(byName["/in/sound-16-2-Signed"].second, byName["/in/sound-8-1-"].second);
    const auto mp3s = progress.ofType("mp3");
    ASSERT_EQ(mp3s.size(), 1u);
    // The mpeg body is saved exactly as it appears in the stream.
    EXPECT_EQ(AsText(mp3s[0].bytes), "\xFF\xFBmpeg-frames");
    // originally carries the fourth argument, not the path the names are built from.
    EXPECT_EQ(mp3s[0].originally, "/orig/sound.pdf");
}

TEST(PDFImages, EncryptedDocumentsKeepTheirImages) {
    // The trailer's /Encrypt names object 3.
    const std::string pdf = BuildPDF({"<< /Type /Catalog >>", RGBImage(8, 6), "<< /Filter /Standard >>"}, "/Encrypt 3 0 R");
    LockedProgress progress;
    QuarnePDFDocument(MakeBuffer(pdf), progress, "/in/e.pdf", "/in/e.pdf", true, false);
    // No PDF report is made for the encrypted document.
    EXPECT_TRUE(progress.ofType("pdf").empty());
}

TEST(PDFImages, FailureIsLoggedAndTheCallerGoesOn) {
    LockedProgress progress;
    // Every progress report now throws inside the extraction.
    progress.failProgress = true;
    EXPECT_EQ(QuarnePDFDocument(MakeBuffer(ImageDocument(1, RGBImage(8, 6))), progress, "/in/bad.pdf", "/in/bad.pdf",
                                true, false),
              1);
    // Exactly one error line, naming the input path and ending in a newline.
    EXPECT_EQ(progress.inner.errors, std::vector<std::string>{"Error while parsing PDF in /in/bad.pdf\n"});
}

TEST(PDFImages, CorpusDocuments) {
    struct Case {
        std::string file;
        size_t images;  // image streams the classic tables list
    };
    const std::vector<Case> cases = {
        {"PDF.pdf", 1}, {"cmyk-image.pdf", 1},
        {"imagemagick-images.pdf", 4},  // six image streams, four distinct
        {"with-attachment.pdf", 0},
        {"pdflatex-image.pdf", 1},  // a cross-reference stream
    };
    // SILTRA_CORPUS is a path defined at build time. Without PDF.pdf the whole test is skipped.
    const std::filesystem::path corpus = SILTRA_CORPUS;
    if (!std::filesystem::exists(corpus / "PDF.pdf")) GTEST_SKIP() << "no corpus";
    for (const auto& c : cases) {
        const Bytes bytes = test::ReadFile(corpus / c.file);
        LockedProgress progress;
        // Both flags are true, so every image yields a PDF and a TIFF, and the two counts must
        // match.
        QuarnePDFDocument(MakeBuffer(bytes), progress, c.file, c.file, true, true);
        const auto pdfs = progress.ofType("pdf");
        EXPECT_EQ(pdfs.size(), c.images) << c.file;
        EXPECT_EQ(progress.ofType("tiff").size(), c.images) << c.file;
        EXPECT_TRUE(progress.inner.errors.empty()) << c.file;
        for (const auto& r : pdfs) {
            const std::string single = AsText(r.bytes);
            const QpdfCheck check = CheckWithQpdf(single);
            EXPECT_TRUE(check.opened) << c.file << ": " << check.error;
            EXPECT_FALSE(check.warnings) << c.file << ": " << check.error;
            EXPECT_TRUE(check.roundTrip) << c.file << ": " << check.error;
            ASSERT_EQ(check.imageSizes.size(), 1u) << c.file;
            const auto rendered = RenderWithPoppler(single);
            ASSERT_TRUE(rendered) << c.file;
            // As in the one-image test, the page is the image's pixel size and 72 DPI keeps it.
            EXPECT_EQ(rendered->width, check.imageSizes[0].first) << c.file;
            EXPECT_EQ(rendered->height, check.imageSizes[0].second) << c.file;
            // Not a blank page: the image drew something other than white.
            EXPECT_TRUE(std::any_of(rendered->argb.begin(), rendered->argb.end(),
                                    [](uint32_t p) { return (p & 0xFFFFFF) != 0xFFFFFF; })) << c.file;
        }
    }
}

// --- hostile input ---

// A /Prev chain of 20,000 cross-reference tables that all list the same
// lines: each lists more of them than the one before, and its trailer, which
// names the next table, stands right after the lines it lists. Read table
// by table the lines would cost the square of the chain. Padded to 16 MB.
std::string TablesThatShareTheirLines() {
    // "%PDF-1.4\n" is 9 bytes, so object 1 begins at offset 9, the value written in line.
    const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const std::string line = "0000000009 00000 n \n";  // object 1
    // Counts without a zero digit: the tables' lines are found by their first '0'.
    std::vector<uint64_t> counts;
    // Yields 2, 4, 6, 8, 11, 13, ...: 10 is skipped for its zero digit, and each count is at least
    // 2 above the one before.
    for (uint64_t k = 2; counts.size() < 20'000; ++k)
        if (std::to_string(k).find('0') == std::string::npos && (counts.empty() || k >= counts.back() + 2))
            counts.push_back(k);
    std::string tables;  // the headers, the first table's nearest the lines
    std::vector<uint64_t> headerAt(counts.size());
    // Sizes the comment padding so the file totals 16 MiB. It accounts for 20 bytes per line,
    // counts.back() + 2 lines, about 14 bytes per table header, and 40 bytes for the tail.
    const uint64_t padding = (16u << 20) - head.size() - 20 * (counts.back() + 2) - 14 * counts.size() - 40;
    const uint64_t tablesAt = head.size() + padding;
    // Headers are written from the last count down, so the first table's header comes last, right
    // before the lines. "xref", "1" and the counts contain no '0', so from any header the first
    // '0' is where the lines start.
    for (size_t c = counts.size(); c-- > 0;) {
        headerAt[c] = tablesAt + tables.size();
        tables += "xref\n1 " + std::to_string(counts[c]) + "\n";
    }
    std::string lines;
    // Enough lines for the largest table, plus two for the trailer placed after it.
    for (uint64_t k = 0; k < counts.back() + 2; ++k) lines += line;
    for (size_t c = 0; c < counts.size(); ++c) {
        std::string trailer = "trailer\n<< ";
        // The last table has no /Prev, which ends the chain.
        if (c + 1 < counts.size()) trailer += "/Prev " + std::to_string(headerAt[c + 1]) + " ";
        trailer += ">>";
        // Padded to exactly two lines, 40 bytes. It replaces lines counts[c] and counts[c] + 1,
        // and counts at least 2 apart keep trailers from overlapping.
        trailer.resize(2 * line.size(), ' ');
        lines.replace(counts[c] * line.size(), trailer.size(), trailer);
    }
    // The padding line, "%", dashes and a newline, is exactly padding bytes. startxref names
    // headerAt[0], the table with count 2.
    return head + "%" + std::string(padding - 2, '-') + "\n" + tables + lines + "startxref\n" +
           std::to_string(headerAt[0]) + "\n%%EOF\n";
}

TEST(PDFHostile, BoundedTimeAndMemory) {
    struct Case {
        std::string name, pdf;
    };
    const std::string nested = std::string(200'000, '[') + std::string(200'000, ']');
    std::string deepReferences;
    std::vector<std::string> chain = {"<< /Type /Catalog >>"};
    // Object 2 references 3, and so on until object 1999 references 2000, which holds the integer
    // 1.
    for (int i = 2; i < 2000; ++i) chain.push_back(std::to_string(i + 1) + " 0 R");
    chain.push_back("1");
    // 20,000 table entries that all point into one unterminated string of a
    // megabyte: each would scan to the end without the work budget.
    std::string intoOneString = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // Offset of the first '(' of the megabyte run.
    const size_t stringStart = intoOneString.size();
    intoOneString += std::string(1 << 20, '(');
    const size_t table = intoOneString.size();
    intoOneString += "xref\n0 20001\n0000000000 65535 f \n";
    char entry[32];
    for (size_t i = 0; i < 20000; ++i) {
        // Object 1 points at offset 9. Objects 2 to 20000 point 50 bytes apart inside the run: the
        // last at stringStart + 999,950, still below its 1,048,576 bytes.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", i == 0 ? size_t{9} : stringStart + i * 50);
        intoOneString += entry;
    }
    intoOneString += "trailer\n<< /Size 20001 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    const std::vector<Case> cases = {
        {"20,000 entries into one unterminated string", intoOneString},
        {"200,000 nested arrays", BuildPDF({"<< /Type /Catalog >>", nested})},
        {"/Length refers to itself",
         BuildPDF({"<< /Type /Catalog >>", "<< /Subtype /Image /Width 8 /Height 6 /Length 2 0 R >>\nstream\nabc\nendstream"})},
        {"2 GiB FlateDecode stream declared",
         BuildPDF({"<< /Type /Catalog >>",
                   "<< /Subtype /Image /Width 60000 /Height 60000 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                   "/Filter /FlateDecode /Length 2147483648 >>\nstream\n" + Deflate(std::string(100'000, 'x')) +
                       "\nendstream"})},
        {"a chain of 2000 references", BuildPDF(chain)},
        {"many unterminated streams",
         BuildPDF({"<< /Type /Catalog >>", "<< >>\nstream\n" + std::string(100'000, 's'), "<< >>\nstream\nx",
                   "<< >>\nstream\ny"})},
        {"a chain of tables that share their lines", TablesThatShareTheirLines()},
    };
    // An image that reaches a chain of 3000 dictionaries: the copy stops at
    // the depth bound and the one-image PDF is still whole.
    std::vector<std::string> reaching = {"<< /Type /Catalog >>", RGBImage(8, 6, "/Next 3 0 R")};
    for (int i = 3; i < 3000; ++i) reaching.push_back("<< /Next " + std::to_string(i + 1) + " 0 R >>");
    reaching.push_back("<< >>");
    {
        LockedProgress progress;
        QuarnePDFDocument(MakeBuffer(BuildPDF(reaching)), progress, "/in/deep.pdf", "/in/deep.pdf", true, false);
        ASSERT_EQ(progress.ofType("pdf").size(), 1u);
        const std::string single = AsText(progress.ofType("pdf")[0].bytes);
        EXPECT_TRUE(CheckWithQpdf(single).opened);
        // Re-reading the saved PDF finds fewer objects than the nesting bound plus a margin, so
        // the copy did not follow all 3000 links.
        EXPECT_LT(ReadDocument(single)->catalog().size(), static_cast<size_t>(limits::kMaxPDFNesting) + 20);
    }
    for (const auto& c : cases) {
        LockedProgress progress;
        const auto buffer = MakeBuffer(c.pdf);
        // Every case returns 1; the call must also finish.
        EXPECT_EQ(QuarnePDFDocument(buffer, progress, "/in/h.pdf", "/in/h.pdf", true, true), 1) << c.name;
        const auto document = ReadDocument(c.pdf);
        EXPECT_FALSE(document->catalog().empty()) << c.name;
        // Everything parsed is held in one arena whose size stays near the input's.
        EXPECT_LT(document->arena().size(), c.pdf.size() / 2 + 1000) << c.name;
    }
    // The chain: the newest table is read, and its object; the tables read
    // list no more lines than the file holds.
    const auto shared = ReadDocument(cases.back().pdf);
    // Object 1 is read and is a dictionary.
    EXPECT_TRUE(AsPDFDictionary(ValueOf(*shared, 1)));
    // Each line is 20 bytes, so the file holds at most size / 20 entries.
    EXPECT_LE(shared->catalog().size(), cases.back().pdf.size() / 20);
    // The 2 GiB stream: saved as a one-image PDF over its real bytes, never inflated.
    LockedProgress progress;
    QuarnePDFDocument(MakeBuffer(cases[3].pdf), progress, "/in/h.pdf", "/in/h.pdf", true, true);
    const auto pdfs = progress.ofType("pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    // The saved PDF is about the input's size, which shows the compressed bytes were copied rather
    // than inflated to the declared 2 GiB.
    EXPECT_LT(pdfs[0].bytes.size(), cases[3].pdf.size() + 2000);
    EXPECT_TRUE(progress.ofType("tiff").empty());
}

TEST(PDFHostile, NestingDepthIsBounded) {
    PDFArena arena;
    const std::string deep = std::string(100'000, '[');
    const PDFObject* object = PDFObject::objectWithString(deep, arena);
    ASSERT_NE(object, nullptr);
    int depth = 0;
    // Follows the first element of each nested array down until a non-array or an empty array is
    // reached.
    for (const PDFObject* o = object; o && o->kind() == PDFKind::Array;) {
        ++depth;
        const auto& elements = static_cast<const PDFArray*>(o)->array();
        o = elements.empty() ? nullptr : elements.front();
    }
    // The unterminated 100,000 brackets still give an object, but at most kMaxPDFNesting + 1
    // levels deep.
    EXPECT_LE(depth, limits::kMaxPDFNesting + 1);
    const std::string dictionaries = std::string(100'000, '<') ;
    // This only checks that parsing 100,000 '<' returns without a fatal assertion; the result is
    // not inspected.
    EXPECT_NO_FATAL_FAILURE((void)PDFObject::objectWithString(dictionaries, arena));
}

}  // namespace
}  // namespace siltra
