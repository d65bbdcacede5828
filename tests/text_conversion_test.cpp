// Documents converted to text, RTF and HTML: Word XML and OpenDocument text
// read in memory (paragraphs, tabs, breaks, what is no text), HTML pages as
// text, the saved text's encoding, and the siltra program converting Word,
// OpenDocument and RTF documents with and without its converters.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <plist/plist.h>


#include "app/shell_commands.h"
#include "engine/temp_folder.h"
#include "extractors/documents/text_conversion.h"
#include "extractors/text/text_functions.h"
#include "child_process_checks.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// Fixture files are found from the source tree the build names, so the tests read them whatever
// folder they run in.
const std::string kFixtures = std::string(SILTRA_SOURCE_DIR) + "/tests/fixtures";
// A Word 97 document LibreOffice made of five lines of text; its first line:
constexpr std::string_view kLetterSentence = "The quarterly letter was written in Word.";

// A zip of deflated members, as an office program writes a package.
Bytes Zip(const std::vector<std::pair<std::string, std::string>>& members) {
    // archive_write_open_memory writes into a buffer of fixed size and reports in `used` how much
    // it wrote, so the buffer is sized up front: 4096 bytes, plus each member's name and data and
    // 256 more for its headers. For example, one member named word/document.xml (17 bytes) holding
    // 8 bytes gives 4096 + 17 + 8 + 256 = 4377 bytes.
    size_t total = 4096;
    for (const auto& m : members) total += m.first.size() + m.second.size() + 256;
    Bytes out(total);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    // Members are written in the order given, so a caller controls which member comes first in the
    // package.
    for (const auto& [name, data] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    // The buffer is cut to the bytes written, so the package ends where libarchive's output ends
    // and not in unused zero bytes.
    out.resize(used);
    return out;
}

// The default namespace is the transitional one; the strict case passes its own. The
// markup-compatibility prefix is declared so that cases using mc:AlternateContent are well-formed
// XML.
std::string WordXML(std::string_view body,
                    std::string_view ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" + std::string(ns) +
           "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" +
           std::string(body) + "</w:body></w:document>";
}
// A paragraph of one run of text.
std::string WordParagraph(std::string_view text) {
    // The run's text element carries xml:space="preserve", the markup the "spaces kept" case
    // relies on.
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}
Bytes Docx(std::string_view documentXML) {
    // Only two members, content types and the main part, which is enough for PackagesReadInMemory
    // to expect text from it.
    return Zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", std::string(documentXML)}});
}

std::string OpenDocumentXML(std::string_view text) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
           "<office:body><office:text>" +
           std::string(text) + "</office:text></office:body></office:document-content>";
}
Bytes Odt(std::string_view contentXML) {
    // The mimetype member is written first because Zip keeps the order given.
    return Zip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", std::string(contentXML)}});
}

// Entities that would expand to gigabytes; neither format declares any.
const std::string kLaughs =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
    "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
    "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>\n";

// Both overloads view the caller's storage without copying, so the string or Bytes must outlive
// the view.
ByteView View(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
ByteView View(const Bytes& b) { return ByteView(b.data(), b.size()); }

// A call on `data` named `path`, as the job's whole-input reader gets it.
struct Call {
    // Only `call` is set in the initializer list. `progress` and `settings` are declared before
    // it, so they are already constructed when `call` is built with a reference to the one and a
    // pointer to the other. Reordering the members would hand `call` objects that do not exist
    // yet. The same path is given as both `from` and `originally`.
    explicit Call(Bytes data, const std::string& path = "/in/document.docx", std::string sniffed = {})
        : call(progress, CallSetup{.data = MakeBuffer(std::move(data)), .from = path, .originally = path,
                                   .sniffed = std::move(sniffed), .settings = &settings}) {}
    RecordingProgress progress;
    ExtractorSettings settings;
    ExtractorCall call;
};

std::optional<std::string> PackageText(const Bytes& package) {
    // The Call gets its own copy of the package, because the by-value parameter copies. The markup
    // read is a view of the caller's bytes.
    Call c(package);
    return PackagedDocumentText(c.call, View(package));
}

// The markup without its XML declaration.
std::string WithoutDeclaration(const std::string& xml) { return xml.substr(xml.find('\n') + 1); }

}  // namespace

TEST(DocumentText, WordXMLParagraphsAsLines) {
    const std::string strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
    const std::string whole = WordXML(WordParagraph("Whole") + WordParagraph("Half"));
    // `whole` is cut just before the second paragraph's text, so the second paragraph's opening
    // tags remain but the document never closes. The case expects only the first paragraph's line.
    const std::string cut = whole.substr(0, whole.find("Half"));
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> text;
    };
    // Note the text box case: its paragraph gives "box\n" and the enclosing paragraph then ends
    // with its own newline, so the result is "box\n\n". The fallback copy adds nothing. A document
    // with any DOCTYPE gives no text at all rather than expanding its entities.
    const Case cases[] = {
        {"paragraphs", WordXML(WordParagraph("One") + WordParagraph("Two")), "One\nTwo\n"},
        {"an empty paragraph is an empty line", WordXML(WordParagraph("a") + "<w:p/>" + WordParagraph("b")),
         "a\n\nb\n"},
        {"runs join", WordXML("<w:p><w:r><w:t>Jo</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>ined</w:t></w:r></w:p>"),
         "Joined\n"},
        {"spaces kept", WordXML(WordParagraph(" a  b ")), " a  b \n"},
        {"a tab in a run, not a tab stop",
         WordXML("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
                 "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>"),
         "a\tb\n"},
        {"breaks", WordXML("<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:r></w:p>"), "a\nb\nc\n"},
        {"entities", WordXML(WordParagraph("a &amp; &lt;b&gt; &#233;")), "a & <b> \xC3\xA9\n"},
        {"deleted text and field codes are no text",
         WordXML("<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
                 "<w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:t>kept</w:t></w:r></w:p>"),
         "kept\n"},
        {"a text box once, not again from its fallback",
         WordXML("<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:txbxContent>" + WordParagraph("box") +
                 "</w:txbxContent></mc:Choice><mc:Fallback><w:txbxContent>" + WordParagraph("box") +
                 "</w:txbxContent></mc:Fallback></mc:AlternateContent></w:r></w:p>"),
         "box\n\n"},
        {"strict namespace", WordXML(WordParagraph("strict"), strict), "strict\n"},
        {"cut short: what was read", cut, "Whole\n"},
        {"no document", "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:other\"><w:p/></w:document>", std::nullopt},
        {"no XML", "PK\3\4 not markup", std::nullopt},
        {"a document type", kLaughs + WithoutDeclaration(WordXML(WordParagraph("&h;"))), std::nullopt},
    };
    for (const Case& c : cases) {
        // The call's own data is empty. WordXMLText reads the markup handed to it, and the call
        // only carries progress and settings.
        Call call({});
        EXPECT_EQ(WordXMLText(call.call, View(c.xml)), c.text) << c.name;
    }
}

TEST(DocumentText, OpenDocumentParagraphsAsLines) {
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> text;
    };
    // Unlike Word runs, OpenDocument paragraph text folds: leading and trailing whitespace goes
    // and inner runs become one space. Explicit text:s elements still give their count of spaces.
    // An absurd count, larger than any integer type, gives exactly 1024 spaces.
    const Case cases[] = {
        {"paragraphs and headings",
         OpenDocumentXML("<text:h text:outline-level=\"1\">Title</text:h><text:p>One</text:p><text:p/>"),
         "Title\nOne\n\n"},
        {"spans join", OpenDocumentXML("<text:p>a<text:span text:style-name=\"T1\">b</text:span>c</text:p>"), "abc\n"},
        {"space elements", OpenDocumentXML("<text:p>a<text:s text:c=\"3\"/>b<text:s/>c</text:p>"), "a   b c\n"},
        {"a space run has a limit", OpenDocumentXML("<text:p>a<text:s text:c=\"99999999999999999999\"/>b</text:p>"),
         "a" + std::string(1024, ' ') + "b\n"},
        {"tabs and line breaks", OpenDocumentXML("<text:p>a<text:tab/>b<text:line-break/>c</text:p>"), "a\tb\nc\n"},
        {"whitespace folds", OpenDocumentXML("<text:p>  a \n\t b  </text:p>"), "a b\n"},
        {"deleted text and comments are no text",
         OpenDocumentXML("<text:tracked-changes><text:changed-region text:id=\"c1\"><text:deletion><text:p>gone"
                         "</text:p></text:deletion></text:changed-region></text:tracked-changes>"
                         "<text:p>a<office:annotation><text:p>note</text:p></office:annotation>b</text:p>"),
         "ab\n"},
        {"entities", OpenDocumentXML("<text:p>&lt;&amp;&gt;</text:p>"), "<&>\n"},
        {"no document", "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:x\"/>", std::nullopt},
        {"a document type", kLaughs + WithoutDeclaration(OpenDocumentXML("<text:p>&h;</text:p>")), std::nullopt},
    };
    for (const Case& c : cases) {
        // As with Word XML, the markup is passed as a view and the call has no data of its own.
        Call call({});
        EXPECT_EQ(OpenDocumentXMLText(call.call, View(c.xml)), c.text) << c.name;
    }
}

TEST(DocumentText, PackagesReadInMemory) {
    EXPECT_EQ(PackageText(Docx(WordXML(WordParagraph("In a package")))), "In a package\n");
    EXPECT_EQ(PackageText(Odt(OpenDocumentXML("<text:p>In a package</text:p>"))), "In a package\n");
    // A spreadsheet, and bytes that are no zip.
    EXPECT_EQ(PackageText(Zip({{"xl/workbook.xml", "<workbook/>"}})), std::nullopt);
    // Random bytes stand for a file that only happens to be read as a package.
    EXPECT_EQ(PackageText(RandomBytes(5000, 1)), std::nullopt);
    // A package cut short after its main part (no central directory) is read
    // entry by entry; one cut inside the main part gives none.
    const Bytes noise = RandomBytes(5000, 2);
    const std::string random(noise.begin(), noise.end());
    const Bytes docx = Zip({{"[Content_Types].xml", "<Types/>"},
                            {"word/document.xml", WordXML(WordParagraph("In a package"))},
                            {"word/media/image1.bin", random}});
    EXPECT_EQ(PackageText(Head(docx, docx.size() - 3000)), "In a package\n");
    // Two hundred bytes end after the small content-types member and inside word/document.xml's
    // header or data, so no main part can be read.
    EXPECT_EQ(PackageText(Head(docx, 200)), std::nullopt);

    // A part that expands past the unpack budget is not read.
    const Bytes bomb = Docx(WordXML(WordParagraph(std::string(2u << 20, ' '))));
    Call c(bomb);
    EXPECT_EQ(PackagedDocumentText(c.call, View(bomb)), std::nullopt);
    // Exactly one error is expected: the over-budget part is reported once, not once per attempt
    // to read it.
    ASSERT_EQ(c.progress.errors.size(), 1u);
    EXPECT_NE(c.progress.errors[0].find("word/document.xml expands to more than"), std::string::npos)
        << c.progress.errors[0];
}

TEST(DocumentText, HTMLPagesAsText) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    std::string deep;
    // Five thousand nested div elements go deeper than the HTML parser nests. The case expects the
    // text read before that depth and nothing after it.
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    const Case cases[] = {
        {"blocks as lines, head and scripts left out",
         "<html><head><title>T</title><style>p{}</style></head><body><p>One  two</p><p>Three<br>four</p>"
         "<script>x()</script></body></html>",
         "One two\nThree\nfour\n"},
        {"cells end with tabs", "<table><tr><td>a</td><td>b</td></tr></table>", "a\tb\t\n"},
        {"preformatted text kept", "<pre>a  b\n c</pre>", "a  b\n c\n"},
        {"entities", "<p>caf&eacute; &amp; tea</p>", "caf\xC3\xA9 & tea\n"},
        {"nested past the parser's depth: the text before", "<p>before</p>" + deep + "deep", "before\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(HTMLText(View(c.html)), c.text) << c.name;
}

TEST(TextConversion, SavedTextInTheRequestedEncoding) {
    struct Case {
        const char* name;
        // The text is placed inside XML markup unescaped, which is why the XML case writes its
        // angle brackets as entities.
        std::string text;  // the document's one paragraph
        const char* encoding;
        std::string saved;  // empty: nothing saved
        const char* type;
        const char* charset;
    };
    // The "under five bytes" case converts to "abc" and a newline, four bytes, so nothing is saved
    // and no report is made.
    const Case cases[] = {
        {"in the encoding", "Caf\xC3\xA9 au lait", "NSISOLatin1StringEncoding", "Caf\xE9 au lait\n", "txt",
         "iso-8859-1"},
        {"UTF-8 when the encoding lacks a character", "\xD0\x96 caf\xC3\xA9", "NSISOLatin1StringEncoding",
         "\xD0\x96 caf\xC3\xA9\n", "txt", "utf-8"},
        {"typed as the text type it is", "&lt;?xml version=\"1.0\"?&gt;&lt;a/&gt;", "NSUTF8StringEncoding",
         "<?xml version=\"1.0\"?><a/>\n", "xml", "utf-8"},
        {"under five bytes is nothing", "abc", "NSUTF8StringEncoding", "", "", ""},
    };
    for (const Case& c : cases) {
        Call call(Docx(WordXML(WordParagraph(c.text))), "/in/letter.docx");
        // quarneWithTextUtil returns how many files it saved, 1 or 0 here, and each saved file
        // arrives as one report on the call's progress.
        const int saved = quarneWithTextUtil(call.call, "txt", c.encoding);
        const auto& reports = call.progress.reports;
        if (c.saved.empty()) {
            EXPECT_EQ(saved, 0) << c.name;
            EXPECT_TRUE(reports.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(saved, 1) << c.name;
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(std::string(reports[0].bytes.begin(), reports[0].bytes.end()), c.saved) << c.name;
        EXPECT_EQ(reports[0].type, c.type) << c.name;
        // `original` is the input path without its extension, while `originally` keeps the path
        // the call was made with.
        EXPECT_EQ(reports[0].original, "/in/letter") << c.name;
        EXPECT_EQ(reports[0].originally, "/in/letter.docx") << c.name;
        EXPECT_EQ(reports[0].foundNo, 0) << c.name;
        // The charset name must come back unchanged when turned into a string encoding and back
        // into an IANA name.
        EXPECT_EQ(IANAEncodingNameForStringEncoding(StringEncodingFromEncodingName(c.charset)), c.charset) << c.name;
    }
}

TEST(TextConversion, WhatIsNotConverted) {
    TempDir dir;
    // No program may be asked: one missing would be named in the error log.
    EnvironmentSetting path("PATH", dir.str());
    const Bytes docx = Docx(WordXML(WordParagraph("A sentence of the document.")));
    {
        // A piece of a larger file (one read in parts).
        const fs::path file = dir.path() / "large.docx";
        // The file on disk is the package followed by 1000 zero bytes, but the call holds only the
        // package, so its data is a part of a larger file at that path.
        WriteFile(file, Concat({docx, Bytes(1000, 0)}));
        Call c(docx, file.string());
        EXPECT_EQ(quarneWithTextUtil(c.call, "txt", "NSUTF8StringEncoding"), 0);
        EXPECT_TRUE(c.progress.reports.empty());
    }
    {
        // A package that holds no text document goes to no converter.
        Call c(Zip({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}}), "/in/sheet.docx",
               "docx");
        EXPECT_EQ(quarneWithTextUtil(c.call, "rtf", "NSUTF8StringEncoding"), 0);
        EXPECT_EQ(quarneWithTextUtil(c.call, "html", "NSUTF8StringEncoding"), 0);
        // The streamed errors[0] is evaluated only when the expectation fails, that is when errors
        // is not empty, so the index stays in range.
        EXPECT_TRUE(c.progress.errors.empty()) << c.progress.errors[0];
    }
    {
        // Neither a document nor a format the converter writes.
        Call other(docx, "/in/notes.txt", "zip");
        EXPECT_EQ(quarneWithTextUtil(other.call, "txt", "NSUTF8StringEncoding"), 0);
        Call pdf(docx, "/in/letter.docx");
        // The same Word package is not converted to pdf, a format this path does not write.
        EXPECT_EQ(quarneWithTextUtil(pdf.call, "pdf", "NSUTF8StringEncoding"), 0);
        EXPECT_TRUE(other.progress.reports.empty() && pdf.progress.reports.empty());
    }
}

TEST(TextConversion, HTMLPagesConvertedAsDocumentsAre) {
    const std::string page = "<html><head><title>T</title></head><body><p>A page of a web archive, caf&eacute;.</p>"
                             "</body></html>";
    struct Case {
        const char* format;
        std::string starts;  // what the saved file starts with
    };
    const Case cases[] = {
        {"txt", "A page of a web archive, caf\xC3\xA9.\n"},
        {"html", page},
        {"rtf", "{\\rtf"},
    };
    for (const Case& c : cases) {
        // The call has no data. The page is passed separately, and the archive path only gives the
        // name that `original` is derived from.
        Call call({}, "/in/archive.webarchive");
        EXPECT_EQ(ConvertHTMLPage(call.call, page, c.format, "NSUTF8StringEncoding"), 1) << c.format;
        ASSERT_EQ(call.progress.reports.size(), 1u) << c.format;
        const Report& saved = call.progress.reports[0];
        EXPECT_EQ(saved.type, c.format);
        EXPECT_EQ(saved.original, "/in/archive");
        const std::string bytes(saved.bytes.begin(), saved.bytes.end());
        // rfind with position 0 can only match at the start, so comparing its result with 0 tests
        // that the saved bytes begin with `starts`.
        EXPECT_EQ(bytes.rfind(c.starts, 0), 0u) << bytes.substr(0, 80);
        EXPECT_NE(bytes.find("A page of a web archive"), std::string::npos) << c.format;
    }
}

TEST(TextConversion, AConverterPastItsDeadlineIsKilledAndLeavesNoFolder) {
    TempDir dir;
    // An antiword that never ends, with a process of its own.
    const fs::path fake = dir.path() / "bin";
    fs::create_directories(fake);
    const std::string pid = dir.str() + "/sleeper.pid";
    // The script starts sleep in the background, records its process id and waits. Killing only
    // the shell would leave the sleep running, which is why ProcessEnds checks the recorded
    // process.
    WriteFile(fake / "antiword", Str("#!/bin/sh\nsleep 600 &\necho $! > '" + pid + "'\nwait\n"));
    // owner_all makes the script executable, so PATH lookup runs it as antiword.
    fs::permissions(fake / "antiword", fs::perms::owner_all);
    // /usr/bin and /bin stay on PATH after the fake folder, so the script's sh and sleep resolve
    // while antiword resolves to the fake.
    EnvironmentSetting path("PATH", fake.string() + ":/usr/bin:/bin");
    EnvironmentSetting timeout("SILTRA_CONVERSION_TIMEOUT", "1");
    const fs::path doc = dir.path() / "letter.doc";
    // The fixture is copied into the test folder, so the error message names a path this test
    // knows.
    fs::copy_file(kFixtures + "/letter.doc", doc);
    Call c(ReadFile(doc), doc.string(), "doc");
    EXPECT_EQ(quarneWithTextUtil(c.call, "txt", "NSUTF8StringEncoding"), 0);

    EXPECT_TRUE(c.progress.reports.empty()) << "no other converter runs after a killed one";
    ASSERT_FALSE(c.progress.errors.empty());
    // With a timeout of 1 the message reads "1 second", in the singular.
    EXPECT_EQ(c.progress.errors[0],
              "Conversion of " + doc.string() + " to txt by antiword was stopped after 1 second\n");
    EXPECT_TRUE(ProcessEnds(pid));
    // No folder whose name starts with "conversion-" may remain in the private temporary folder
    // after the killed conversion.
    for (const auto& entry : fs::directory_iterator(PrivateTemporaryFolder()))
        EXPECT_NE(entry.path().filename().string().rfind("conversion-", 0), 0u) << entry.path();
}

// ---- the siltra program ----

namespace {

struct Job {
    CommandResult result;
    // The first line of siltra's standard output, taken as the folder it saved into.
    fs::path out;           // the job's output folder
    std::string errorLog;   // "" when none was written
    // The saved files with the extension, and their contents.
    std::vector<std::pair<fs::path, std::string>> saved(const std::string& extension) const {
        std::vector<std::pair<fs::path, std::string>> files;
        // An empty or missing output folder gives an empty list instead of throwing from the
        // directory iterator.
        if (out.empty() || !fs::exists(out)) return files;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file() && e.path().extension() == extension)
                files.emplace_back(e.path(), ReadText(e.path()));
        return files;
    }
    // The saved file of `extension` named after `stem`, or "".
    std::string text(const std::string& stem, const std::string& extension) const {
        // The first file whose stem matches is returned, in the directory iterator's order.
        for (const auto& [path, text] : saved(extension))
            if (path.stem() == stem) return text;
        return "";
    }
};

// siltra on the folder `inputs` searching `types`, with `environment`
// ("NAME=value") added; logs and settings in the test's folder.
Job RunSiltra(const TempDir& dir, const fs::path& inputs, const std::string& types,
              const std::vector<std::string>& environment = {}) {
    // Running through env gives siltra its own state and configuration folders without changing
    // this process's environment.
    std::vector<std::string> argv = {"env", "XDG_STATE_HOME=" + dir.str() + "/state",
                                     "XDG_CONFIG_HOME=" + dir.str() + "/config"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    // Results are saved under DIR/results, and the folder of inputs comes last, after the options.
    argv.insert(argv.end(),
                {SILTRA_BINARY, "-fileTypes", types, "-saveFolder", dir.str() + "/results", inputs.string()});
    Job job;
    job.result = ShellCommands::run(argv);
    // If the output has no newline, find gives npos and substr takes the whole output.
    job.out = job.result.output.substr(0, job.result.output.find('\n'));
    // The error log is read from the state folder set above, under siltra/logs.
    const fs::path log = dir.path() / "state/siltra/logs/SiltraError.log";
    if (fs::exists(log)) job.errorLog = ReadText(log);
    return job;
}

// A folder of one document of each kind, each with a sentence of its own.
fs::path Documents(const TempDir& dir) {
    const fs::path in = dir.path() / "documents";
    fs::create_directories(in);
    // The Word 97 fixture is copied, while the other three documents are built here, each with its
    // own sentence.
    fs::copy_file(kFixtures + "/letter.doc", in / "letter.doc");
    WriteFile(in / "note.docx", Docx(WordXML(WordParagraph("A note written as Word XML."))));
    WriteFile(in / "memo.odt",
              Odt(OpenDocumentXML("<text:p>A memo written as <text:span>OpenDocument</text:span> text.</text:p>")));
    WriteFile(in / "page.rtf",
              Str("{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard A page written as RTF.\\par\n}"));
    return in;
}

// A folder of links to the programs named, for a PATH that has only those.
std::string OnlyPrograms(const TempDir& dir, std::initializer_list<const char*> programs) {
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    // Each named program becomes a link to its copy in /usr/bin. An empty list leaves an empty
    // folder, so PATH then finds no program at all.
    for (const char* p : programs) fs::create_symlink(std::string("/usr/bin/") + p, bin / p);
    return "PATH=" + bin.string();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search restarts one byte after each match, so overlapping occurrences are counted: "aa"
    // occurs 3 times in "aaaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(TextConversionEndToEnd, EveryKindOfDocumentAsText) {
    TempDir dir;
    const Job job = RunSiltra(dir, Documents(dir), "ascii");
    ASSERT_EQ(job.result.status, 0) << job.result.errors;
    EXPECT_NE(job.text("letter", ".txt").find(kLetterSentence), std::string::npos);
    // Non-ASCII letters of the fixture must come out as UTF-8 in the saved text.
    EXPECT_NE(job.text("letter", ".txt").find("\xC3\xBC, \xC3\xA9, \xC3\x9F"), std::string::npos);
    EXPECT_EQ(job.text("note", ".txt"), "A note written as Word XML.\n");
    EXPECT_EQ(job.text("memo", ".txt"), "A memo written as OpenDocument text.\n");
    EXPECT_NE(job.text("page", ".txt").find("A page written as RTF."), std::string::npos);
    // A converted document is not salvaged as text once more: no text of
    // the RTF document's source is saved.
    for (const auto& [path, text] : job.saved(".txt")) EXPECT_EQ(text.find("{\\rtf1"), std::string::npos) << path;
    EXPECT_EQ(job.errorLog, "");
}

TEST(TextConversionEndToEnd, StyledCopiesByTheOfficeConverter) {
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    fs::copy_file(kFixtures + "/letter.doc", in / "letter.doc");
    const Job job = RunSiltra(dir, in, "ascii,rtf,html");
    ASSERT_EQ(job.result.status, 0) << job.result.errors;
    EXPECT_NE(job.text("letter", ".txt").find(kLetterSentence), std::string::npos);
    const std::string rtf = job.text("letter", ".rtf");
    EXPECT_EQ(rtf.rfind("{\\rtf", 0), 0u) << rtf.substr(0, 40);
    EXPECT_NE(rtf.find(kLetterSentence), std::string::npos);
    const std::string html = job.text("letter", ".html");
    EXPECT_NE(html.find(kLetterSentence), std::string::npos);
    // The HTML copy must contain the sentence but must not begin with a byte-order mark.
    EXPECT_NE(html.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
    EXPECT_EQ(job.errorLog, "");
}

// A web archive, as a browser saves a page: its main resource in the
// encoding it names (none: UTF-8).
Bytes WebArchive(std::string_view page, const char* encoding) {
    // The page is stored as data in the main resource's dictionary, with its MIME type and URL
    // beside it.
    plist_t main = plist_new_dict();
    plist_dict_set_item(main, "WebResourceData", plist_new_data(page.data(), page.size()));
    plist_dict_set_item(main, "WebResourceMIMEType", plist_new_string("text/html"));
    plist_dict_set_item(main, "WebResourceURL", plist_new_string("https://example.org/"));
    // The encoding name is set only when given. Without it, the reader is expected to take the
    // page as UTF-8.
    if (encoding) plist_dict_set_item(main, "WebResourceTextEncodingName", plist_new_string(encoding));
    plist_t root = plist_new_dict();
    // The root dictionary takes over `main`, so freeing the root alone frees both.
    plist_dict_set_item(root, "WebMainResource", main);
    char* bin = nullptr;
    uint32_t n = 0;
    // libplist allocates the binary form; it is copied into Bytes and then released with
    // plist_to_bin_free.
    plist_to_bin(root, &bin, &n);
    Bytes out(bin, bin + n);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

TEST(TextConversionEndToEnd, WebArchivesGiveTheirPageAsTextAndHTML) {
    TempDir dir;
    const fs::path in = dir.path() / "archives";
    fs::create_directories(in);
    const std::string page = "<html><body><p>A page kept in a web archive.</p></body></html>";
    WriteFile(in / "kept.webarchive", WebArchive(page, nullptr));
    WriteFile(in / "latin.webarchive",
              WebArchive("<html><body><p>Caf\xE9 au lait, read in its own encoding.</p></body></html>", "ISO-8859-1"));
    const Job job = RunSiltra(dir, in, "ascii,html");
    ASSERT_EQ(job.result.status, 0) << job.result.errors;
    // The archive is a property list too, whose XML text is saved beside:
    // the page's text is the file that holds the sentence without its tags.
    const auto pageText = [&](const std::string& sentence) {
        for (const auto& [path, text] : job.saved(".txt"))
            if (text.find(sentence) != std::string::npos && text.find("<p>") == std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(pageText("A page kept in a web archive."));
    EXPECT_TRUE(pageText("Caf\xC3\xA9 au lait")) << "read as ISO Latin 1, saved as UTF-8";
    bool pageSaved = false;
    // The UTF-8 page must be saved as HTML byte for byte as it was stored.
    for (const auto& [path, html] : job.saved(".html")) pageSaved |= html == page;
    EXPECT_TRUE(pageSaved);
    EXPECT_EQ(job.errorLog, "");
}

TEST(TextConversionEndToEnd, MissingConvertersAreNamedOnceAndTheirConversionsSkipped) {
    TempDir dir;
    // catdoc alone: antiword's text comes from catdoc, and nothing styled is made.
    const Job job = RunSiltra(dir, Documents(dir), "ascii,rtf,html", {OnlyPrograms(dir, {"catdoc"})});
    ASSERT_EQ(job.result.status, 0) << job.result.errors;
    EXPECT_NE(job.text("letter", ".txt").find(kLetterSentence), std::string::npos);
    EXPECT_EQ(job.text("note", ".txt"), "A note written as Word XML.\n");
    EXPECT_NE(job.text("page", ".txt").find("A page written as RTF."), std::string::npos);
    EXPECT_TRUE(job.saved(".rtf").empty());
    EXPECT_TRUE(job.saved(".html").empty());
    // Each missing program is named exactly once, with its package, however many documents it
    // would have converted.
    EXPECT_EQ(job.errorLog,
              "Document conversions by antiword are skipped: the program is not installed (package antiword)\n"
              "Document conversions by soffice are skipped: the program is not installed (package "
              "libreoffice-writer-nogui)\n");
}

TEST(TextConversionEndToEnd, ADocumentNoConverterReadKeepsItsTextSalvage) {
    TempDir dir;
    const fs::path in = Documents(dir);
    // Plain text under a Word document's name is no Word document.
    WriteFile(in / "plain.doc", Str("Plain words under the name of a Word document, salvaged as text.\n"));
    // An empty PATH folder leaves every converter missing, so the documents those programs read
    // fall back to text salvage.
    const Job job = RunSiltra(dir, in, "ascii", {OnlyPrograms(dir, {})});
    ASSERT_EQ(job.result.status, 0) << job.result.errors;
    auto salvaged = [&](std::string_view sentence) {
        for (const auto& [path, text] : job.saved(".txt"))
            if (path.stem() != "All The Text" && text.find(sentence) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(salvaged("A page written as RTF."));
    EXPECT_TRUE(salvaged("Plain words under the name of a Word document"));
    // Read without a program.
    EXPECT_EQ(job.text("note", ".txt"), "A note written as Word XML.\n");
    // Count checks that each missing program is named once, not once per document.
    EXPECT_EQ(Count(job.errorLog, "(package antiword)\n"), 1u) << job.errorLog;
    EXPECT_EQ(Count(job.errorLog, "(package catdoc)\n"), 1u) << job.errorLog;
}

TEST(TextConversionEndToEnd, AConversionPastItsDeadlineLeavesNoChildAndNoFile) {
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    fs::copy_file(kFixtures + "/letter.doc", in / "letter.doc");
    const fs::path fake = dir.path() / "bin";
    fs::create_directories(fake);
    const std::string pid = dir.str() + "/sleeper.pid";
    // Unlike the first timeout test, this script also creates partial.txt in its working folder,
    // so a converter output is left behind when it is killed.
    WriteFile(fake / "antiword", Str("#!/bin/sh\nsleep 600 &\necho $! > '" + pid + "'\ntouch partial.txt\nwait\n"));
    fs::permissions(fake / "antiword", fs::perms::owner_all);
    // TMPDIR points siltra's temporary files at this empty folder, which must still be empty once
    // the run ends.
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);

    const Job job = RunSiltra(dir, in, "ascii",
                              {"PATH=" + fake.string() + ":/usr/bin:/bin", "SILTRA_CONVERSION_TIMEOUT=1",
                               "TMPDIR=" + tmp.string()});
    ASSERT_EQ(job.result.status, 0) << job.result.errors;
    // The job as a whole still succeeds; the timeout is only logged.
    EXPECT_NE(job.errorLog.find("to txt by antiword was stopped after 1 second"), std::string::npos) << job.errorLog;
    EXPECT_TRUE(ProcessEnds(pid));
    // The streamed first entry is evaluated only when the folder is not empty, so the iterator is
    // never dereferenced at its end.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}
