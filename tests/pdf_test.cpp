// PDF documents: found byte-exact in other bytes by their end markers, page
// text as plain text and RTF, PostScript converted by Ghostscript, and
// password-protected documents unlocked for a job.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <qpdf/qpdf-c.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/pdf_password.h"
#include "engine/quarne_controller.h"
#include "app/shell_commands.h"
#include "engine/format_table.h"
#include "engine/temp_folder.h"
#include "extractors/pdf/pdf_document.h"
#include "extractors/pdf/pdf_text.h"
#include "fixtures.h"
#include "test_job.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// A document as the search reports it: its offset in the searched buffer and its exact bytes. The
// defaulted equality lets whole vectors of finds be compared in one EXPECT_EQ.
struct Found {
    uint64_t from;
    Bytes bytes;
    bool operator==(const Found&) const = default;
};

// The documents found in `data`, searched whole or in windows of `window` bytes.
std::vector<Found> PDFsIn(const Bytes& data, RecordingProgress& progress, uint64_t window = 0) {
    // One setup is shared by every window's call, so each call sees the whole buffer and only its
    // CallRange differs. The input path is given both as where the data came from and as its
    // original name.
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = MakeBuffer(data), .from = "/in/disk.img", .originally = "/in/disk.img"});
    // A single PassState is handed to every call in the loop, so what one window's call leaves in
    // it is seen by the next; the loop ends early once it is marked finished.
    PassState state;
    int returned = 0;
    // A window of 0 means one call over the whole buffer. The max with 1 keeps the step above zero
    // even for an empty buffer, where the loop then runs no call at all.
    const uint64_t step = window ? window : std::max<uint64_t>(data.size(), 1);
    // Example: 5000 bytes in windows of 4099 make two calls, over [0, 4099) and [4099, 5000); the
    // min below cuts the last range at the buffer's end.
    for (uint64_t begin = 0; begin < data.size() && !state.finished; begin += step) {
        ExtractorCall call(progress, nullptr, setup,
                           CallRange{.begin = begin, .end = std::min<uint64_t>(begin + step, data.size())}, &state);
        // Each call returns a count, and the counts of all windows are summed for the check after
        // the loop.
        returned += quarnePDF(call);
    }
    std::vector<Found> found;
    // A buffer that is one PDF also has its images saved, each as a PDF of
    // its own that our writer made: those are not documents found.
    const std::string_view imageProducer = "Extracted PDF Image";
    // Reports whose bytes contain the image writer's producer string are dropped before the type
    // check, so only documents found in the data remain.
    for (const Report& r : progress.reports) {
        if (std::search(r.bytes.begin(), r.bytes.end(), imageProducer.begin(), imageProducer.end()) != r.bytes.end())
            continue;
        EXPECT_EQ(r.type, "pdf");
        found.push_back({r.from, r.bytes});
    }
    // The summed return values must equal the documents kept, so the counts the calls return
    // cannot include the image PDFs skipped above.
    EXPECT_EQ(returned, int(found.size()));
    return found;
}

// The same search with a fresh progress, for tests that need only the finds.
std::vector<Found> PDFsIn(const Bytes& data, uint64_t window = 0) {
    RecordingProgress progress;
    return PDFsIn(data, progress, window);
}

// `pdf` with the offset of its last cross-reference entry (before "trailer")
// and that entry's type letter replaced.
Bytes WithLastEntry(Bytes pdf, uint64_t offset, char type) {
    // The last in-use entry with generation 00000 sits just before "trailer". Its ten-digit offset
    // ends right before the matched space, and its type letter is 7 bytes after it, past " 00000
    // ". A document without such an entry is not a valid input here.
    const std::string t(pdf.begin(), pdf.end());
    const size_t at = t.rfind(" 00000 n \ntrailer");
    char field[16];
    // %010llu pads to ten digits, so offset 0 becomes "0000000000". Only those ten bytes are
    // copied, not the terminating NUL, so the entry keeps its length and its following space.
    std::snprintf(field, sizeof field, "%010llu", static_cast<unsigned long long>(offset));
    std::memcpy(pdf.data() + at - 10, field, 10);
    pdf[at + 7] = static_cast<uint8_t>(type);
    return pdf;
}

Bytes Repeat(std::string_view unit, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) Append(out, Str(unit));
    return out;
}

const Bytes kTail = Str("x");  // not a blank: the find ends where its own line ends

}  // namespace

// Every case puts random bytes first, so the first document starts at offset 1001. Each case must
// give the same finds whether the buffer is searched whole or in windows.
TEST(PDFMeasure, FoundByteExactAtOddOffsets) {
    const Bytes a = MakePDF({"First document"});
    const Bytes b = MakePDF({"Second document", "with two pages"});
    const Bytes streamed = MakePDF({"Cross-reference stream"}, true);
    const Bytes updated = WithIncrementalUpdate(MakePDF({"Updated document"}));
    const Bytes r1 = RandomBytes(1001, 11), r2 = RandomBytes(3001, 12), gap = RandomBytes(777, 13);
    // The update must really add a section that points back with /Prev, or the incremental-update
    // case would test only a plain document.
    ASSERT_NE(std::string(updated.begin(), updated.end()).find("/Prev"), std::string::npos);
    struct Case {
        const char* name;
        Bytes data;
        std::vector<Found> expected;
    };
    // `at` is r1.size(), which is 1001.
    const uint64_t at = r1.size();
    // The short document is 9 + 10 + 2 + 6 = 27 bytes, so after it and the 777-byte gap the next
    // document starts at 1001 + 27 + 777 = 1805. A rejected or cut-off copy moves the expected
    // offset past its own bytes and the gap in the same way.
    const Case cases[] = {
        {"classic cross-reference table", Concat({r1, a, kTail, r2}), {{at, a}}},
        {"incremental update: measured to the last %%EOF", Concat({r1, updated, kTail, r2}), {{at, updated}}},
        {"cross-reference stream, no trailer keyword", Concat({r1, streamed, kTail, r2}), {{at, streamed}}},
        {"cross-reference stream followed by a classic document", Concat({r1, streamed, b, kTail, r2}),
         {{at, streamed}, {at + streamed.size(), b}}},
        {"cross-reference stream, bytes, then a classic document", Concat({r1, streamed, gap, b, kTail, r2}),
         {{at, streamed}, {at + streamed.size() + gap.size(), b}}},
        {"two classic documents back to back", Concat({r1, a, b, kTail, r2}), {{at, a}, {at + a.size(), b}}},
        {"a document that ends the buffer", Concat({r1, a}), {{at, a}}},
        {"\"obj\" after %%EOF but no update follows", Concat({r1, a, Str("7 0 obj junk"), r2}), {{at, a}}},
        {"a document under 257 bytes is skipped, the next found",
         Concat({r1, Str("%PDF-1.0\nstartxref\n0\n%%EOF\n"), gap, a, kTail, r2}),
         {{at + 27 + gap.size(), a}}},
        {"last entry free at offset 0: accepted", Concat({r1, WithLastEntry(a, 0, 'f'), kTail, r2}),
         {{at, WithLastEntry(a, 0, 'f')}}},
        {"last entry in use at offset 0: rejected, the next one found",
         Concat({r1, WithLastEntry(a, 0, 'n'), gap, b, kTail, r2}),
         {{at + a.size() + gap.size(), b}}},
        {"a cut-off copy before a whole document hides nothing",
         Concat({r1, Head(b, 100), gap, a, kTail, r2}),
         {{at + 100 + gap.size(), a}}},
        // The entry points 10 bytes before the buffer's end: its 32-byte
        // window is cut at the end, and there is no object there.
        {"last entry points at the buffer's last bytes", Concat({r1, WithLastEntry(a, a.size() - 10, 'n')}), {}},
        {"headers without end", Concat({r1, Repeat("%PDF-1.4 ", 20000)}), {}},
    };
    // Windows of 61 bytes split every document over many calls, and windows of 4099 bytes split
    // some of them. Either way the results must match the whole-buffer search.
    for (const auto& c : cases) {
        EXPECT_EQ(PDFsIn(c.data), c.expected) << c.name;
        // In windows, as a large buffer is searched: documents run over their edges.
        for (const uint64_t window : {uint64_t{61}, uint64_t{4099}})
            EXPECT_EQ(PDFsIn(c.data, window), c.expected) << c.name << ", windows of " << window;
    }
}

// 50000 nine-byte headers make 450000 bytes of starts in front of one document. The search must
// still find exactly one document.
TEST(PDFMeasure, ManyHeadersThatEndInOneDocumentCostOnePass) {
    // Each header measures to the same end; the searches are shared, so this
    // ends at once. Whichever header the end's last entry agrees with, one
    // find ends where the document does.
    const Bytes a = MakePDF({"The end of them all"});
    const Bytes data = Concat({RandomBytes(1001, 5), Repeat("%PDF-1.4 ", 50000), a, kTail});
    const auto found = PDFsIn(data);
    ASSERT_EQ(found.size(), 1u);
    // Only the end is checked, because which header the find starts at depends on the end's last
    // entry. The end must be the byte before kTail.
    EXPECT_EQ(found[0].from + found[0].bytes.size(), data.size() - kTail.size());
}

// Each corpus file is placed after a random head of 1001 + 2 * seed bytes (1041 for the first,
// 1043 for the next, and so on), so each file is found at its own odd offset.
TEST(PDFMeasure, CorpusDocumentsByteExact) {
    const fs::path corpus = SILTRA_CORPUS;
    if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not present";
    uint32_t seed = 20;
    for (const char* name :
         {"PDF.pdf", "cmyk-image.pdf", "imagemagick-images.pdf", "pdflatex-image.pdf", "with-attachment.pdf"}) {
        const Bytes file = ReadFile(corpus / name);
        // Documents of 257 bytes or fewer are skipped by the search, so a corpus file of that size
        // could not be found.
        ASSERT_GT(file.size(), 257u) << name;
        const Bytes head = RandomBytes(1001 + 2 * seed, seed);
        const Bytes data = Concat({head, file, kTail, RandomBytes(4001, seed + 1)});
        EXPECT_EQ(PDFsIn(data), (std::vector<Found>{{head.size(), file}})) << name;
        // The same file as a whole input, and twice in a row.
        EXPECT_EQ(PDFsIn(file), (std::vector<Found>{{0, file}})) << name;
        // Two identical files back to back must split exactly at the first copy's end.
        EXPECT_EQ(PDFsIn(Concat({head, file, file, kTail})),
                  (std::vector<Found>{{head.size(), file}, {head.size() + file.size(), file}}))
            << name;
        ++seed;
    }
}

// A 100-byte cut of a 27-byte minimal document followed by random bytes gives no find. A progress
// whose stop flag is already set before the search gives no find either.
TEST(PDFMeasure, ShortBuffersAndStopRequests) {
    const Bytes a = MakePDF({"Stopped"});
    EXPECT_TRUE(PDFsIn(Head(Concat({Str("%PDF-1.4\nstartxref\n0\n%%EOF\n"), RandomBytes(200, 1)}), 100)).empty());
    RecordingProgress stopped;
    stopped.stop = true;
    EXPECT_TRUE(PDFsIn(Concat({RandomBytes(1001, 2), a, kTail}), stopped).empty());
}

// ---- Page text ----

namespace {

// Holds one text run's reports and its return value. `of` gives the first report of the asked
// type, or nullptr. The pointer points into `progress.reports` and holds only while the run lives
// and no report is added.
struct TextRun {
    RecordingProgress progress;
    int returned = 0;
    const Report* of(const std::string& type) const {
        for (const auto& r : progress.reports)
            if (r.type == type) return &r;
        return nullptr;
    }
};

// The run is returned on the heap, so Report pointers taken from `of` stay valid when the
// unique_ptr is moved.
std::unique_ptr<TextRun> TextOf(const Bytes& pdf, const std::string& format,
                                const std::string& encoding = "NSUTF8StringEncoding") {
    auto run = std::make_unique<TextRun>();
    ExtractorSettings settings;
    settings.preferredTextEncoding = encoding;
    // The call gets the address of `settings`, which lives until this function returns, after the
    // extractor call has finished.
    ExtractorCall call(run->progress,
                       CallSetup{.data = MakeBuffer(pdf), .from = "/in/doc.pdf", .originally = "/in/doc.pdf",
                                 .settings = &settings});
    run->returned = quarneForTextWithPDFKit(call, format);
    return run;
}

// A report's bytes as a std::string, for finding text in them.
std::string Text(const Report& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// The document part of a Word document, read with libarchive.
std::string DocumentXML(const Bytes& docx) {
    // Gives the text of word/document.xml in the zip, or an empty string if the zip does not open
    // or has no such entry.
    std::string xml;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, docx.data(), docx.size()) == ARCHIVE_OK) {
        archive_entry* entry;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            if (std::string(archive_entry_pathname(entry)) != "word/document.xml") continue;
            char chunk[4096];
            la_ssize_t n;
            while ((n = archive_read_data(a, chunk, sizeof chunk)) > 0) xml.append(chunk, static_cast<size_t>(n));
        }
    }
    // The archive is freed whether or not it opened.
    archive_read_free(a);
    return xml;
}

}  // namespace

// Two pages as plain text. The report's `original` drops the input's extension while `originally`
// keeps the input path, and the txt report must be the only report.
TEST(PDFText, PagesAsPlainText) {
    const auto run = TextOf(MakePDF({"Hello from the first page", "And the second page"}), "ascii");
    ASSERT_EQ(run->returned, 1);
    const Report* txt = run->of("txt");
    ASSERT_NE(txt, nullptr);
    const std::string text = Text(*txt);
    // The first page's text must come before the second's.
    EXPECT_LT(text.find("Hello from the first page"), text.find("And the second page")) << text;
    EXPECT_EQ(txt->original, "/in/doc");
    EXPECT_EQ(txt->originally, "/in/doc.pdf");
    EXPECT_EQ(txt->foundNo, 0);
    EXPECT_EQ(run->progress.reports.size(), 1u);
}

TEST(PDFText, EncodingsShortTextsAndUnreadableDocuments) {
    // Helvetica with WinAnsiEncoding: \374 is u-umlaut.
    const Bytes umlaut = MakePDF({"Gr\374\337e aus M\374nchen, lang genug"});
    const auto latin1 = TextOf(umlaut, "ascii", "NSISOLatin1StringEncoding");
    ASSERT_NE(latin1->of("txt"), nullptr);
    EXPECT_NE(Text(*latin1->of("txt")).find("Gr\xFC\xDF" "e aus M\xFCnchen"), std::string::npos);
    const auto ascii = TextOf(umlaut, "ascii", "NSASCIIStringEncoding");
    ASSERT_NE(ascii->of("txt"), nullptr);
    EXPECT_NE(Text(*ascii->of("txt")).find("Gr??e aus M?nchen"), std::string::npos);
    const auto utf8 = TextOf(umlaut, "ascii");
    ASSERT_NE(utf8->of("txt"), nullptr);
    EXPECT_NE(Text(*utf8->of("txt")).find("Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen"), std::string::npos);
    // No form feed from the page ends may reach the saved text.
    EXPECT_EQ(Text(*utf8->of("txt")).find('\f'), std::string::npos);

    EXPECT_EQ(TextOf(MakePDF({"Too short"}), "ascii")->returned, 0) << "20 bytes or fewer make no file";
    // Random bytes are no document and a 200-byte cut of a document cannot be read; neither makes
    // a file.
    EXPECT_EQ(TextOf(RandomBytes(5000, 3), "ascii")->returned, 0);
    EXPECT_EQ(TextOf(Head(MakePDF({"Cut off in the middle"}), 200), "rtf")->returned, 0);
}

TEST(PDFText, ImageOnlyDocumentsGetTheScannedNotice) {
    // The document carries the JPEG on a page with no text. The size assertion below keeps it
    // large enough for the scanned notice.
    const Bytes jpeg = MakeJPEG(300, 300, false, 9, 100);
    const Bytes pdf = MakePDF({""}, false, jpeg);
    ASSERT_GT(pdf.size(), 20000u);
    const auto run = TextOf(pdf, "ascii");
    ASSERT_NE(run->of("txt"), nullptr);
    const std::string text = Text(*run->of("txt"));
    // The notice must start the text at offset 0 and the text must end with "for tips.\n". The
    // substr below needs at least 10 bytes, which the notice found at offset 0 provides.
    const size_t notice = text.find("**** This PDF contains no text, only images. It may be scanned.\n**** See ");
    // The image's page gives poppler a form feed alone: that is no text.
    EXPECT_EQ(notice, 0u) << text;
    EXPECT_EQ(text.find('\f'), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 10), "for tips.\n");
    // A small document without text is simply no text.
    EXPECT_EQ(TextOf(MakePDF({""}), "ascii")->returned, 0);
}

TEST(PDFText, StyledTextAsRTF) {
    const auto run = TextOf(MakePDF({"Braces {and} back\\slash", "Caf\351 on page two"}), "rtf");
    const Report* rtf = run->of("rtf");
    ASSERT_NE(rtf, nullptr);
    const std::string text = Text(*rtf);
    EXPECT_EQ(text.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(text.find("Braces \\{and\\} back\\\\slash"), std::string::npos) << text;
    EXPECT_NE(text.find("Caf\\u233?"), std::string::npos) << text;
    EXPECT_LT(text.find("slash"), text.find("Caf"));
    EXPECT_EQ(rtf->original, "/in/doc");
    EXPECT_EQ(run->returned, 1);
    // And as a Word document.
    const Report* docx = run->of("docx");
    ASSERT_NE(docx, nullptr);
    EXPECT_EQ(docx->original, "/in/doc");
    const std::string xml = DocumentXML(docx->bytes);
    EXPECT_NE(xml.find("Braces {and} back\\slash"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Caf\xC3\xA9 on page two"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\f'), std::string::npos) << "page ends are no characters of the text";
}

TEST(PDFText, ScannerRunsTextStepsForPDFInputs) {
    // A "pdf" row that records what the scanner tells it.
    static std::vector<std::pair<bool, bool>> seen;  // text handled, TIFF searched
    // The pdf row's passes are replaced by one pass that only records and finds nothing. Next to
    // it the table holds ascii, rtf and tiff rows with their preference keys.
    static const FormatTable table = [] {
        FormatRow pdf = *FindFormat("pdf");
        pdf.passes = {{{[](ExtractorCall& c) {
            seen.emplace_back(c.textHandled(), c.settings().searches("tiff"));
            return 0;
        }}}};
        return FormatTable{pdf,
                           {.type = "ascii", .preferenceKey = "scanForASCII"},
                           {.type = "rtf", .preferenceKey = "scanForRTF"},
                           {.type = "tiff", .preferenceKey = "scanForTIFF"}};
    }();
    struct Case {
        const char* types;
        const char* input;
        // Finds per case: ascii alone gives txt (1), rtf gives rtf and docx (2), and both give 3.
        // The ".PDF" input shows that the name check ignores case, while ".bin" gets no text steps
        // at all.
        long found;  // txt, rtf and docx
        std::pair<bool, bool> row;
    };
    const Case cases[] = {
        {"pdf,ascii", "/in/doc.pdf", 1, {true, false}},
        {"pdf,rtf,tiff", "/in/doc.PDF", 2, {true, true}},
        {"pdf,ascii,rtf", "/in/doc.pdf", 3, {true, false}},
        {"pdf,ascii,rtf", "/in/doc.bin", 0, {false, false}},  // only PDF inputs by their name
        {"pdf", "/in/doc.pdf", 0, {false, false}},
    };
    const Bytes pdf = MakePDF({"Text that the scanner saves"});
    for (const auto& c : cases) {
        TempDir dir;
        TestJob job(dir, table);
        QuarneController& controller = job.controller;
        controller.settings.commandLineFormats = c.types;
        // `seen` is cleared so that each case must call the pdf row exactly once.
        seen.clear();
        controller.quarneData(MakeBuffer(pdf), c.input, c.input, 0);
        EXPECT_EQ(controller.foundItems(), c.found) << c.types << " " << c.input;
        EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{c.row})) << c.types << " " << c.input;
    }
}

TEST(PDFText, RTFWriterEscapes) {
    EXPECT_EQ(RTFFromPages({"a{b}\\c\td\n", "\xE2\x82\xAC \xF0\x9F\x98\x80"}),
              "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n\\f0\\fs24 "
              "a\\{b\\}\\\\c\\tab d\\par\n\\u8364? \\u-10179?\\u-8704?}\n");
    // In Latin-1, ï becomes the byte EF, while € has no Latin-1 byte and becomes '?'.
    EXPECT_EQ(EncodeText("na\xC3\xAFve \xE2\x82\xAC", "NSISOLatin1StringEncoding"), "na\xEFve ?");
    EXPECT_EQ(EncodeText("plain", "NSUTF8StringEncoding"), "plain");
}

TEST(PDFText, CorpusDocumentText) {
    const fs::path corpus = SILTRA_CORPUS;
    if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not present";
    const auto run = TextOf(ReadFile(corpus / "pdflatex-image.pdf"), "ascii");
    ASSERT_NE(run->of("txt"), nullptr);
    const std::string text = Text(*run->of("txt"));
    // The pdflatex document's text must begin with its chapter heading and its first line.
    EXPECT_EQ(text.rfind("1 Your Chapter\nLorem ipsum dolor sit amet", 0), 0u) << text.substr(0, 200);
    const auto styled = TextOf(ReadFile(corpus / "with-attachment.pdf"), "rtf");
    ASSERT_NE(styled->of("rtf"), nullptr);
    EXPECT_NE(Text(*styled->of("rtf")).find("Lorem ipsum dolor sit amet"), std::string::npos);
    ASSERT_NE(styled->of("docx"), nullptr);
    EXPECT_NE(DocumentXML(styled->of("docx")->bytes).find("Lorem ipsum dolor sit amet"), std::string::npos);
    // A document of images alone, 16 kB: no text, and too small to be called scanned.
    EXPECT_EQ(TextOf(ReadFile(corpus / "imagemagick-images.pdf"), "ascii")->returned, 0);
}

// The real program is run on a PostScript file with only the pdf type. The first line of its
// output is the folder of finds, which must hold exactly one PDF named after the input, and that
// PDF's text must hold the page's words.
TEST(PostScript, CommandLineConvertsPostScriptInputs) {
    TempDir dir;
    const fs::path ps = dir.path() / "letter.ps";
    WriteFile(ps, Str("%!PS\n/Helvetica findfont 20 scalefont setfont\n72 700 moveto (A letter written in PostScript) show\nshowpage\n"));
    const std::string save = dir.str() + "/out";
    fs::create_directories(save);
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "pdf", "-saveFolder", save, ps.string()});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string folder = r.output.substr(0, r.output.find('\n'));
    std::vector<fs::path> pdfs;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfs[0].filename().string().rfind("letter", 0), 0u) << pdfs[0];
    const auto text = TextOf(ReadFile(pdfs[0]), "ascii");
    ASSERT_NE(text->of("txt"), nullptr);
    EXPECT_NE(Text(*text->of("txt")).find("A letter written in PostScript"), std::string::npos);
}

// ---- PostScript ----

namespace {

// The PostScript reader on the file at `ps`, as the job calls it.
int PostScript(RecordingProgress& progress, const fs::path& ps,
               std::chrono::milliseconds timeout = std::chrono::seconds(limits::kPostScriptTimeoutSeconds)) {
    // The call has no data buffer, only the file's path, so the reader works from the file on
    // disk.
    ExtractorCall call(progress, CallSetup{.from = ps.string(), .originally = ps.string()});
    return quarnePostScript(call, timeout);
}

bool NoPostScriptFoldersLeft() {
    // False while any entry in the private temporary folder is named "postscript-...". The tests
    // use it after both success and failure.
    for (const auto& entry : fs::directory_iterator(PrivateTemporaryFolder()))
        if (entry.path().filename().string().rfind("postscript-", 0) == 0) return false;
    return true;
}

}  // namespace

TEST(PostScript, ConvertedAndItsPDFFound) {
    TempDir dir;
    const fs::path ps = dir.path() / "page.ps";
    WriteFile(ps, Str("%!PS\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (Hello from PostScript) show\n"
                      "showpage\n"));
    RecordingProgress progress;
    // One converted document is reported from offset 0. It is named page.pdf, and `originally`
    // keeps the .ps path.
    EXPECT_EQ(PostScript(progress, ps), 1);
    ASSERT_EQ(progress.reports.size(), 1u);
    const Report& pdf = progress.reports[0];
    EXPECT_EQ(pdf.type, "pdf");
    EXPECT_EQ(pdf.from, 0u);
    EXPECT_EQ(std::string(pdf.bytes.begin(), pdf.bytes.begin() + 6), "%PDF-1");
    EXPECT_EQ(fs::path(pdf.original).filename(), "page.pdf");
    EXPECT_EQ(pdf.originally, ps.string());
    // The converted document holds the page's text.
    const auto text = TextOf(pdf.bytes, "ascii");
    ASSERT_NE(text->of("txt"), nullptr);
    EXPECT_NE(Text(*text->of("txt")).find("Hello from PostScript"), std::string::npos);
    // The conversion's work folder must be gone once the call returns.
    EXPECT_TRUE(NoPostScriptFoldersLeft());
}

TEST(PostScript, ProgramsThatNeverEndAreKilled) {
    TempDir dir;
    const fs::path ps = dir.path() / "loop.ps";
    WriteFile(ps, Str("%!PS\n{ 1 pop } loop\n"));
    {
        // At the deadline.
        RecordingProgress progress;
        // An endless loop must be ended at an 800 ms deadline, with 0 returned and nothing
        // reported.
        EXPECT_EQ(PostScript(progress, ps, std::chrono::milliseconds(800)), 0);
        EXPECT_TRUE(progress.reports.empty());
    }
    {
        // On a stop request, long before the deadline.
        RecordingProgress progress;
        // The stop flag is set 500 ms in, while the deadline is 10 minutes away. The thread is
        // joined before `progress` goes out of scope, because the lambda holds a reference to it.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            progress.stop = true;
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(PostScript(progress, ps, std::chrono::minutes(10)), 0);
        stopper.join();
        // Five minutes is a loose bound; only a kill on the stop flag can finish well inside it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(5)) << "not killed on stop";
    }
    // A file that is no PostScript converts to nothing.
    const fs::path junk = dir.path() / "-junk.ps";
    WriteFile(junk, RandomBytes(3000, 4));
    RecordingProgress progress;
    EXPECT_EQ(PostScript(progress, junk), 0);
    // No work folder may be left after the kill or the failed conversion either.
    EXPECT_TRUE(NoPostScriptFoldersLeft());
}

// ---- Password-protected documents ----

namespace {

// `pdf` encrypted with AES-256 and the user password "right".
Bytes Locked(const Bytes& pdf) {
    // qpdf reads the plain document with an empty password and writes it to memory with R6
    // (AES-256) encryption. The user password is "right", the owner password is "owner", and all
    // permissions are allowed.
    qpdf_data q = qpdf_init();
    Bytes out;
    if (qpdf_read_memory(q, "plain.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size(), "") == QPDF_SUCCESS &&
        qpdf_init_write_memory(q) == QPDF_SUCCESS) {
        qpdf_set_r6_encryption_parameters2(q, "right", "owner", QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, QPDF_TRUE,
                                           QPDF_TRUE, qpdf_r3p_full, QPDF_TRUE);
        // The buffer qpdf returns is copied into `out` before qpdf_cleanup below.
        if (qpdf_write(q) == QPDF_SUCCESS) out.assign(qpdf_get_buffer(q), qpdf_get_buffer(q) + qpdf_get_buffer_length(q));
    }
    qpdf_cleanup(&q);
    // `out` stays empty if any step fails, and the test is marked failed then.
    EXPECT_FALSE(out.empty());
    return out;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    // True when `needle` occurs anywhere in `haystack` as a contiguous run.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

TEST(PDFPassword, UnlockedCopyWithTheRightPasswordOnly) {
    TempDir dir;
    const Bytes jpeg = MakeJPEG(64, 48, false, 3);
    const fs::path locked = dir.path() / "locked.pdf";
    WriteFile(locked, Locked(MakePDF({"Secret page"}, false, jpeg)));
    // The locked file must not contain the raw image, so finding it in the unlocked copy shows the
    // copy was decrypted.
    ASSERT_FALSE(Contains(ReadFile(locked), jpeg)) << "the image is stored encrypted";

    // No password gives NeedsPassword and a wrong one gives WrongPassword. Only "right" gives a
    // copy.
    EXPECT_EQ(UnlockPDF(locked.string(), std::nullopt).outcome, PDFUnlockResult::NeedsPassword);
    EXPECT_EQ(UnlockPDF(locked.string(), "wrong").outcome, PDFUnlockResult::WrongPassword);
    const PDFUnlockResult unlocked = UnlockPDF(locked.string(), "right");
    ASSERT_EQ(unlocked.outcome, PDFUnlockResult::Unlocked);
    EXPECT_EQ(fs::path(unlocked.path).filename(), "locked.pdf");
    // The copy keeps the input's file name inside a folder of its own under the private temporary
    // folder. That folder is removed after the checks.
    EXPECT_EQ(fs::path(unlocked.path).parent_path().parent_path(), fs::path(PrivateTemporaryFolder()));
    const Bytes copy = ReadFile(unlocked.path);
    EXPECT_TRUE(Contains(copy, jpeg));
    EXPECT_FALSE(Contains(copy, Str("/Encrypt")));
    RemoveTree(fs::path(unlocked.path).parent_path().string());

    // Plain documents and other files are searched as they are.
    const fs::path plain = dir.path() / "plain.pdf";
    WriteFile(plain, MakePDF({"Open page"}));
    EXPECT_EQ(UnlockPDF(plain.string(), std::nullopt).outcome, PDFUnlockResult::NotLocked);
    const fs::path junk = dir.path() / "junk.pdf";
    WriteFile(junk, RandomBytes(2000, 5));
    // Random bytes named .pdf count as not locked even when a password is given.
    EXPECT_EQ(UnlockPDF(junk.string(), "any").outcome, PDFUnlockResult::NotLocked);
    // poppler leaves a locked document alone instead of crashing on it.
    EXPECT_EQ(TextOf(ReadFile(locked), "ascii")->returned, 0);
}

TEST(PDFPassword, CommandLineUnlocksWithTheRightPassword) {
    TempDir dir;
    const Bytes jpeg = MakeJPEG(64, 48, false, 4);
    const fs::path locked = dir.path() / "locked.pdf";
    WriteFile(locked, Locked(MakePDF({"Secret page"}, false, jpeg)));
    const std::string save = dir.str() + "/out";
    fs::create_directories(save);
    // The state and config homes point into the temporary directory, so this run's logs can be
    // checked at the end and the user's own folders are not touched.
    const std::string state = "XDG_STATE_HOME=" + dir.str() + "/state";
    const std::string config = "XDG_CONFIG_HOME=" + dir.str() + "/config";

    const auto right = ShellCommands::run({"env", state, config, SILTRA_BINARY, "-saveFolder", save, "-password",
                                           "right", locked.string()});
    ASSERT_EQ(right.status, 0) << right.errors;
    ASSERT_FALSE(right.output.empty());
    const std::string folder = right.output.substr(0, right.output.find('\n'));
    // The first output line is the folder of finds, which must lie directly inside the save
    // folder.
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(save)) << "finds go where the input's would";
    size_t jpegs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".jpg" && ReadFile(entry.path()) == jpeg) ++jpegs;
    EXPECT_EQ(jpegs, 1u);
    // One JPEG equal to the embedded image proves the document was read decrypted.
    EXPECT_EQ(right.errors.find("right"), std::string::npos) << "the password is never shown";

    const auto wrong = ShellCommands::run({"env", state, config, SILTRA_BINARY, "-saveFolder", save, "-password",
                                           "wrong", locked.string()});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.errors.find("wrong password for locked.pdf"), std::string::npos) << wrong.errors;
    // "wrong" appears in the error message itself, so the check looks for the typed password
    // followed by a newline.
    EXPECT_EQ(wrong.errors.find("wrong\n"), std::string::npos);
    EXPECT_TRUE(wrong.output.empty());
    // -password as the last argument has no value and must exit with status 2.
    const auto missing = ShellCommands::run({SILTRA_BINARY, locked.string(), "-password"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.errors.find("option -password needs a value"), std::string::npos) << missing.errors;
    // Without a password and without a terminal to ask on: searched as stored.
    const auto none = ShellCommands::run({"sh", "-c", "exec env \"$1\" \"$2\" \"$0\" -saveFolder \"$3\" \"$4\" </dev/null",
                                          SILTRA_BINARY, state, config, save, locked.string()});
    EXPECT_EQ(none.status, 0) << none.errors;
    EXPECT_NE(none.errors.find("locked.pdf is locked by a password; it is searched as stored"), std::string::npos)
        << none.errors;
    // The logs never hold it either.
    ASSERT_TRUE(fs::exists(dir.path() / "state"));
    // No log file written under the state folder may contain the option.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "state")) {
        if (!entry.is_regular_file()) continue;
        const std::string log = ReadText(entry.path());
        EXPECT_EQ(log.find("-password"), std::string::npos) << entry.path();
    }
}

namespace {

// Runs `argv` on a new terminal; each time `prompt` shows, the next answer
// is typed. Returns everything the terminal showed, and the exit status.
std::pair<std::string, int> RunOnTerminal(const std::vector<std::string>& argv, const std::string& prompt,
                                          std::vector<std::string> answers) {
    // forkpty gives the child a new pseudo-terminal as its controlling terminal, and the parent
    // talks to it through `master`.
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return {"", -1};
    }
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execvp searches PATH for argv[0]. If it fails, the child exits with 127 without running
        // the parent's cleanup.
        execvp(args[0], args.data());
        _exit(127);
    }
    std::string shown;
    size_t promptsSeen = 0;
    char buf[4096];
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // Reading stops after 60 seconds without output, or when read returns 0 or an error once
        // the child's side closes.
        if (poll(&fd, 1, 60'000) <= 0) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, size_t(n));
        size_t prompts = 0;
        // Prompts are counted over everything shown so far, so a prompt split across two reads
        // still counts once. Each new prompt gets one answer, and answers left over are never
        // typed.
        for (size_t at = shown.find(prompt); at != std::string::npos; at = shown.find(prompt, at + 1)) ++prompts;
        while (promptsSeen < prompts && !answers.empty()) {
            ++promptsSeen;
            const std::string line = answers.front() + "\n";
            answers.erase(answers.begin());
            EXPECT_EQ(write(master, line.data(), line.size()), ssize_t(line.size()));
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit status as a shell gives it: the exit code, or 128 plus the signal number, so a child
    // killed by signal 9 gives 137.
    return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

}  // namespace

TEST(PDFPassword, AskedOnATerminalWithoutEcho) {
    // Some build roots mount no pseudo-terminals; the prompt needs one.
    int master = -1, slave = -1;
    // The pty is opened only to see whether one can be made, and both ends are closed at once.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    close(master);
    close(slave);
    TempDir dir;
    const Bytes jpeg = MakeJPEG(64, 48, false, 6);
    const fs::path locked = dir.path() / "asked.pdf";
    WriteFile(locked, Locked(MakePDF({"Secret page"}, false, jpeg)));
    const std::string save = dir.str() + "/out";
    fs::create_directories(save);
    // The first answer is wrong and the second right. The program must ask again after "wrong
    // password", then exit with 0.
    const auto [shown, status] =
        RunOnTerminal({SILTRA_BINARY, "-saveFolder", save, locked.string()}, "Password for asked.pdf: ",
                      {"not-this-one", "right"});
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("wrong password for asked.pdf"), std::string::npos) << shown;
    // Neither typed answer may appear in what the terminal showed.
    EXPECT_EQ(shown.find("not-this-one"), std::string::npos) << "typed without echo: " << shown;
    EXPECT_EQ(shown.find("right"), std::string::npos) << "typed without echo: " << shown;
    size_t jpegs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(save))
        if (entry.path().extension() == ".jpg" && ReadFile(entry.path()) == jpeg) ++jpegs;
    EXPECT_EQ(jpegs, 1u);
}

// The pictures inside PDFs on a disk image are found by the real program
// however their streams are stored: a DCT image as it stands, and one whose
// stream is also deflated through the deflate reader.
TEST(PDFEndToEnd, PlainAndDeflatedDCTImagesOfEmbeddedDocuments) {
    // The second document is built by hand: one image object whose stream is the zlib-packed JPEG,
    // with filters FlateDecode then DCTDecode and a /Length equal to the packed size.
    TempDir dir;
    const Bytes plain = MakeJPEG(40, 30, false, 61), deflated = MakeJPEG(48, 32, true, 62);
    const Bytes packed = Zlib(deflated);
    const Bytes second = Concat(
        {Str("%PDF-1.4\n1 0 obj\n<< /Type /XObject /Subtype /Image /Width 48 /Height 32 /ColorSpace /DeviceRGB "
             "/BitsPerComponent 8 /Filter [ /FlateDecode /DCTDecode ] /Length " +
             std::to_string(packed.size()) + " >>\nstream\n"),
         packed, Str("\nendstream\nendobj\ntrailer\n<< /Size 2 >>\nstartxref\n0\n%%EOF\n")});
    const Bytes first = MakePDF({"A page with a picture"}, false, plain);
    // Random gaps of 4097, 2001 and 3003 bytes place both documents at odd offsets on the disk
    // image.
    const Bytes disk = Concat({RandomBytes(4'097, 63), first, RandomBytes(2'001, 64), second, RandomBytes(3'003, 65)});
    const std::string input = dir.str() + "/card.img";
    WriteFile(input, disk);
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "jpg,flate,pdf", "-saveFolder", dir.str() + "/results", input});
    ASSERT_EQ(r.status, 0) << r.errors;
    // The program saves finds for card.img under "card Quarne" in the results folder.
    const fs::path out = dir.str() + "/results/card Quarne";
    std::vector<Bytes> jpegs, pdfs;
    for (const auto& f : fs::recursive_directory_iterator(out)) {
        if (!f.is_regular_file()) continue;
        if (f.path().extension() == ".jpg") jpegs.push_back(ReadFile(f.path()));
        if (f.path().extension() == ".pdf") pdfs.push_back(ReadFile(f.path()));
    }
    // Both JPEGs must be found byte-exact, and the first document must be saved whole.
    EXPECT_NE(std::find(jpegs.begin(), jpegs.end(), plain), jpegs.end()) << "the DCT image as stored";
    EXPECT_NE(std::find(jpegs.begin(), jpegs.end(), deflated), jpegs.end()) << "the deflated DCT image";
    EXPECT_NE(std::find(pdfs.begin(), pdfs.end(), first), pdfs.end()) << "the embedded document itself";
}
