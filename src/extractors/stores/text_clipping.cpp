// Text clippings: a property list whose "UTI-Data" dictionary holds the
// clipped text in the forms it was dragged with, each saved as a file of its
// own: styled text, plain text, a web page and a web archive.
#include "engine/format_table.h"
#include "engine/paths.h"
#include "engine/plist.h"
#include "engine/text_encoding.h"
#include "extractors/stores/stores.h"

namespace siltra {
namespace {

// A value's bytes, stored as data or as text.
std::optional<ByteView> ValueBytes(PlistNode value) {
    if (const auto data = value.data()) return data;
    if (const auto text = value.string())
        return ByteView(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    return std::nullopt;
}

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string LossyUTF8(ByteView bytes) {
    const std::string_view s = bytes.asString();
    if (IsValidUTF8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t at = 0; at < s.size();) AppendUTF8(out, NextCodePoint(s, at));
    return out;
}

// A fragment of a page made a page of its own.
std::string XHTMLDocument(std::string_view body) {
    return "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n</head>\n<body>\n" +
           std::string(body) + "\n</body>\n</html>\n";
}

BufferPtr TextBuffer(std::string text) { return MakeBuffer(std::vector<uint8_t>(text.begin(), text.end())); }

}  // namespace

int quarneTextClipping(ExtractorCall& c) {
    const auto list = PropertyList::parse(c.view());
    if (!list) return 0;
    const PlistNode typed = list->root()["UTI-Data"];
    if (!typed.isDict()) return 0;
    const std::string original = DeletingPathExtension(c.originally());
    auto save = [&](BufferPtr bytes, std::string_view type) {
        if (bytes && bytes->size() > 0) c.emitMade(std::move(bytes), type, original, 0);
    };
    if (const auto rtf = ValueBytes(typed["public.rtf"])) save(MakeBuffer(*rtf), "rtf");
    if (const auto text = ValueBytes(typed["public.utf8-plain-text"])) save(TextBuffer(LossyUTF8(*text)), "txt");
    if (const auto html = ValueBytes(typed["public.html"])) {
        std::string page = LossyUTF8(*html);
        if (!ContainsIgnoringCase(std::string_view(page), "<html")) page = XHTMLDocument(page);
        save(TextBuffer(std::move(page)), "html");
    }
    if (const auto archive = ValueBytes(typed["com.apple.webarchive"])) save(MakeBuffer(*archive), "webarchive");
    return 1;
}

// ---- rows ----

namespace {

void TextClippingInput(ExtractorCall& c, WholeInputState& state) {
    state.count += quarneTextClipping(c);
    if (state.count != 0) state.handled = true;
}

}  // namespace

FormatRow TextClippingFormat() {
    return {.type = "textclipping",
            .inputReaders = {{.step = 9, .inputExtensions = {"textclipping"}, .read = TextClippingInput}}};
}

}  // namespace siltra
