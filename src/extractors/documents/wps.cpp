// Works-suite word-processor documents: the text sits at a fixed place of
// the "CONTENTS" stream (newer versions, UTF-16) or of the file itself
// (older ones, Mac OS Roman). It is saved as text, with its encoding as a
// save property, and as a Word document made in memory.
#include "extractors/documents/wps.h"

#include <algorithm>

#include "engine/paths.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/documents/docx_writer.h"
#include "extractors/documents/ole.h"
#include "engine/format_table.h"

namespace siltra {
namespace {

bool ZeroWords(ByteView d, size_t at) { return d.u32le(at) == 0u && d.u32le(at + 4) == 0u; }

}  // namespace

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

int quarneWPS(ExtractorCall& c) {
    const std::string& originally = c.originally();
    // The text source: the largest of the streams that hold it, or the
    // file itself when it is no compound file.
    ByteView source = c.view();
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

    const std::string utf8 = utf16 ? UTF8FromUTF16(ByteView(text.data(), text.size()), ByteOrder::LittleEndian)
                                   : UTF8FromMacRoman(ByteView(text.data(), text.size()));
    c.progress().setQuarneSaveProperties({{"com.apple.TextEncoding", utf16 ? "utf-16le;335544576" : "macintosh;0"}});
    c.emitMade(MakeBuffer(std::move(text)), "txt", name, 0);

    // One paragraph a line: the documents end paragraphs with carriage returns.
    std::string lines;
    lines.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '\r') lines.push_back(utf8[i]);
        else if (i + 1 >= utf8.size() || utf8[i + 1] != '\n') lines.push_back('\n');
    }
    const std::optional<std::string> docx = MakeDocx(lines);
    if (!docx) {
        if (c.inputExtension() == "wps") c.errorLog("Could not extract text from WPS Document:" + originally + "\n");
        return 2;
    }
    c.emitMade(MakeBuffer(std::string_view(*docx)), "docx", DeletingPathExtension(originally), 0);
    return 3;
}

// ---- rows ----

namespace {

// Works-suite documents: their text, saved as text and as a document.
void WorksSuiteInput(ExtractorCall& c, WholeInputState& state) {
    state.count += quarneWPS(c);
    if (state.count != 0) state.textHandled = true;
}

}  // namespace

FormatRow WorksSuiteFormat() {
    return {.type = "wps",
            .inputReaders = {{.step = 11, .inputExtensions = {"wps"}, .whenSearching = {"ascii", "rtf"},
                              .read = WorksSuiteInput}}};
}

}  // namespace siltra
