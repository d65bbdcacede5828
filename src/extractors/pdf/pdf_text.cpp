// The text of a PDF's pages through poppler: plain text in the preferred
// encoding, or RTF (and the same text as a Word document).
#include <iconv.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "engine/paths.h"
#include "engine/text_encoding.h"
#include "extractors/documents/docx_writer.h"
#include "extractors/pdf/pdf_document.h"
#include "extractors/pdf/pdf_text.h"

namespace siltra {
namespace {

// A document this long whose pages hold hardly any text is most likely
// scanned: the text file then says so.
constexpr uint64_t kScannedDocumentAbove = 20'000;
constexpr size_t kMaxCharactersOfScannedText = 9;
// Plain text shorter than this is not worth a file.
constexpr size_t kMinTextBytes = 21;
constexpr const char* kScannedNotice =
    "**** This PDF contains no text, only images. It may be scanned.\n"
    "**** See https://siltra.org/siltra/pdf-to-word#scanned_documents for tips.\n";

// Poppler reports every oddity of damaged files on stderr; found documents
// are often damaged, and the messages say nothing to our users.
void SilencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

void AppendUnicodeEscape(std::string& out, char32_t unit) {
    // RTF's \u takes a signed 16-bit number; '?' stands in for readers without Unicode.
    out += "\\u" + std::to_string(static_cast<int16_t>(static_cast<uint16_t>(unit))) + "?";
}

}  // namespace

std::string RTFFromPages(const std::vector<std::string>& paragraphs) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n\\f0\\fs24 ";
    for (const std::string& text : paragraphs) {
        for (size_t i = 0; i < text.size();) {
            const char32_t c = NextCodePoint(text, i);
            if (c == '\\' || c == '{' || c == '}') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\par\n";
            } else if (c == '\t') {
                out += "\\tab ";
            } else if (c < 0x20) {
                continue;  // other control characters have no place in the text
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                char16_t units[2];
                for (size_t k = 0, n = UTF16Units(c, units); k < n; ++k) AppendUnicodeEscape(out, units[k]);
            }
        }
    }
    return out + "}\n";
}

std::string EncodeText(const std::string& utf8, const std::string& encodingName) {
    const std::string name = ToLower(encodingName);
    const char* charset = nullptr;
    if (name.find("utf8") != std::string::npos || name.find("utf-8") != std::string::npos || name.empty())
        return utf8;
    if (name.find("unicode") != std::string::npos || name.find("utf16") != std::string::npos) charset = "UTF-16";
    else if (name.find("ascii") != std::string::npos) charset = "ASCII";
    else if (name.find("latin1") != std::string::npos) charset = "ISO-8859-1";
    else if (name.find("latin2") != std::string::npos) charset = "ISO-8859-2";
    else if (name.find("cp1252") != std::string::npos) charset = "CP1252";
    else if (name.find("macosroman") != std::string::npos) charset = "MACINTOSH";
    else if (name.find("japaneseeuc") != std::string::npos) charset = "EUC-JP";
    else if (name.find("shiftjis") != std::string::npos) charset = "SHIFT_JIS";
    else return utf8;
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    std::string out;
    std::vector<char> buf(std::max<size_t>(64, utf8.size() * 2 + 16));
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // Lossy: a character the encoding lacks becomes '?'.
        size_t i = static_cast<size_t>(in - utf8.data());
        NextCodePoint(utf8, i);
        inLeft -= i - static_cast<size_t>(in - utf8.data());
        in = const_cast<char*>(utf8.data()) + i;
        static const std::string question = "?";
        char* q = const_cast<char*>(question.data());
        size_t qLeft = 1;
        o = buf.data();
        oLeft = buf.size();
        if (iconv(cd, &q, &qLeft, &o, &oLeft) != static_cast<size_t>(-1)) out.append(buf.data(), buf.size() - oLeft);
    }
    iconv_close(cd);
    return out;
}

int quarneForTextWithPDFKit(ExtractorCall& c, std::string_view format) {
    const ByteView v = c.view();
    if (v.empty() || v.size() > static_cast<uint64_t>(INT_MAX)) return 0;  // poppler takes an int length
    SilencePoppler();
    const bool styled = format == "rtf";
    int saved = 0;
    try {
        std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
            reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size())));
        // A locked document has no pages to ask for (poppler crashes on it).
        if (!document || document->is_locked()) return 0;
        std::vector<std::string> texts;
        size_t characters = 0;
        const int pages = document->pages();
        for (int i = 0; i < pages; ++i) {
            if (c.stopRequested()) break;
            std::unique_ptr<poppler::page> page(document->create_page(i));
            if (!page) {
                c.errorLog("Could not read PDF page " + std::to_string(i) + " of " + c.from() + "\n");
                continue;
            }
            const poppler::byte_array utf8 = page->text().to_utf8();
            // Poppler ends each page with a form feed; it belongs to no output,
            // and a page of white space alone holds no text.
            std::string pageText;
            pageText.reserve(utf8.size());
            for (const char ch : utf8)
                if (ch != '\f') pageText += ch;
            if (pageText.find_first_not_of(" \t\r\n\v") == std::string::npos) continue;
            characters += pageText.size();
            texts.push_back(std::move(pageText));
            texts.back() += styled ? "\n\n" : "\n";
        }
        if (characters <= kMaxCharactersOfScannedText && v.size() > kScannedDocumentAbove)
            texts.emplace_back(kScannedNotice);

        const std::string stem = DeletingPathExtension(c.originally());
        if (!styled) {
            std::string all;
            for (const auto& t : texts) all += t;
            const std::string encoded = EncodeText(all, c.settings().preferredTextEncoding);
            if (encoded.size() >= kMinTextBytes) {
                c.emitMade(MakeBuffer(std::string_view(encoded)), "txt", stem, 0);
                saved = 1;
            }
            return saved;
        }
        // An empty document is no find.
        if (texts.empty()) return 0;
        c.emitMade(MakeBuffer(std::string_view(RTFFromPages(texts))), "rtf", stem, 0);
        ++saved;
        // The same text for word processors that take no RTF.
        std::string all;
        for (const auto& t : texts) all += t;
        if (const auto docx = MakeDocx(all)) c.emitMade(MakeBuffer(std::string_view(*docx)), "docx", stem, 0);
    } catch (const std::exception&) {
        c.errorLog("Could not read as PDF:" + c.from() + "\n");
    }
    return saved;
}

}  // namespace siltra
