// Web pages, web addresses, RTF documents and XMP map positions.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/plist.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/documents/html.h"
#include "extractors/text/text_functions.h"

namespace siltra {
namespace {

constexpr size_t kMinPage = 101;          // shorter buffers hold no page worth saving
constexpr size_t kDoctypeBefore = 128;    // a document type stands this close before its tag
constexpr size_t kTitleWithin = 1024;
constexpr size_t kMaxTitle = 64;
constexpr size_t kMaxAddress = 512;
constexpr size_t kMinAddress = 11;
constexpr size_t kMinRTF = 101;

constexpr Signature kPageLower{.bytes = "<html"};
constexpr Signature kPageUpper{.bytes = "<HTML"};
constexpr Signature kRTFSignature{.bytes = "{\\rtf"};
// Where addresses start: "://" after a scheme's name, the PDF address action,
// and attribute values (src and href, once a base is known).
constexpr Signature kSchemeSeparator{.bytes = "://"};
constexpr Signature kAddressAction{.bytes = "URI("};
constexpr Signature kDoubleQuotedAttribute{.bytes = "=\""};
constexpr Signature kSingleQuotedAttribute{.bytes = "='"};

// The next candidate of one signature at or after a position, kept between
// asks: the loops below ask for several signatures at a time and pass most
// of their candidates by, so each is searched once over a window, not once
// a step.
class NextCandidate {
public:
    explicit NextCandidate(const Signature& sig) : sig_(&sig) {}
    std::optional<uint64_t> at(const ExtractorCall& c, uint64_t from, uint64_t bound = UINT64_MAX) {
        const uint64_t end = std::min(bound, c.end());
        const bool known = asked_ && askedFrom_ <= from && askedEnd_ == end && (!hit_ || *hit_ >= from);
        if (!known) {
            hit_ = c.next(*sig_, from, end);
            asked_ = true;
            askedFrom_ = from;
            askedEnd_ = end;
        }
        return hit_;
    }

private:
    const Signature* sig_;
    bool asked_ = false;
    uint64_t askedFrom_ = 0, askedEnd_ = 0;
    std::optional<uint64_t> hit_;
};

// What the page search keeps from window to window.
struct PageSearch {
    NextCandidate lower{kPageLower}, upper{kPageUpper};
};

// What the address search keeps from window to window: where it stands, the
// base address, and the list so far.
struct AddressSearch {
    size_t p = 0;
    std::string base;
    std::vector<std::string> addresses;
    std::set<std::string> seen;
    NextCandidate scheme{kSchemeSeparator}, uri{kAddressAction};
    NextCandidate doubleQuoted{kDoubleQuotedAttribute}, singleQuoted{kSingleQuotedAttribute};
};

// Namespace and document-type hosts, which name schemas, not pages.
constexpr std::string_view kIgnoredAddressPrefixes[] = {
    "http://ns.adobe.com/", "http://purl.org/dc/", "http://www.w3.org/", "http://iptc.org/",
    "http://www.apple.com/DTDs/",
};

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The page's title: between "<title>" and "</title>" in its first bytes,
// without control bytes, "/" and ":", at most 64 bytes of UTF-8, trimmed.
std::string PageTitle(ByteView page) {
    const ByteView head = page.first(kTitleWithin);
    const auto open = FindIgnoringCase(head, "<title>");
    if (!open) return "";
    const auto close = FindIgnoringCase(head, "</title>", *open + 7);
    if (!close) return "";
    std::string title;
    for (size_t i = *open + 7; i < *close && title.size() < kMaxTitle; ++i) {
        const uint8_t c = head.at(i);
        if (c < 0x20 || c == 0x7F || c == '/' || c == ':') continue;
        title.push_back(static_cast<char>(c));
    }
    // A title that is no UTF-8 is read as Latin 1, which keeps every byte.
    if (!IsValidUTF8(title)) title = UTF8FromLatin1(title);
    const size_t first = title.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    title = title.substr(first, title.find_last_not_of(" \t") - first + 1);
    return title;
}

// Where a page that has its tag at `tag` starts: at a document type just
// before it, itself preceded by the XML declaration of an XHTML page.
size_t PageStart(ByteView v, size_t tag) {
    size_t doctype = tag - std::min(tag, kDoctypeBefore);
    const ByteView before = v.sub(doctype, tag - doctype);
    const auto last = before.findLast("<!DOC");
    if (!last) return tag;
    doctype += *last;
    const size_t declFrom = doctype - std::min(doctype, kDoctypeBefore);
    const ByteView decl = v.sub(declFrom, doctype - declFrom);
    const auto xml = decl.findLast("<?xml");
    if (!xml) return doctype;
    const auto declEnd = decl.find("?>", *xml);
    if (!declEnd) return doctype;
    for (size_t p = *declEnd + 2; p < decl.size(); ++p)
        if (!IsBlank(decl.at(p))) return doctype;
    return declFrom + *xml;
}

// The text of the first node an XPath expression selects, when it selects
// exactly one.
std::optional<std::string> SingleNodeText(xmlXPathContextPtr context, const char* expression) {
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context);
    std::optional<std::string> text;
    if (result && result->nodesetval && result->nodesetval->nodeNr == 1) {
        if (xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0])) {
            text = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
    }
    if (result) xmlXPathFreeObject(result);
    return text;
}

// "48,51.5N" as signed degrees: degrees, decimal minutes and a hemisphere.
std::optional<double> Coordinate(std::string text, char negative) {
    while (!text.empty() && IsBlank(static_cast<uint8_t>(text.back()))) text.pop_back();
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos || text.size() < 3) return std::nullopt;
    const std::string degreesText = text.substr(0, comma), minutesText = text.substr(comma + 1);
    char* end = nullptr;
    const double degrees = std::strtod(degreesText.c_str(), &end);
    if (end == degreesText.c_str()) return std::nullopt;
    const double minutes = std::strtod(minutesText.c_str(), &end);
    if (end == minutesText.c_str()) return std::nullopt;
    double value = degrees + minutes / 60.0;
    if (text.back() == negative) value = -value;
    if (!(value >= -180.0 && value <= 180.0)) return std::nullopt;
    return value;
}

}  // namespace

int quarneHTML(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t L = v.size();
    if (L < kMinPage) return 0;
    const bool webArchive = c.inputExtension() == "mht";
    PageSearch& search = c.state<PageSearch>();
    uint64_t pos = c.begin();
    while (!c.stopRequested()) {
        const auto lower = search.lower.at(c, pos, L - 6);
        const auto upper = search.upper.at(c, pos, L - 6);
        if (!lower && !upper) break;
        const bool upperCase = upper && (!lower || *upper < *lower);
        size_t tag = upperCase ? *upper : *lower;
        const std::string_view opening = upperCase ? "<HTML" : "<html";
        const std::string_view closing = upperCase ? "</HTML>" : "</html>";
        const auto close = v.find(closing, tag + 5);
        if (!close) {
            c.finish();  // no page after this one closes either
            return c.found();
        }
        // A page that never closes must not swallow the next one: the page
        // that ends here starts at the last opening tag before its end.
        const ByteView inside = v.sub(tag, *close - tag);
        if (const auto again = inside.from(5).findLast(opening)) tag += 5 + *again;
        const size_t start = PageStart(v, tag);
        size_t end = *close + closing.size();
        // The line end that closes the page's last line belongs to it.
        if (v.matches(end, "\r\n")) end += 2;
        else if (v.at(end) == '\n') end += 1;
        const ByteView page = v.sub(start, end - start);
        // A single page: at most 8 bytes of the input are not part of it.
        if (start == 0 && end + 8 >= L) c.progress().setAtomicFileFound(true);
        if (webArchive) {
            // Quoted-printable decoding works on the bytes: the page keeps
            // its own encoding and every character.
            if (const auto cleaned = CleanupMHTML(page)) {
                const BufferPtr bytes = MakeBuffer(std::string_view(*cleaned));
                const std::string title = PageTitle(bytes->view());
                c.emitMade(bytes, "html", title.empty() ? "" : SafeFileNameComponent(title));
            }
        } else {
            const std::string title = PageTitle(page);
            c.emit(start, end - start, "html", title.empty() ? "" : SafeFileNameComponent(title));
        }
        pos = end;
    }
    c.resumeAt(pos);
    return c.found();
}

int quarneURL(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t L = v.size();
    if (L < kMinAddress) return 0;
    AddressSearch& s = c.state<AddressSearch>();
    // The address that starts at `at`, or "" when none does.
    auto addressAt = [&](size_t at) {
        size_t end = at;
        while (end < L && end - at < kMaxAddress) {
            const uint8_t b = v.at(end);
            if (b < '!' || b > '~' || b == '<' || b == '>' || b == '\\' || b == ')' || b == '"' || b == '\'') break;
            ++end;
        }
        return std::string(v.sub(at, end - at).asString());
    };
    // Whether the address at `at` is a base: after a PDF /Base key or inside an HTML base tag.
    auto isBaseAt = [&](size_t at) {
        const size_t from = at - std::min<size_t>(at, 32);
        const ByteView before = v.sub(from, at - from);
        if (const auto key = before.find("Base")) {
            size_t p = *key + 4;
            while (p < before.size() && IsBlank(before.at(p))) ++p;
            if (p < before.size() && before.at(p) == '(' && p + 1 == before.size()) return true;
        }
        const auto tag = FindIgnoringCase(before, "<base");
        return tag && !before.sub(*tag, before.size() - *tag).findByte('>');
    };
    auto collect = [&](size_t at, std::string address) {
        if (address.size() < kMinAddress) return at + 1;
        const size_t next = at + address.size();
        const bool absolute = StartsWith(address, "https:") || StartsWith(address, "http:") ||
                              StartsWith(address, "ftp:") || StartsWith(address, "mailto:");
        if (!absolute) {
            if (s.base.empty()) return next;
            address = ConcatBaseAndURL(s.base, address);
        }
        if (address.size() > limits::kMaxAddressLength) return next;
        if (isBaseAt(at)) s.base = address;
        for (std::string_view prefix : kIgnoredAddressPrefixes)
            if (StartsWith(address, prefix)) return next;
        if (s.addresses.size() < limits::kMaxAddressesPerBuffer && s.seen.insert(address).second)
            s.addresses.push_back(address);
        return next;
    };
    // Address starts are found by what they contain: "://" after a scheme,
    // "URI(", and once a base is known an attribute's "=" and quote. `p` is
    // where the search stands; a scheme must start at or after it, so it
    // goes on from window to window as if the buffer were searched whole.
    const uint64_t windowFrom = c.begin();
    size_t p = s.p;
    while (p + 4 < L && !c.stopRequested()) {
        const uint64_t from = std::max<uint64_t>(p, windowFrom);
        const uint64_t scheme = s.scheme.at(c, from).value_or(UINT64_MAX);
        const uint64_t uri = s.uri.at(c, from).value_or(UINT64_MAX);
        const uint64_t dq = s.base.empty() ? UINT64_MAX : s.doubleQuoted.at(c, from).value_or(UINT64_MAX);
        const uint64_t sq = s.base.empty() ? UINT64_MAX : s.singleQuoted.at(c, from).value_or(UINT64_MAX);
        const uint64_t next = std::min({scheme, uri, dq, sq});
        if (next == UINT64_MAX) break;
        size_t start = SIZE_MAX;
        if (next == scheme) {
            for (std::string_view word : {"https", "http", "ftp", "HTTPS", "HTTP", "FTP"})
                if (next >= p + word.size() && v.matches(next - word.size(), word)) {
                    start = next - word.size();
                    break;
                }
        } else if (next == uri) {
            start = next + 4;
        } else {
            for (std::string_view name : {"src", "SRC", "href", "HREF"})
                if (next >= name.size() && v.matches(next - name.size(), name)) start = next + 2;
        }
        if (start == SIZE_MAX) {
            p = next + 1;
            continue;
        }
        p = std::max(next + 1, collect(start, addressAt(start)));
    }
    s.p = p;
    c.resumeAt(p);
    if (!c.atLastWindow() || s.addresses.empty()) return 0;
    std::string list;
    for (const auto& a : s.addresses) list += (list.empty() ? "" : "\n") + a;
    c.emitMade(MakeBuffer(std::string_view(list)), "urls.txt", DeletingPathExtension(c.originally()), 0);
    return 0;
}

int quarneRTF(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t L = v.size();
    if (L < kMinRTF) return 0;
    c.scan(kRTFSignature, L - 6, [&](uint64_t start) -> std::optional<uint64_t> {
        // Braces are counted from the one that opens the document; a
        // backslash escapes the byte after it ("\{", "\}", "\\"). RTF is
        // seven-bit text: a byte of 128 or more ends the candidate.
        size_t depth = 1;
        size_t p = start + 1;
        while (p < L) {
            const uint8_t b = v.at(p);
            if (b >= 0x80) break;
            if (b == '\\') {
                p += 2;
                continue;
            }
            if (b == '{') {
                ++depth;
            } else if (b == '}' && --depth == 0) {
                c.emit({.offset = start, .length = p + 1 - start, .type = "rtf", .name = c.originally(), .number = 0});
                return p + 1;
            }
            ++p;
        }
        // Aborted or unfinished: the search goes on where the walk stopped.
        return std::min<uint64_t>(p, L);
    });
    return 0;
}

int quarneXMP(ExtractorCall& c) {
    const ByteView v = c.view();
    if (v.empty() || v.size() > INT32_MAX) return 0;
    static std::once_flag parserReady;
    std::call_once(parserReady, [] { xmlInitParser(); });
    // No network and no entity expansion: the packet is hostile.
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()), "packet.xmp",
                                  nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return 0;
    std::optional<double> latitude, longitude;
    if (xmlXPathContextPtr context = xmlXPathNewContext(doc)) {
        xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("exif"),
                           reinterpret_cast<const xmlChar*>("http://ns.adobe.com/exif/1.0/"));
        // The position is an element, or an attribute in the packet's short form.
        const auto lat = SingleNodeText(context, "//exif:GPSLatitude | //@exif:GPSLatitude");
        const auto lon = SingleNodeText(context, "//exif:GPSLongitude | //@exif:GPSLongitude");
        if (lat && lon) {
            latitude = Coordinate(*lat, 'S');
            longitude = Coordinate(*lon, 'W');
        }
        xmlXPathFreeContext(context);
    }
    xmlFreeDoc(doc);
    if (!latitude || !longitude) return 0;
    char query[96], name[96];
    std::snprintf(query, sizeof query, "?q=%f,%f", *latitude, *longitude);
    std::snprintf(name, sizeof name, "[%.5f,%.5f]", *latitude, *longitude);
    const std::string bookmark = ToXMLPlist(PDict{{"URL", PValue(std::string("https://maps.google.com/") + query)}});
    c.progress().saveQuarneInSubFolder("Google Maps");
    c.emitMade(MakeBuffer(std::string_view(bookmark)), "webloc",
               SafeFileNameComponent(LastPathComponent(DeletingPathExtension(c.originally())) + name), 0);
    c.progress().saveQuarneInSubFolder(std::nullopt);
    return 0;
}

// ---- rows ----

namespace {

// XMP files: their map positions saved as bookmarks.
void XMPInput(ExtractorCall& c, WholeInputState& state) {
    const int found = quarneXMP(c);
    state.count += found;
    if (found) state.handled = true;
}

}  // namespace

FormatRow RTFFormat() {
    using namespace std::string_view_literals;
    return {.type = "rtf", .preferenceKey = "scanForRTF", .passes = {{{quarneRTF}, RunMode::Sync, true}},
            .signatures = {&kRTFSignature},
            .fuzzSeed = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard Hello \\{world\\}\\par}"sv,
            .onResourceFork = true, .skippedWhenTextHandled = true};
}

// Web pages, then the addresses in the buffer.
FormatRow HTMLFormat() {
    using namespace std::string_view_literals;
    return {.type = "html", .preferenceKey = "scanForHTML", .passes = {{{quarneHTML, quarneURL}, RunMode::Sync, true}},
            .signatures = {&kPageLower, &kPageUpper, &kSchemeSeparator, &kAddressAction, &kDoubleQuotedAttribute,
                           &kSingleQuotedAttribute},
            .inputReaders = {{.step = 1, .inputExtensions = {"xmp"}, .read = XMPInput}},
            .fuzzSeed = "<!DOCTYPE html>\n<html><head><title>Seed: a/b page</title></head>"
                        "<body><a href=\"http://example.com/x.html\">x</a></body></html>\n"sv};
}

}  // namespace siltra
