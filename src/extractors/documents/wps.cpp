// Works-suite word-processor documents: the text sits at a fixed place of
// the "CONTENTS" stream (newer versions, UTF-16) or of the file itself
// (older ones, Mac OS Roman). It is saved as text, with its encoding as a
// save property, and as a Word document made in memory.
#include "extractors/documents/wps.h"

#include <algorithm>

#include "engine/paths.h"
#include "engine/sniff.h"
#include "engine/quarner.h"
#include "extractors/documents/docx_writer.h"
#include "extractors/documents/ole.h"
#include "extractors/text/utf16.h"
#include "engine/format_table.h"

namespace siltra {
namespace {

// Mac OS Roman 0x80-0xFF as Unicode.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

bool ZeroWords(ByteView d, size_t at) { return d.u32le(at) == 0u && d.u32le(at + 4) == 0u; }

}  // namespace

std::string MacRomanToUTF8(ByteView text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = text.at(i);
        AppendUTF8(out, b < 0x80 ? char32_t{b} : char32_t{kMacRomanHigh[b - 0x80]});
    }
    return out;
}

std::string UTF16LEToUTF8(ByteView text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        char32_t u = text.u16le(i).value_or(0);
        if (u >= 0xD800 && u <= 0xDBFF) {
            const char32_t low = text.u16le(i + 2).value_or(0);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // a lone surrogate
        AppendUTF8(out, u);
    }
    return out;
}

std::vector<uint8_t> WPSLegalize(ByteView d, size_t& removed, WPSEncoding& encoding) {
    removed = 0;
    // Newer documents: UTF-16 text from 512 after two zero words.
    if (d.size() >= 641 && ZeroWords(d, 504) && d.at(512) != 0 && d.at(513) == 0 && d.at(514) != 0 &&
        d.at(515) == 0) {
        size_t end = 512, singleByte = 0;
        while (d.has(end, 2) && d.u16le(end) != 0u) {
            singleByte += d.u16le(end).value_or(0) < 256;
            end += 2;
        }
        const size_t characters = (end - 512) / 2;
        if (singleByte > 32 && singleByte * 3 > characters) {
            encoding = WPSEncoding::UTF16LE;
            removed = characters - singleByte;
            const ByteView text = d.sub(512, end - 512);
            return std::vector<uint8_t>(text.data(), text.data() + text.size());
        }
    }
    // Older documents: single-byte text from 256 or 320 after two zero words.
    for (const size_t start : {size_t{256}, size_t{320}}) {
        if (!ZeroWords(d, start - 8) || !d.has(start, 4) || d.at(start) == 0 || d.at(start + 1) == 0 ||
            d.at(start + 2) == 0 || d.at(start + 3) == 0)
            continue;
        const ByteView rest = d.from(start);
        const ByteView text = rest.first(rest.findByte(0).value_or(rest.size()));
        const size_t ascii = static_cast<size_t>(std::count_if(text.data(), text.data() + text.size(),
                                                               [](uint8_t b) { return b < 128; }));
        if (ascii > 32 && ascii * 3 > text.size()) {
            encoding = WPSEncoding::MacRoman;
            return std::vector<uint8_t>(text.data(), text.data() + text.size());
        }
        break;
    }
    return {};
}

int Quarner::quarneWPS(const BufferPtr& data, const std::string& /*from*/, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    if (!data) return 0;
    // The text source: the largest of the streams that hold it, or the
    // file itself when it is no compound file.
    ByteView source = data->view();
    const auto streams = OLEUnwrapper().unwrap(source);
    if (streams) {
        const OLEStream* best = nullptr;
        for (const char* name : {"CONTENTS", "Root Entry", "MN0"}) {
            const OLEStream* s = LargestStreamNamed(*streams, name);
            if (s && (!best || s->bytes->size() > best->bytes->size())) best = s;
        }
        source = best ? best->bytes->view() : ByteView();
    }
    if (source.empty()) return 0;

    size_t removed = 0;
    WPSEncoding encoding = WPSEncoding::MacRoman;
    std::vector<uint8_t> text = WPSLegalize(source, removed, encoding);
    if (text.empty()) return 0;
    const bool utf16 = encoding == WPSEncoding::UTF16LE;
    const size_t characters = utf16 ? text.size() / 2 : text.size();

    // The share of the characters kept, as for salvaged text: never 100
    // when one was dropped, never 0.
    int percent = static_cast<int>(100 - removed * 100 / characters);
    if (percent == 100 && removed > 0) percent = 99;
    if (percent == 0) percent = 1;
    const std::string stem = DeletingPathExtension(LastPathComponent(originally));
    const std::string name = percent >= 95 ? stem : stem + " (" + std::to_string(percent) + "%)";

    const std::string utf8 = utf16 ? UTF16LEToUTF8(ByteView(text.data(), text.size()))
                                   : MacRomanToUTF8(ByteView(text.data(), text.size()));
    c.setQuarneSaveProperties({{"com.apple.TextEncoding", utf16 ? "utf-16le;335544576" : "macintosh;0"}});
    const BufferPtr textBuffer = MakeBuffer(std::move(text));
    c.saveQuarne(textBuffer, 0, textBuffer->size(), "txt", name, originally, 0);

    // One paragraph a line: the documents end paragraphs with carriage returns.
    std::string lines;
    lines.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '\r') lines.push_back(utf8[i]);
        else if (i + 1 >= utf8.size() || utf8[i + 1] != '\n') lines.push_back('\n');
    }
    const std::optional<std::string> docx = MakeDocx(lines);
    if (!docx) {
        if (LowerExtension(originally) == "wps")
            c.writeToErrorLog("Could not extract text from WPS Document:" + originally + "\n");
        return 2;
    }
    const BufferPtr docxBuffer = MakeBuffer(std::string_view(*docx));
    c.saveQuarne(docxBuffer, 0, docxBuffer->size(), "docx", DeletingPathExtension(originally), originally, 0);
    return 3;
}

// ---- rows ----

namespace {

// Works-suite documents: their text, saved as text and as a document.
void WorksSuiteInput(ExtractorCall& c, WholeInputState& state) {
    state.count += c.quarner()->quarneWPS(c.data(), c.from(), c.originally());
    if (state.count != 0) state.textHandled = true;
}

}  // namespace

FormatRow WorksSuiteFormat() {
    return {.type = "wps",
            .inputReaders = {{.step = 11, .inputExtensions = {"wps"}, .whenSearching = {"ascii", "rtf"},
                              .read = WorksSuiteInput}}};
}

}  // namespace siltra
