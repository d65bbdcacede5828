// Mail, web pages, web archives, RTF documents, XMP positions and the text
// helpers they share: attachments and pictures come out byte-exact, names
// from data stay one safe file name, and text keeps every character.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "app/shell_commands.h"
#include "engine/quarne_controller.h"
#include "engine/paths.h"
#include "engine/file_ops.h"
#include "engine/text_encoding.h"
#include "extractors/documents/html.h"
#include "extractors/text/base64.h"
#include "extractors/text/text_functions.h"
#include "fixtures.h"
#include "test_job.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// Keeps, in their original order, the reports whose bytes equal the given bytes; the result is
// empty when none match. Tests use it to find a payload without depending on report order.
std::vector<Report> Finds(const std::vector<Report>& reports, const Bytes& bytes) {
    std::vector<Report> out;
    for (const auto& r : reports)
        if (r.bytes == bytes) out.push_back(r);
    return out;
}

// Turns the text into bytes with Str and runs the extractor on them under the given input path.
std::unique_ptr<ExtractorRun> RunOn(Extractor extractor, const std::string& data, const std::string& path) {
    return Extract(extractor, Str(data), path);
}

// Corpus tests check for their files under this directory and skip when they are absent.
const fs::path kCorpus = SILTRA_CORPUS;

// A PNG of random pixels: it does not compress, so its base64 is long.
Bytes NoisyPNG(uint32_t w, uint32_t h, uint32_t seed) { return MakePNG(w, h, RandomBytes(size_t(w) * h * 3, seed)); }

}  // namespace

// ---------------------------------------------------------------- base64

TEST(Base64Decoding, EveryGroupDecodesAndPaddingAddsNothing) {
    struct Case {
        const char* text;
        Bytes decoded;
    };
    // "TWFu" is a full group for "Man"; "TWE=" and "TQ==" end with one and two pads. For "AB/=",
    // the values 0, 1, 63 and 0 give the bits 000000 000001 111111 000000. Those make the bytes
    // 0x00, 0x1F and 0xF0, and the one pad keeps only the first two.
    const Case cases[] = {
        {"TWFu", Str("Man")},
        {"TWE=", Str("Ma")},
        {"TQ==", Str("M")},
        // A final group of three or two characters without padding.
        {"TWFuTWE", Str("ManMa")},
        {"TWFuTQ", Str("ManM")},
        // Line breaks after the padding add no zero bytes.
        {"TQ==\r\n", Str("M")},
        {"TWE=\r\n\r\n", Str("Ma")},
        {"TWFu\r\nTWE=\n", Str("ManMa")},
        // A slash followed by one "=": the "=" counts as 0.
        {"AB/=", Bytes{0x00, 0x1F}},
        // Blanks, ">" and line ends inside are skipped.
        {"TW Fu\r\n>TWFu", Str("ManMan")},
        {"", Bytes{}},
    };
    // Base64Decode returns an optional; every case here, the empty text included, must decode
    // rather than fail.
    for (const auto& c : cases) {
        const auto decoded = Base64Decode(ByteView(reinterpret_cast<const uint8_t*>(c.text), strlen(c.text)));
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(*decoded, c.decoded) << c.text;
    }
    // Every length of random bytes survives a round trip, with or without line breaks.
    for (size_t n = 0; n < 70; ++n) {
        const Bytes data = RandomBytes(n, uint32_t(n + 1));
        for (const std::string& text : {Base64Text(data), Base64Lines(data), Base64Lines(data, "\n")}) {
            const auto decoded = Base64Decode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*decoded, data) << n;
        }
    }
}

// The stop flag is set before the call, so the decoder must return no value at all rather than a
// partial result.
TEST(Base64Decoding, AStopRequestGivesNothing) {
    RecordingProgress progress;
    progress.stop = true;
    const std::string text(1000, 'A');
    EXPECT_FALSE(Base64Decode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &progress));
}

// IsLegalBase64 accepts the alphabet plus '=', line ends, space and '>', which the decoder skips
// inside blocks. IsBase64 is narrower: it accepts '=' but not '\n'. Base64Lookup maps '=' to 0, as
// the "AB/=" case relies on.
TEST(Base64Decoding, TheCharacterTables) {
    const std::string legal = "AZaz09+/=\n\r >";
    for (char c : legal) EXPECT_TRUE(IsLegalBase64(uint8_t(c))) << c;
    for (char c : std::string("\t-.:,;<\"")) EXPECT_FALSE(IsLegalBase64(uint8_t(c))) << c;
    EXPECT_TRUE(IsBase64('='));
    EXPECT_FALSE(IsBase64('\n'));
    EXPECT_EQ(Base64Lookup('A'), 0);
    EXPECT_EQ(Base64Lookup('a'), 26);
    EXPECT_EQ(Base64Lookup('0'), 52);
    EXPECT_EQ(Base64Lookup('+'), 62);
    EXPECT_EQ(Base64Lookup('/'), 63);
    EXPECT_EQ(Base64Lookup('='), 0);
}

// Each attachment must appear exactly once, typed by its contents, and named by its part's file
// name. The extractor's return value counts the two decoded blocks.
TEST(Base64Blocks, AttachmentsOfAMailComeOutByteExactUnderTheirNames) {
    const Bytes jpeg = MakeJPEG(64, 48, false, 21);
    const Bytes png = NoisyPNG(30, 20, 22);
    const auto run = RunOn(quarneBase64, MimeMail({{"holiday.jpg", jpeg}, {"chart.png", png}}), "/in/mail.eml");
    EXPECT_EQ(run->returned, 2);
    const auto jpegs = Finds(run->progress.reports, jpeg), pngs = Finds(run->progress.reports, png);
    ASSERT_EQ(jpegs.size(), 1u);
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_EQ(jpegs[0].type, "jpg");
    EXPECT_EQ(jpegs[0].original, "holiday.jpg");
    EXPECT_EQ(jpegs[0].foundNo, 0);
    EXPECT_EQ(pngs[0].type, "png");
    EXPECT_EQ(pngs[0].original, "chart.png");
}

// 150 bytes encode to 150 / 3 * 4 = 200 characters. A mail block that short is not counted.
TEST(Base64Blocks, ShortAndUnnamedBlocks) {
    // 150 bytes make 200 characters: too short for a mail.
    const Bytes small = RandomBytes(150, 3);
    EXPECT_EQ(RunOn(quarneBase64, MimeMail({{"small.bin", small}}), "/in/mail.eml")->returned, 0);
    // A named block of nothing but blanks, ">" and line ends decodes to nothing: no find.
    const std::string blank = "--b\r\nContent-Type: image/png; name=\"x.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                              std::string(300, ' ') + "\r\n>> \r\n--b--\r\n";
    EXPECT_TRUE(RunOn(quarneBase64, blank, "/in/mail.eml")->progress.reports.empty());
    // Unnamed: typed by its contents and numbered from 0 as "Mail Quarne".
    std::string mail = "Subject: x\r\n\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                       Base64Lines(MakeJPEG(40, 30, false, 4)) + "\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                       Base64Lines(MakeJPEG(40, 30, false, 5)) + "\r\n--b--\r\n";
    // Without a name, each block is called "Mail Quarne" and numbered 0 and 1 in the order the
    // blocks appear.
    const auto run = RunOn(quarneBase64, mail, "/in/mail.eml");
    ASSERT_EQ(run->progress.reports.size(), 2u);
    EXPECT_EQ(run->progress.reports[0].original, "Mail Quarne");
    EXPECT_EQ(run->progress.reports[0].foundNo, 0);
    EXPECT_EQ(run->progress.reports[1].foundNo, 1);
    EXPECT_EQ(run->progress.reports[1].bytes, MakeJPEG(40, 30, false, 5));
}

// The CSS picture comes first in the page, so it gets number 0 and the img picture gets 1. Both
// are named "HTML Quarne", whether the input path ends in .html or .bin.
TEST(Base64Blocks, PicturesInDataAddressesOfAPage) {
    const Bytes inImg = NoisyPNG(24, 24, 31), inCss = NoisyPNG(20, 28, 32);
    const std::string page = "<!DOCTYPE html>\n<html><head><style>body { background: url('data:image/png;base64," +
                             Base64Text(inCss) + "') }</style></head>\n<body><p>x</p><img alt=\"p\" src=\"data:image/png;base64," +
                             Base64Text(inImg) + "\"></body></html>\n";
    for (const std::string path : {"/in/page.html", "/in/page.bin"}) {
        const auto run = RunOn(quarneBase64, page, path);
        const auto css = Finds(run->progress.reports, inCss), img = Finds(run->progress.reports, inImg);
        ASSERT_EQ(css.size(), 1u) << path;
        ASSERT_EQ(img.size(), 1u) << path;
        EXPECT_EQ(css[0].type, "png");
        EXPECT_EQ(css[0].original, "HTML Quarne");
        EXPECT_EQ(css[0].foundNo, 0);
        EXPECT_EQ(img[0].foundNo, 1);
    }
}

TEST(Base64Blocks, AJPEGInTheDataElementOfAPropertyList) {
    const Bytes jpeg = MakeJPEG(48, 32, false, 41);
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>Thumbnail</key>\n\t<data>\n";
    const std::string flat = Base64Text(jpeg);
    // Splits the base64 into 68-character lines, each indented by a tab as in a property list.
    for (size_t i = 0; i < flat.size(); i += 68) plist += "\t" + flat.substr(i, 68) + "\n";
    plist += "\t</data>\n</dict>\n</plist>\n";
    const auto run = RunOn(quarneBase64, plist, "/in/info.plist");
    const auto finds = Finds(run->progress.reports, jpeg);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].type, "jpg");
    // The find takes its name from the <key> just before the <data> element.
    EXPECT_EQ(finds[0].original, "Thumbnail");
}

// A web archive: an HTML part in quoted-printable and two pictures named by
// their Content-Location.
std::string WebArchive(const Bytes& logo, const Bytes& photo) {
    // "=E9" is é in Latin 1, "=3D" is an encoded '=', and "= \r\n" is a soft line break. The
    // logo's Content-Location carries a "?v=2" query and a directory; the photo's location is
    // bare.
    return "From: <Saved by a browser>\r\nSubject: Test page\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----=_NextPart_000\"\r\n\r\n"
           "This is a multi-part message in MIME format.\r\n\r\n------=_NextPart_000\r\n"
           "Content-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"
           "Content-Location: http://example.com/dir/page.html\r\n\r\n"
           "<html><head><title>Caf=E9 page</title></head><body><p class=3D\"x\">A long line that is wrapped =\r\n"
           "by a soft break.</p><img src=3D\"http://example.com/dir/logo.png\"><img src=3D\"photo.jpg\"></body></html>\r\n\r\n"
           "------=_NextPart_000\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Location: http://example.com/dir/logo.png?v=2\r\n\r\n" +
           Base64Lines(logo) + "\r\n------=_NextPart_000\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n"
                           "Content-Location: photo.jpg\r\n\r\n" +
           Base64Lines(photo) + "\r\n------=_NextPart_000--\r\n";
}

// The archive yields the page plus both pictures: three returned. The pictures are named without
// the query or directory, and the HTML part is named "page-index". Every find goes into "mhtml/"
// plus the input's name without its extension. The page must be decoded: =E9 becomes byte 0xE9,
// =3D becomes '=', and the soft break joins its lines.
TEST(Base64Blocks, AWebArchiveGivesItsPageAndPicturesInItsOwnFolder) {
    const Bytes logo = NoisyPNG(16, 16, 51), photo = MakeJPEG(40, 30, false, 52);
    const auto run = RunOn(quarneBase64, WebArchive(logo, photo), "/in/Saved Page.mht");
    const auto& reports = run->progress.reports;
    const auto logos = Finds(reports, logo), photos = Finds(reports, photo);
    ASSERT_EQ(logos.size(), 1u);
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(logos[0].original, "logo.png");
    EXPECT_EQ(photos[0].original, "photo.jpg");
    EXPECT_EQ(logos[0].subFolder, "mhtml/Saved Page");
    const auto page = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.type == "html"; });
    ASSERT_NE(page, reports.end());
    EXPECT_EQ(page->original, "page-index");
    EXPECT_EQ(page->subFolder, "mhtml/Saved Page");
    const std::string html(page->bytes.begin(), page->bytes.end());
    EXPECT_NE(html.find("<title>Caf\xE9 page</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("class=\"x\""), std::string::npos) << html;
    EXPECT_NE(html.find("wrapped by a soft break"), std::string::npos) << html;
    EXPECT_EQ(run->returned, 3);
}

TEST(Base64Blocks, NamesFromDataBecomeOneSafeFileName) {
    const Bytes jpeg = MakeJPEG(30, 30, false, 61);
    // "a\x01" and "b.jpg" are written as two literals because "\x01b" would be read as the single
    // hex escape 0x1b.
    for (const std::string name : {"../../x.jpg", "/etc/cron.d/x", "..%2F..%2Fx", "..", "a\x01" "b.jpg"}) {
        const auto run = RunOn(quarneBase64, MimeMail({{name, jpeg}}), "/in/mail.eml");
        const auto finds = Finds(run->progress.reports, jpeg);
        ASSERT_EQ(finds.size(), 1u) << name;
        const std::string& saved = finds[0].original;
        EXPECT_EQ(saved.find('/'), std::string::npos) << saved;
        EXPECT_NE(saved, "..");
        EXPECT_NE(saved, ".");
        // Saved names must hold no '/', must not be "." or "..", and must contain no byte below
        // 0x20; the content is still typed as "jpg".
        EXPECT_TRUE(std::none_of(saved.begin(), saved.end(), [](char c) { return uint8_t(c) < 0x20; })) << saved;
        EXPECT_EQ(finds[0].type, "jpg") << saved;
    }
}

TEST(Base64Blocks, AMarkerInsideALongRunCountsUnlessTheRunIsWrappedText) {
    const Bytes jpeg = MakeJPEG(80, 60, false, 91);
    struct Case {
        size_t lines;
        bool found;
    };
    // Lines of 76 characters and a line feed; the marker follows the last.
    for (const Case c : {Case{10, false}, Case{19, false}, Case{40, true}}) {
        const std::string text = Base64Lines(jpeg, "\n");
        const std::string run = text.substr(0, c.lines * 77);
        const auto r = RunOn(quarneBase64, "Text. " + run + "base64. More text.", "/in/x.txt");
        ASSERT_EQ(r->progress.reports.size(), c.found ? 1u : 0u) << c.lines;
        if (!c.found) continue;
        const Bytes& find = r->progress.reports[0].bytes;
        // The size check comes first so that std::equal never reads past the end of the find. For
        // 40 lines, the first 40 * 57 = 2280 bytes must match the JPEG.
        ASSERT_GE(find.size(), c.lines * 57);
        EXPECT_TRUE(std::equal(find.begin(), find.begin() + long(c.lines * 57), jpeg.begin())) << c.lines;
        EXPECT_EQ(r->progress.reports[0].type, "jpg");
    }
}

TEST(Base64Blocks, HostileTextEndsAndStaysBounded) {
    // Markers with no blank line after them, one long run with markers in
    // it, and a run of nothing but base64 characters: each ends.
    std::string markers;
    while (markers.size() < (4u << 20)) markers += "Content-Transfer-Encoding: base64 ";
    std::string run(4u << 20, 'A');
    // The replacement has the same length as the span it overwrites, so the run stays 4 MiB, with
    // the marker every 5000 bytes from offset 1000.
    for (size_t i = 1000; i < run.size(); i += 5000) run.replace(i, 6, "base64");
    for (const std::string* data : {&markers, &run}) {
        const auto r = RunOn(quarneBase64, *data, "/in/x.eml");
        for (const auto& report : r->progress.reports) EXPECT_LE(report.bytes.size(), data->size());
    }
    const auto r = RunOn(quarneBase64, run, "/in/x.eml");
    // The whole marker-laced run must come out as a single find, shorter than the run itself.
    ASSERT_EQ(r->progress.reports.size(), 1u) << "the run is one block";
    EXPECT_LT(r->progress.reports[0].bytes.size(), run.size());
}

// ---------------------------------------------------------------- pages

TEST(WebPages, APageIsSavedAtItsExactLengthUnderItsTitle) {
    const std::string page = "<!DOCTYPE html>\n<html><head><title> Notes: a/b and c </title></head><body>" +
                             std::string(200, 'x') + "</body></html>\n";
    // Offset 4097 puts the page just past a 4096-byte boundary; the random bytes around it hold no
    // page of their own.
    for (size_t offset : {size_t(1), size_t(333), size_t(4097)}) {
        const Bytes data = Concat({RandomBytes(offset, 7), Str(page), RandomBytes(501, 8)});
        const auto run = Extract(quarneHTML, data, "/in/disk.img");
        ASSERT_EQ(run->returned, 1) << offset;
        const Report& r = run->progress.reports.at(0);
        EXPECT_EQ(r.bytes, Str(page));
        EXPECT_EQ(r.from, offset);
        EXPECT_EQ(r.type, "html");
        // The title " Notes: a/b and c " is trimmed, and its ':' and '/' are dropped, giving
        // "Notes ab and c".
        EXPECT_EQ(r.original, "Notes ab and c");
        EXPECT_FALSE(run->progress.atomicFound);
    }
    const auto whole = RunOn(quarneHTML, page, "/in/page.html");
    // atomicFound is false when the page is embedded in other bytes, and true when the input is
    // that page alone.
    EXPECT_TRUE(whole->progress.atomicFound) << "a file that is one page";
}

TEST(WebPages, PagesInABufferAreNumberedAndAnOpenPageSwallowsNothing) {
    const std::string a = "<html><head><title>A</title></head><body>first</body></html>\n";
    const std::string b = "<HTML><BODY>second" + std::string(100, '.') + "</BODY></HTML>\n";
    const std::string open = "<html><body>never closed";
    // The unclosed page comes first. It must be skipped without absorbing the closed pages after
    // it, and an upper-case page must be found as well.
    const auto run = RunOn(quarneHTML, open + std::string(50, ' ') + a + " " + b, "/in/x.bin");
    ASSERT_EQ(run->progress.reports.size(), 2u);
    EXPECT_EQ(run->progress.reports[0].bytes, Str(a));
    EXPECT_EQ(run->progress.reports[0].foundNo, 0);
    EXPECT_EQ(run->progress.reports[1].bytes, Str(b));
    EXPECT_EQ(run->progress.reports[1].foundNo, 1);
    EXPECT_EQ(run->progress.reports[1].original, "/in/x.bin") << "untitled: named after the input";
}

TEST(WebPages, TheCorpusPageAtItsExactLength) {
    if (!fs::exists(kCorpus / "HTML.html")) GTEST_SKIP() << "corpus not present";
    const Bytes file = ReadFile(kCorpus / "HTML.html");
    const Bytes data = Concat({RandomBytes(1001, 9), file, RandomBytes(3001, 10)});
    const auto run = Extract(quarneHTML, data, "/in/disk.img");
    ASSERT_EQ(run->progress.reports.size(), 1u);
    // The corpus page must be found at its exact 3407 bytes despite 1001 random bytes before it
    // and 3001 after it.
    EXPECT_EQ(run->progress.reports[0].bytes.size(), 3407u);
    EXPECT_EQ(run->progress.reports[0].bytes, file);
    EXPECT_EQ(run->progress.reports[0].original, "ExifTool HTML Test");
}

TEST(WebPages, APageInAWebArchiveIsDecoded) {
    // With an .MHT input, quarneHTML gives only the page part, with its quoted-printable decoded.
    const auto run = RunOn(quarneHTML, WebArchive(NoisyPNG(8, 8, 1), MakeJPEG(8, 8, false, 2)), "/in/a.MHT");
    ASSERT_EQ(run->progress.reports.size(), 1u);
    const std::string html(run->progress.reports[0].bytes.begin(), run->progress.reports[0].bytes.end());
    EXPECT_EQ(html.find("=3D"), std::string::npos) << html;
    EXPECT_NE(html.find("wrapped by a soft break"), std::string::npos) << html;
    // The title's 0xE9, read as Latin 1 as the part's charset declares, becomes the UTF-8 bytes C3
    // A9.
    EXPECT_EQ(run->progress.reports[0].original, "Caf\xC3\xA9 page") << "a Latin 1 title keeps its character";
}

TEST(WebAddresses, AbsoluteAndRelativeAddressesMakeOneList) {
    const std::string text =
        "<html><head><base href=\"http://example.com/dir/page.html\"></head><body>"
        "<img src=\"pictures/a.png\"><a href=\"/top/index.html\">t</a><a href=\"https://other.org/x?y=1\">o</a>"
        "<a href=\"https://other.org/x?y=1\">again</a><a href=\"mailto:someone@example.com\">m</a>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg></body></html> "
        "1 0 obj << /URI (http://pdf.example.com/doc) >> endobj ftp://files.example.com/f.zip";
    // The URL extractor returns 0 yet writes one "urls.txt" report, named after the input without
    // its extension.
    const auto run = RunOn(quarneURL, text, "/in/page.html");
    EXPECT_EQ(run->returned, 0);
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].type, "urls.txt");
    EXPECT_EQ(run->progress.reports[0].original, "/in/page");
    const std::string list(run->progress.reports[0].bytes.begin(), run->progress.reports[0].bytes.end());
    // The base href comes first. "pictures/a.png" resolves against the base's directory, and
    // "/top/index.html" resolves against the host root. The repeated https address appears once.
    // The mailto address, the PDF /URI string and the bare ftp address are all kept. The svg
    // namespace is not listed.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{
                               "http://example.com/dir/page.html", "http://example.com/dir/pictures/a.png",
                               "http://example.com/top/index.html", "https://other.org/x?y=1", "mailto:someone@example.com",
                               "http://pdf.example.com/doc", "ftp://files.example.com/f.zip"}));
}

TEST(WebDocuments, WindowsFindWhatTheWholeBufferDoes) {
    // Pages, documents and addresses that run over window edges, addresses
    // whose scheme starts in one window and whose "://" stands in the next,
    // and a base address that a later window's relative address needs.
    const std::string text =
        "<html><head><base href=\"http://example.com/dir/page.html\"><title>One</title></head><body>"
        "<img src=\"pictures/a.png\"> ftp://files.example.com/f.zip https://other.org/x?y=1 "
        "1 0 obj << /URI (http://pdf.example.com/doc) >> endobj</body></html>\n"
        "{\\rtf1\\ansi A {\\b short} document about ftp://example.org/rtf and more}"
        "<HTML><BODY><A HREF=\"/top/index.html\">t</A></BODY></HTML>\n";
    std::string data;
    // Nine copies follow blank runs of 5, 42, 79 and on up to 8 * 37 + 5 = 301 characters. Each
    // copy therefore straddles window edges at a different place.
    for (int i = 0; i < 9; ++i) data += std::string(size_t(i * 37 + 5), ' ') + text;
    struct Case {
        const char* what;
        Extractor extractor;
    };
    const Case cases[] = {{"pages", quarneHTML}, {"addresses", quarneURL}, {"RTF documents", quarneRTF}};
    for (const Case& c : cases) {
        const auto whole = RunOn(c.extractor, data, "/in/x.bin");
        ASSERT_FALSE(whole->progress.reports.empty()) << c.what;
        // A 7-byte window is shorter than most tokens, and 4099 is not aligned to any power of
        // two. The windowed run must match the whole-buffer run in its return value, its report
        // count and its five compared fields.
        for (const uint64_t window : {uint64_t{7}, uint64_t{64}, uint64_t{4099}}) {
            const auto windowed = ExtractInWindows(c.extractor, Str(data), window, "/in/x.bin");
            EXPECT_EQ(windowed->returned, whole->returned) << c.what << " " << window;
            ASSERT_EQ(windowed->progress.reports.size(), whole->progress.reports.size()) << c.what << " " << window;
            for (size_t i = 0; i < whole->progress.reports.size(); ++i) {
                const Report& w = windowed->progress.reports[i];
                const Report& r = whole->progress.reports[i];
                EXPECT_EQ(std::tie(w.from, w.bytes, w.type, w.original, w.foundNo),
                          std::tie(r.from, r.bytes, r.type, r.original, r.foundNo))
                    << c.what << " " << window << " find " << i;
            }
        }
    }
    const auto list = RunOn(quarneURL, data, "/in/x.bin");
    const std::string addresses(list->progress.reports.at(0).bytes.begin(), list->progress.reports.at(0).bytes.end());
    // Although the text occurs nine times, each address is listed once, in order of first
    // appearance. The upper-case page's relative link resolves against the base href from the
    // first page.
    EXPECT_EQ(Lines(addresses), (std::vector<std::string>{
                                    "http://example.com/dir/page.html", "http://example.com/dir/pictures/a.png",
                                    "ftp://files.example.com/f.zip", "https://other.org/x?y=1",
                                    "http://pdf.example.com/doc", "ftp://example.org/rtf",
                                    "http://example.com/top/index.html"}));
}

// ---------------------------------------------------------------- RTF

std::string HexOf(const Bytes& b) {
    // Lower-case hex digits, matching the digits \pngblip pictures are written with here.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        // High nibble first, so the byte 0xA7 becomes "a7".
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 15]);
        // Adds a CRLF after every 64 bytes, that is after every 128 digits.
        if (i % 64 == 63) out += "\r\n";
    }
    return out;
}

TEST(RTFDocuments, DocumentsEndAtTheirClosingBrace) {
    const Bytes png = NoisyPNG(12, 12, 71);
    const std::string withPicture = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard A picture: "
                                    "{\\pict\\pngblip\\picw12\\pich12 " + HexOf(png) + "}\\par}";
    const std::string escaped = "{\\rtf1\\ansi Braces \\{ and \\} and a backslash \\\\}" + std::string(80, ' ') + "}";
    // Cuts after the escaped backslash and the closing brace, three characters. The following 80
    // blanks and the stray '}' lie outside the document.
    const std::string escapedDoc = escaped.substr(0, escaped.find("\\\\}") + 3);
    struct Case {
        const char* name;
        std::string text;
        std::string find;  // "" = none
    };
    // An empty find means the case must give no report: an 8-bit byte or a missing closing brace
    // rejects the candidate. "\{" and "\}" do not change the nesting depth, but the '}' after an
    // escaped backslash does.
    const Case cases[] = {
        {"a PNG in \\pngblip hex", withPicture, withPicture},
        {"an escaped backslash before a closing brace", escaped, escapedDoc},
        {"an eight-bit byte", "{\\rtf1\\ansi caf\xE9 " + std::string(100, 'x') + "}", ""},
        {"never closed", "{\\rtf1\\ansi {\\b bold}" + std::string(100, 'x'), ""},
    };
    for (const auto& c : cases) {
        for (size_t offset : {size_t(3), size_t(1001)}) {
            const Bytes data = Concat({FillerBytes(offset, 11), Str(c.text), FillerBytes(301, 12)});
            const auto run = Extract(quarneRTF, data, "/in/disk.img");
            // The RTF extractor returns 0 even when it reports a document.
            EXPECT_EQ(run->returned, 0);
            if (c.find.empty()) {
                EXPECT_TRUE(run->progress.reports.empty()) << c.name;
                continue;
            }
            ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
            EXPECT_EQ(run->progress.reports[0].bytes, Str(c.find)) << c.name;
            EXPECT_EQ(run->progress.reports[0].from, offset) << c.name;
            EXPECT_EQ(run->progress.reports[0].type, "rtf");
        }
    }
}

TEST(RTFDocuments, TheCorpusDocumentsAtTheirExactLengths) {
    if (!fs::exists(kCorpus / "RTF.rtf")) GTEST_SKIP() << "corpus not present";
    // message.rtf ends with a NUL after its last brace.
    for (const auto& [file, length] : {std::pair{"RTF.rtf", size_t(990)}, std::pair{"message.rtf", size_t(25527)}}) {
        const Bytes bytes = ReadFile(kCorpus / file);
        const Bytes data = Concat({FillerBytes(777, 13), bytes, FillerBytes(1001, 14)});
        const auto run = Extract(quarneRTF, data, "/in/disk.img");
        ASSERT_EQ(run->progress.reports.size(), 1u) << file;
        // Head(bytes, length) keeps the first length bytes: all 990 of RTF.rtf, and the 25,527 of
        // message.rtf before its trailing NUL.
        EXPECT_EQ(run->progress.reports[0].bytes, Head(bytes, length)) << file;
    }
}

// ---------------------------------------------------------------- XMP

std::string Packet(const std::string& latitude, const std::string& longitude, const std::string& prolog = "") {
    // The prolog goes before the packet so that a DOCTYPE can be placed ahead of it.
    return prolog +
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:e=\"http://ns.adobe.com/exif/1.0/\">" +
           latitude + longitude + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(XMPPositions, APositionBecomesAMapBookmark) {
    const auto run = RunOn(quarneXMP,
                         Packet("<e:GPSLatitude>48,51.5N</e:GPSLatitude>", "<e:GPSLongitude>2,17.3E</e:GPSLongitude>"),
                         "/in/Eiffel.xmp");
    EXPECT_EQ(run->returned, 0);
    ASSERT_EQ(run->progress.reports.size(), 1u);
    const Report& r = run->progress.reports[0];
    EXPECT_EQ(r.type, "webloc");
    // 48 + 51.5 / 60 = 48.858333 and 2 + 17.3 / 60 = 2.288333. The name uses five decimals after
    // the input name without its extension; the map query uses six.
    EXPECT_EQ(r.original, "Eiffel[48.85833,2.28833]");
    EXPECT_EQ(r.subFolder, "Google Maps");
    const std::string plist(r.bytes.begin(), r.bytes.end());
    EXPECT_NE(plist.find("<key>URL</key>"), std::string::npos) << plist;
    EXPECT_NE(plist.find("?q=48.858333,2.288333"), std::string::npos) << plist;
    // South and west are negative.
    const auto sw = RunOn(quarneXMP,
                        Packet("<e:GPSLatitude>33,52.0S</e:GPSLatitude>", "<e:GPSLongitude>151,12.6W</e:GPSLongitude>"),
                        "/in/x.xmp");
    ASSERT_EQ(sw->progress.reports.size(), 1u);
    // 33 + 52.0 / 60 = 33.86667 and 151 + 12.6 / 60 = 151.21, both negated for S and W.
    EXPECT_EQ(sw->progress.reports[0].original, "x[-33.86667,-151.21000]");
}

TEST(XMPPositions, PacketsWithoutExactlyOnePositionOrWithEntitiesGiveNothing) {
    const std::string lat = "<e:GPSLatitude>48,51.5N</e:GPSLatitude>", lon = "<e:GPSLongitude>2,17.3E</e:GPSLongitude>";
    // The rejected cases are a missing longitude, two latitudes, a value with no comma, a value
    // with three parts, a value that is only an entity reference, and text that is not XML.
    const std::string cases[] = {
        Packet(lat, ""),
        Packet(lat + lat, lon),
        Packet("<e:GPSLatitude>48.5N</e:GPSLatitude>", lon),
        Packet("<e:GPSLatitude>48,1,2N</e:GPSLatitude>", lon),
        // An external entity is neither fetched nor expanded.
        Packet("<e:GPSLatitude>&e;</e:GPSLatitude>", lon, "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"),
        "not xml at all",
    };
    for (const auto& c : cases) EXPECT_TRUE(RunOn(quarneXMP, c, "/in/x.xmp")->progress.reports.empty()) << c;
}

// ---------------------------------------------------------------- text helpers

TEST(TextFunctions, QuotedPrintableDecoding) {
    // Hex pairs decode in either case. Soft breaks end with CRLF or LF, with trailing blanks
    // allowed before them. A final lone '=', a pair such as "G1" that is not hex, and a single
    // digit all pass through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"a=3Db", "a=b"},
        {"caf=E9 =e9", "caf\xE9 \xE9"},
        {"soft=\r\nbreak", "softbreak"},
        {"soft=\nbreak", "softbreak"},
        {"soft=  \r\nbreak", "softbreak"},
        {"end=", "end="},
        {"bad=G1", "bad=G1"},
        {"=0", "=0"},
    };
    for (const auto& [in, out] : cases) {
        const auto decoded = CleanupMHTML(ByteView(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
        ASSERT_TRUE(decoded) << in;
        EXPECT_EQ(*decoded, out) << in;
    }
    // An empty view yields no value rather than an empty string.
    EXPECT_FALSE(CleanupMHTML(ByteView()));
}

TEST(TextFunctions, TagStripping) {
    // Tags and the XML declaration are removed, and the text between them is kept, including the
    // newline. A '<' with no closing '>' is kept as text.
    const std::pair<std::string, std::string> cases[] = {
        {"<a>text</a>", "text"},
        {"<?xml version=\"1.0\"?>\n<r><b x=\"1\">bold</b> plain</r>", "\nbold plain"},
        {"a < b", "a < b"},
        {"<open", "<open"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SimpleStripTags(ByteView(reinterpret_cast<const uint8_t*>(in.data()), in.size())), out) << in;
}

TEST(TextFunctions, NamesAddressesAndEncodings) {
    EXPECT_EQ(ISOClean("=?iso-8859-1?Q?photo.jpg"), "Q?photo.jpg");
    EXPECT_EQ(ISOClean("=?utf-8?q?my=20photo.jpg"), "my photo.jpg");
    // Names without an encoded-word prefix pass through as they are.
    EXPECT_EQ(ISOClean("plain.jpg"), "plain.jpg");
    // A relative name replaces the part after the base's last '/'. A name starting with '/'
    // replaces everything after the host.
    EXPECT_EQ(ConcatBaseAndURL("http://a.com/dir/page.html", "pic.png"), "http://a.com/dir/pic.png");
    EXPECT_EQ(ConcatBaseAndURL("http://a.com/dir/", "pic.png"), "http://a.com/dir/pic.png");
    EXPECT_EQ(ConcatBaseAndURL("http://a.com/dir/page.html", "/top.png"), "http://a.com/top.png");
    // Blanks, '?' and each UTF-8 byte of "ü" are percent-encoded; '/' is kept.
    EXPECT_EQ(URLClean("a b/ü?"), "a%20b/%C3%BC%3F");
    const std::string cyrillic = "<meta charset=\"WINDOWS-1251\">", latin = "<meta charset=\"utf-8\">";
    EXPECT_EQ(GuessStringEncoding(ByteView(reinterpret_cast<const uint8_t*>(cyrillic.data()), cyrillic.size())), 11u);
    EXPECT_EQ(GuessStringEncoding(ByteView(reinterpret_cast<const uint8_t*>(latin.data()), latin.size())), 5u);
    EXPECT_EQ(StringEncodingFromEncodingName("NSWindowsCP1251StringEncoding"), 11u);
    // An unknown or empty name falls back to 4, and an unknown number, 999, falls back to the
    // UTF-8 name.
    EXPECT_EQ(StringEncodingFromEncodingName("NSNoSuchEncoding"), 4u);
    EXPECT_EQ(StringEncodingFromEncodingName("ISO-8859-1"), 5u);
    EXPECT_EQ(StringEncodingFromEncodingName("macintosh"), 30u);
    EXPECT_EQ(StringEncodingFromEncodingName(""), 4u);
    EXPECT_EQ(StringEncodingNameFromStringEncoding(30), "NSMacOSRomanStringEncoding");
    EXPECT_EQ(StringEncodingNameFromStringEncoding(999), "NSUTF8StringEncoding");
    EXPECT_EQ(IANAEncodingNameForStringEncoding(12), "windows-1252");
}

TEST(TextFunctions, TextConversionsKeepEveryCharacter) {
    struct Case {
        std::string text;
        uint32_t encoding;
        std::string bytes, charset;
    };
    // When every character exists in the requested encoding, the bytes are converted: é becomes E9
    // in Latin 1 and 8E in Mac Roman, and Ж becomes C6 in CP1251. Otherwise the text stays UTF-8
    // with charset "utf-8", as for the euro sign in ASCII. The NEXTSTEP request gives "utf-8" as
    // well.
    const Case cases[] = {
        {"caf\xC3\xA9", kISOLatin1StringEncoding, "caf\xE9", "iso-8859-1"},
        {"caf\xC3\xA9", kMacOSRomanStringEncoding, "caf\x8E", "macintosh"},
        // Cyrillic has no Latin 1 form: the text stays UTF-8 and says so.
        {"\xD0\x96 caf\xC3\xA9", kISOLatin1StringEncoding, "\xD0\x96 caf\xC3\xA9", "utf-8"},
        {"\xD0\x96", kWindowsCP1251StringEncoding, "\xC6", "windows-1251"},
        {"\xE2\x82\xAC", kASCIIStringEncoding, "\xE2\x82\xAC", "utf-8"},
        {"plain", kNEXTSTEPStringEncoding, "plain", "utf-8"},
    };
    for (const auto& c : cases) {
        const EncodedText saved = EncodeForSaving(c.text, c.encoding);
        EXPECT_EQ(saved.bytes, c.bytes) << c.text;
        EXPECT_EQ(saved.charset, c.charset) << c.text;
        // Decoding with the reported charset must give back the original text in every case.
        EXPECT_EQ(DecodeToUTF8(saved.bytes, StringEncodingFromEncodingName(saved.charset)), c.text) << c.text;
    }
    EXPECT_EQ(EncodeLosslessly("\xC3\xA9\\", kNonLossyASCIIStringEncoding), "\\u00e9\\u005c");
}

TEST(TextFunctions, SpellingFilter) {
    // Without the en_US dictionary, the filter must return its input unchanged.
    if (!fs::exists("/usr/share/hunspell/en_US.dic")) {
        EXPECT_EQ(SpellCheckFilter("hello wrold"), "hello wrold");
        return;
    }
    // The misspelled word is removed, while the punctuation, blanks, correctly spelled words and
    // numbers stay.
    EXPECT_EQ(SpellCheckFilter("hello wrold, the world 42"), "hello , the world 42");
    EXPECT_EQ(SpellCheckFilter(""), "");
}

TEST(TextFunctions, PicturesLinkedBesideASavedPageWithoutChangingFolder) {
    TempDir dir;
    WriteFile(dir.path() / "logo.png", NoisyPNG(4, 4, 1));
    WriteFile(dir.path() / "page.html",
              Str("<img src=\"http://example.com/a/logo.png?v=1\"><img src='missing.png'><IMG SRC=\"../logo.png\">"));
    const fs::path before = fs::current_path();
    // The absolute address with a query and the "../" address both become "logo.png", because that
    // file exists beside the page. "missing.png" has no such file and is left alone. Quote style
    // and tag case are kept, and the working directory must be restored.
    LinkupHTMLWithLocalImages((dir.path() / "page.html").string());
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(ReadText(dir.path() / "page.html"),
              "<img src=\"logo.png\"><img src='missing.png'><IMG SRC=\"logo.png\">");
    LinkupHTMLWithLocalImages((dir.path() / "none.html").string());  // no page: nothing happens
    // Linking a page that does not exist must not create it.
    EXPECT_FALSE(fs::exists(dir.path() / "none.html"));
}

TEST(TextFunctions, SafeFileNameComponents) {
    const std::pair<std::string, std::string> cases[] = {
        {"../../x.jpg", ".._.._x.jpg"},
        {"/etc/cron.d/x", "_etc_cron.d_x"},
        {"..%2F..%2Fx", "..%2F..%2Fx"},
        {"..", "_.."},
        {".", "_."},
        {"", "NoName"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\\x", "tab_here_x"},
        {"photo.jpg", "photo.jpg"},
    };
    // '/', '\\', tabs and NULs become '_'. "." and ".." get a leading '_', and an empty name
    // becomes "NoName". Percent signs are left as they are.
    for (const auto& [in, out] : cases) EXPECT_EQ(SafeFileNameComponent(in), out) << in;
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";  // 400 bytes of two-byte characters
    const std::string cut = SafeFileNameComponent(longName);
    // 400 bytes of two-byte characters must be cut to at most 255 bytes, without splitting a
    // character.
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(IsValidUTF8(cut));
}

// ---------------------------------------------------------------- in a job

TEST(WebMailJob, XMLTextXMPBookmarksAndOneAddressListPerJob) {
    TempDir dir;
    TestJob run(dir);
    QuarneController& controller = run.controller;
    // The formats "ascii" and "html" are enabled for this job.
    controller.settings.commandLineFormats = "ascii,html";
    const std::string xml = "<?xml version=\"1.0\"?>\n<notes><note href=\"http://example.com/one/page.html\">Buy milk"
                            "</note><note>Call http://example.org/two/index.html</note></notes>\n";
    const std::string page = "<html><head><title>Links</title></head><body><a href=\"http://example.com/one/page.html\">"
                             "a</a> " + std::string(100, ' ') + "</body></html>\n";
    fs::create_directory(dir.path() / "in");
    WriteFile(dir.path() / "in/notes.xml", Str(xml));
    WriteFile(dir.path() / "in/links.html", Str(page));
    WriteFile(dir.path() / "in/Eiffel.xmp",
              Str(Packet("<e:GPSLatitude>48,51.5N</e:GPSLatitude>", "<e:GPSLongitude>2,17.3E</e:GPSLongitude>")));
    controller.quarne({(dir.path() / "in").string()});
    const fs::path job = controller.lastQuarneOutputDirectory();
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(job))
        if (e.is_regular_file()) files[fs::relative(e.path(), job).string()] = ReadText(e.path());
    // Counts files whose whole content equals the text, so 1 means exactly one file holds it.
    auto holding = [&](const std::string& text) {
        return std::count_if(files.begin(), files.end(), [&](const auto& f) { return f.second == text; });
    };
    EXPECT_EQ(holding(xml), 1) << "the XML saved whole";
    EXPECT_EQ(holding("\nBuy milkCall http://example.org/two/index.html\n"), 1) << "its text without tags";
    EXPECT_EQ(holding(page), 1) << "the page";
    // Both inputs' addresses, in one list written at the end of the job.
    EXPECT_EQ(holding("http://example.com/one/page.html\nhttp://example.org/two/index.html\n"), 1);
    // The bookmark path has the Google Maps folder and the XMP file's name with its rounded
    // position.
    const auto bookmark = std::find_if(files.begin(), files.end(), [](const auto& f) {
        return f.first.find("Google Maps/Eiffel[48.85833,2.28833]") != std::string::npos;
    });
    ASSERT_NE(bookmark, files.end());
    EXPECT_NE(bookmark->second.find("?q=48.858333,2.288333"), std::string::npos);
}

// ---------------------------------------------------------------- the real program

TEST(WebMailEndToEnd, AttachmentNamesNeverLeaveTheOutputFolder) {
    TempDir dir;
    const Bytes jpeg = MakeJPEG(50, 40, false, 81), png = NoisyPNG(20, 20, 82);
    const std::string inputs = dir.str() + "/inputs";
    fs::create_directory(inputs);
    WriteFile(inputs + "/hostile.eml",
              Str(MimeMail({{"../../x.jpg", jpeg}, {"/etc/cron.d/x", png}, {"..%2F..%2Fx", MakeJPEG(30, 30, false, 83)}})));
    WriteFile(inputs + "/Saved Page.mht", Str(WebArchive(NoisyPNG(16, 16, 84), MakeJPEG(40, 30, false, 85))));
    const std::string save = dir.str() + "/results";
    // Points the program's state directory into the temporary folder, overwriting any value
    // already set, so the run writes only under dir.
    setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);
    const fs::path cwd = fs::current_path();
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "base64,html", "-saveFolder", save, inputs});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(fs::current_path(), cwd);
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
    // The top level must hold only the three folders, so no attachment name escaped the results
    // folder.
    EXPECT_EQ(top, (std::set<std::string>{"inputs", "results", "state"}));
    // The two input files must remain, and no output may be written among them.
    EXPECT_EQ(std::distance(fs::directory_iterator(inputs), fs::directory_iterator()), 2);
    std::vector<Bytes> contents;
    for (const auto& e : fs::recursive_directory_iterator(save)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), save).string();
        // No saved file's path below the results folder may contain "../".
        EXPECT_EQ(rel.find("../"), std::string::npos) << rel;
        contents.push_back(ReadFile(e.path()));
    }
    EXPECT_NE(std::find(contents.begin(), contents.end(), jpeg), contents.end());
    EXPECT_NE(std::find(contents.begin(), contents.end(), png), contents.end());
    EXPECT_NE(std::find(contents.begin(), contents.end(), MakeJPEG(40, 30, false, 85)), contents.end());
}

// A picture kept in an RTF document as hexadecimal text: the program finds
// the document at its length and the picture its digits spell.
TEST(WebMailEndToEnd, PictureInRTFHexIsFound) {
    TempDir dir;
    const Bytes png = MakePNG(24, 16, RandomBytes(24 * 16 * 3, 5));  // noise: a picture of some length
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\n{\\pict\\pngblip\\picw24\\pich16\n";
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < png.size(); ++i) {
        rtf += kDigits[png[i] >> 4];
        rtf += kDigits[png[i] & 15];
        // A line feed follows every 32 bytes, that is every 64 digits.
        if (i % 32 == 31) rtf += "\n";
    }
    rtf += "}\n\\f0\\fs24 A picture above.\\par}";
    const Bytes document = Str(rtf);
    const std::string input = dir.str() + "/card.img";
    WriteFile(input, Concat({RandomBytes(3'001, 81), document, RandomBytes(2'003, 82)}));
    // "card Quarne" below is the output folder the test expects, named after the input file
    // without its extension.
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "png,zip,rtf", "-saveFolder", dir.str() + "/results", input});
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<std::pair<std::string, Bytes>> written;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.str() + "/results/card Quarne"))
        if (f.is_regular_file()) written.push_back({f.path().extension().string(), ReadFile(f.path())});
    std::string names;
    // Lists each written file's extension and size for the failure message.
    for (const auto& [ext, bytes] : written) names += ext + " " + std::to_string(bytes.size()) + "\n";
    // The picture decoded from the hex digits must be written byte for byte as a .png. The whole
    // document must be written as an .rtf despite the random bytes around it.
    EXPECT_NE(std::find(written.begin(), written.end(), std::make_pair(std::string(".png"), png)), written.end()) << names << png.size();
    EXPECT_NE(std::find(written.begin(), written.end(), std::make_pair(std::string(".rtf"), document)), written.end());
}
