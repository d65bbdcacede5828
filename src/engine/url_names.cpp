/*
 * Recovers web addresses and names: an "http" run of printable ASCII near the start or end of a
 * buffer, a host-plus-last-component file name built from an address, and an address rebuilt from
 * the Path and Domain of a plist in a companion ".mdinfo" file.
 */
#include "engine/url_names.h"

#include "engine/buffer.h"
#include "engine/paths.h"
#include "engine/plist.h"
#include "engine/text_encoding.h"

namespace siltra {
namespace {

// Printable ASCII other than space, so an address ends at the first blank, control or non-ASCII
// byte.
bool IsURLByte(uint8_t b) { return b >= 0x21 && b <= 0x7E; }

}  // namespace

std::optional<std::string> URLFromHeader(ByteView data) {
    if (data.size() <= 256) return std::nullopt;
    auto at = data.first(254).find("http");  // a start offset from 0 to 250
    if (!at) return std::nullopt;
    const size_t stop = std::min<size_t>(1024, data.size());
    size_t end = *at;
    while (end < stop && IsURLByte(data.at(end))) ++end;
    // A run that reaches the very end of the data gives nothing.
    if (end == data.size()) return std::nullopt;
    return std::string(data.sub(*at, end - *at).asString());
}

std::optional<std::string> URLFromTail(ByteView data) {
    const size_t len = data.size();
    if (len <= 256) return std::nullopt;
    const size_t from = len > 5000 ? len - 5000 : 0;
    const size_t limit = len - 10;
    // The window ends three bytes past `limit` so that an "http" starting just before it is found
    // whole; for a length of 300: from 0, limit 290, a window of 293 bytes.
    auto at = data.sub(from, limit - from + 3).find("http");  // start before limit
    if (!at || from + *at >= limit) return std::nullopt;
    const size_t start = from + *at;
    size_t end = start;
    while (end < limit && IsURLByte(data.at(end))) ++end;
    if (end >= limit) return std::nullopt;
    return std::string(data.sub(start, end - start).asString());
}

std::optional<std::string> SuggestFileNameFromURL(const std::string& address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    std::string rest = address.substr(scheme + 3);
    const size_t pathStart = rest.find('/');
    std::string host = rest.substr(0, pathStart);
    if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    if (const size_t colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
    std::string path = pathStart == std::string::npos ? "" : rest.substr(pathStart);
    if (const size_t q = path.find_first_of("?#"); q != std::string::npos) path = path.substr(0, q);
    // Decoding before encoding gives one escaped form, so a space written raw or as "%20" ends up
    // as "%20".
    std::string component = PercentEncodePath(PercentDecode(LastPathComponent(path)));
    if (component == "/") component.clear();
    component = component.substr(0, 60);
    if (host.empty() || component.empty()) return std::nullopt;
    std::string name = host + "-" + component;
    // The host, the dash and at most 60 bytes of component must stay under 100 bytes together.
    if (name.size() >= 100) return std::nullopt;
    return name;
}

std::optional<std::string> LookForURLFor(const std::string& path) {
    const std::string companion = DeletingPathExtension(path) + ".mdinfo";
    auto r = ReadWholeFile(companion, 16u << 20);
    if (!r.buffer) return std::nullopt;
    auto outer = FromPlist(std::string(r.buffer->view().asString()));
    if (!outer) return std::nullopt;
    auto it = outer->find("Metadata");
    if (it == outer->end()) return std::nullopt;
    std::optional<PDict> meta;
    // Metadata is either a plist embedded as raw bytes or already a dictionary.
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&it->second.v))
        meta = FromPlist(std::string(bytes->begin(), bytes->end()));
    else if (const PDict* d = it->second.asDict())
        meta = *d;
    if (!meta) return std::nullopt;
    auto p = meta->find("Path");
    auto d = meta->find("Domain");
    if (p == meta->end() || d == meta->end()) return std::nullopt;
    auto ps = p->second.asString();
    auto ds = d->second.asString();
    if (!ps || !ds) return std::nullopt;
    std::string domain = *ds;
    std::string tail = *ps;
    while (!domain.empty() && domain.back() == '/') domain.pop_back();
    while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
    return domain + "/" + tail;
}

std::string URLListToHTML(const std::vector<std::string>& addresses) {
    std::string html = "<html>\n<head>\n</head>\n<body>\n";
    for (const auto& a : addresses)
        if (a.size() > 3) html += "    <a href=\"" + EscapeHTML(a) + "\">" + EscapeHTML(a) + "</a><br />\n";
    return html + "</body>\n</html>\n";
}

}  // namespace siltra
