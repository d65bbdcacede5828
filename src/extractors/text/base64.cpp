// Base64 blocks in mail, web archives, note exports and data addresses:
// each block is named from the headers around it, decoded and saved; the
// quoted-printable parts of web archives are decoded and saved too.
#include "extractors/text/base64.h"

#include <algorithm>
#include <cstdio>

#include "engine/legal_text.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/text/text_functions.h"
#include "engine/format_table.h"
#include "extractors/legacy_adapter.h"

namespace siltra {
namespace {

constexpr int8_t kSkip = -1, kPad = -2;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = kSkip;
    for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = int8_t(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = int8_t(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = int8_t(c - '0' + 52);
    t['+'] = 62;
    t['/'] = 63;
    t['='] = kPad;
    return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

constexpr size_t kMinSearched = 101;      // shorter buffers are not searched
constexpr size_t kMaxHeaderRun = 256;     // a marker after a run this short heads a MIME part
constexpr size_t kMinBlock = 257;         // shorter blocks are skipped
constexpr size_t kMinNamedArchivePart = 33;
constexpr size_t kMinUntypedSave = 2049;  // untyped decodings shorter than this are dropped
constexpr size_t kNameBefore = 200, kNameAfter = 1000;
constexpr uint64_t kProgressAbove = 2'000'000;

enum class InputKind { Other, NoteExport, WebArchive, WebPage };

// Where a value that follows `at` ends: a control byte, a quote, "?=", or
// (for an unquoted value) a semicolon.
std::string_view HeaderValue(ByteView window, size_t at, bool quoted) {
    size_t end = at;
    while (end < window.size()) {
        const uint8_t c = window.at(end);
        if (c < 0x20 || c == '"' || c == '\'' || (c == '?' && window.at(end + 1) == '=') || (!quoted && c == ';')) break;
        ++end;
    }
    return window.sub(at, end - at).asString();
}

// A name after `key` in the window: "filename=" or "name=" (an opening quote
// skipped), of 1 to 63 bytes of valid UTF-8.
std::optional<std::string> ParameterValue(ByteView window, std::string_view key, size_t skip) {
    const auto at = window.find(key);
    if (!at) return std::nullopt;
    size_t start = *at + skip;
    const bool quoted = window.at(start) == '"' || window.at(start) == '\'';
    if (quoted) ++start;
    const std::string_view value = HeaderValue(window, start, quoted);
    if (value.empty() || value.size() > 63 || !IsValidUTF8(value)) return std::nullopt;
    return std::string(value);
}

// A "Location" header's value (1 to 127 bytes): an address is reduced to its
// last path component, a query cut off.
std::optional<std::string> LocationValue(ByteView window) {
    const auto at = window.find("Location");
    if (!at) return std::nullopt;
    size_t start = *at + 8;
    while (window.at(start) == ':' || window.at(start) == ' ' || window.at(start) == '\t') ++start;
    std::string value(HeaderValue(window, start, false));
    if (value.empty() || value.size() > 127 || !IsValidUTF8(value)) return std::nullopt;
    if (StartsWith(value, "http")) value = LastPathComponent(value);
    if (const size_t q = value.find('?'); q != std::string::npos) value.resize(q);
    if (value.empty()) return std::nullopt;
    return value;
}

// The first blank line after `from` (within the header span): returns where
// the block after it starts.
std::optional<size_t> BlockStartAfterBlankLine(ByteView v, size_t from) {
    const size_t span = std::min<uint64_t>(v.size() - std::min(from, v.size()), limits::kBase64HeaderSpan);
    const ByteView window = v.sub(from, span);
    std::optional<size_t> best;
    for (std::string_view blank : {"\r\n\r\n", "\r\r", "\n\n", "\n>\n", "\n>>\n"})
        if (auto at = window.find(blank); at && (!best || *at < *best)) best = at;
    if (!best) return std::nullopt;
    size_t start = from + *best + 2;
    if (v.at(start) == '>') ++start;
    if (v.at(start) == '\n') ++start;
    return start;
}

// The first byte from `from` on that is not base64-legal (or the end).
// Eight bytes are tested at once: blocks are long and this runs over all
// of each.
size_t LegalRunEnd(ByteView v, size_t from) {
    const uint8_t* p = v.data();
    const size_t n = v.size();
    const auto& legal = base64_detail::kLegalBase64;
    auto at = [&](size_t k) { return static_cast<unsigned>(legal[p[k]]); };
    size_t i = from;
    while (i + 8 <= n && (at(i) & at(i + 1) & at(i + 2) & at(i + 3) & at(i + 4) & at(i + 5) & at(i + 6) & at(i + 7)))
        i += 8;
    while (i < n && legal[p[i]]) ++i;
    return i;
}

// A type taken from a name's extension: a short lower-case word, else none.
std::string TypeFromName(std::string_view name) {
    const std::string ext = ToLower(PathExtension(name));
    if (ext.empty() || ext.size() > 8) return "";
    for (char c : ext)
        if (!std::isalnum(static_cast<unsigned char>(c))) return "";
    return ext;
}

// The forward state of the run of base64-legal bytes the finder is in: the
// run's first byte, how far it was walked, and its line count.
struct RunState {
    size_t start = 0;
    size_t walked = 0;
    size_t lines = 0;
};

// Walks the run on to `to` (exclusive). A long stretch is first searched
// backwards for its last illegal byte, so the walk covers only the run.
void WalkRunTo(ByteView v, RunState& run, size_t to) {
    if (to <= run.walked) return;
    for (size_t p = to; p > run.walked; --p) {
        if (!IsLegalBase64(v.at(p - 1))) {
            run.start = p;
            run.walked = p;
            run.lines = 0;
            break;
        }
    }
    const uint8_t* bytes = v.data();
    for (size_t i = run.walked; i < to; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\r' || c == '\n')
            if (32 * run.lines + 1 < i - run.start + 1) ++run.lines;
    }
    run.walked = to;
}

enum class Marker { Base64Word, QuotedPrintable, PlistData };

// The next marker at or after `from`, below `bound`: the word base64 (any of
// three spellings), "quoted-printable" when wanted, or the "<data>" element
// of an XML property list. Searches for the rarer markers are kept, so
// each runs once per buffer.
struct MarkerFinder {
    ByteView v;
    size_t bound;
    bool wantQuoted;
    std::optional<size_t> nextQuoted, nextData;

    std::optional<size_t> cached(std::optional<size_t>& slot, std::string_view needle, size_t from) {
        if (!slot || *slot < from) slot = v.find(needle, from).value_or(SIZE_MAX);
        return *slot < bound ? slot : std::nullopt;
    }

    std::optional<size_t> next(size_t from, Marker& kind) {
        // Every spelling of base64 ends in "64": search for the pair, check the word.
        std::optional<size_t> best;
        for (size_t p = from + 4; p < bound + 4;) {
            const auto hit = v.find("64", p);
            if (!hit || *hit - 4 >= bound) break;
            const size_t m = *hit - 4;
            if (v.matches(m, "base") || v.matches(m, "Base") || v.matches(m, "BASE")) {
                best = m;
                kind = Marker::Base64Word;
                break;
            }
            p = *hit + 1;
        }
        if (auto data = cached(nextData, "<data>", from); data && (!best || *data < *best)) {
            best = data;
            kind = Marker::PlistData;
        }
        if (wantQuoted)
            if (auto q = cached(nextQuoted, "quoted-printable", from); q && (!best || *q < *best)) {
                best = q;
                kind = Marker::QuotedPrintable;
            }
        return best;
    }
};

// The name of a property-list value: the "<key>" just before its element.
std::string PlistKeyBefore(ByteView v, size_t element) {
    const size_t from = element - std::min<size_t>(element, 200);
    const ByteView before = v.sub(from, element - from);
    const auto key = before.findLast("<key>");
    if (!key) return "";
    const auto end = before.find("</key>", *key);
    if (!end) return "";
    const std::string_view name = before.sub(*key + 5, *end - *key - 5).asString();
    if (name.size() > 63 || !IsValidUTF8(name)) return "";
    return std::string(name);
}

}  // namespace

uint8_t Base64Lookup(uint8_t b) {
    const int8_t v = kDecode[b];
    return v >= 0 ? static_cast<uint8_t>(v) : 0;
}

std::optional<std::vector<uint8_t>> Base64Decode(ByteView text, const QuarnerProgress* controller, size_t maxOutput) {
    constexpr size_t kChunk = 1 << 16;  // stop requests and the output cap are looked at per chunk
    const uint8_t* p = text.data();
    const size_t n = text.size();
    // Four characters give at most three bytes; a chunk adds at most its share past the cap.
    const size_t capacity = std::min(n / 4 * 3 + 3, maxOutput > SIZE_MAX - kChunk ? SIZE_MAX : maxOutput + kChunk);
    std::vector<uint8_t> out(capacity);
    size_t o = 0;
    uint32_t acc = 0;
    int count = 0;  // characters in the group, "=" included
    int pads = 0;
    auto flushGroup = [&] {
        // Four characters, or fewer at the end: k data characters give k - 1 bytes.
        const int data = count - pads;
        if (data >= 2) {
            acc <<= 6 * (4 - count);
            const int bytes = data - 1;
            out[o++] = static_cast<uint8_t>(acc >> 16);
            if (bytes >= 2) out[o++] = static_cast<uint8_t>(acc >> 8);
            if (bytes >= 3) out[o++] = static_cast<uint8_t>(acc);
        }
        acc = 0;
        count = 0;
        pads = 0;
    };
    for (size_t chunkStart = 0; chunkStart < n; chunkStart += kChunk) {
        if (controller && controller->stopQuarner()) return std::nullopt;
        if (o >= maxOutput) break;
        const size_t chunkEnd = std::min(n, chunkStart + kChunk);
        size_t i = chunkStart;
        while (i < chunkEnd) {
            // Whole groups of four characters, the bulk of any line.
            if (count == 0) {
                while (i + 4 <= chunkEnd) {
                    const int a = kDecode[p[i]], b = kDecode[p[i + 1]], c = kDecode[p[i + 2]], d = kDecode[p[i + 3]];
                    if ((a | b | c | d) < 0) break;
                    const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
                    out[o] = static_cast<uint8_t>(v >> 16);
                    out[o + 1] = static_cast<uint8_t>(v >> 8);
                    out[o + 2] = static_cast<uint8_t>(v);
                    o += 3;
                    i += 4;
                }
                if (i >= chunkEnd) break;
            }
            const int8_t v = kDecode[p[i++]];
            if (v == kSkip) continue;
            if (v == kPad) {
                // Padding ends the group; a "=" with no group before it is stray.
                if (count == 0) continue;
                ++pads;
                ++count;
                acc <<= 6;
            } else {
                if (pads) flushGroup();  // data after padding starts a new group
                acc = (acc << 6) | static_cast<uint32_t>(v);
                ++count;
            }
            if (count == 4) flushGroup();
        }
    }
    if (count) flushGroup();
    out.resize(std::min(o, maxOutput));
    return out;
}

int Quarner::quarneBase64(const BufferPtr& data, const std::string& from, const std::string& originally) {
    const ByteView v = data ? data->view() : ByteView();
    const size_t L = v.size();
    if (L < kMinSearched) return 0;
    InputKind kind = InputKind::Other;
    if (EndsWith(from, "enex")) kind = InputKind::NoteExport;
    else if (EndsWith(from, "mht")) kind = InputKind::WebArchive;
    else if (EndsWith(from, "html") || EndsWith(from, "htm")) kind = InputKind::WebPage;
    const bool webArchive = kind == InputKind::WebArchive;
    const bool quotedPartsWanted = webArchive && IsDataHeaderLegalASCII(v, 2000);
    // Finds of a web archive go into a folder named after it, for this call only.
    struct SubFolderScope {
        QuarnerProgress& controller;
        bool active;
        ~SubFolderScope() {
            if (active) controller.saveQuarneInSubFolder(std::nullopt);
        }
    } subFolder{quarnerController, webArchive};
    if (webArchive)
        quarnerController.saveQuarneInSubFolder("mhtml/" + SafeFileNameComponent(DeletingPathExtension(LastPathComponent(from))));
    const std::string inputName = LastPathComponent(from);

    int found = 0;
    int unnamedNo = 0;
    bool indexNamed = false;
    RunState run;
    bool runContinues = false;
    size_t h = 0;
    const size_t bound = L - 8;
    MarkerFinder markers{v, bound, quotedPartsWanted, std::nullopt, std::nullopt};
    while (h < bound && !quarnerController.stopQuarner()) {
        Marker markerKind = Marker::Base64Word;
        const auto marker = markers.next(h, markerKind);
        if (!marker) break;
        const size_t m = *marker;
        const bool quoted = markerKind == Marker::QuotedPrintable;
        if (markerKind == Marker::PlistData) {
            // A property list's data element: base64 lines indented with
            // tabs, up to the closing tag.
            const size_t start = m + 6;
            size_t end = start;
            while (end < L && (IsLegalBase64(v.at(end)) || v.at(end) == '\t') && v.at(end) != '>') ++end;
            h = std::max(end, m + 1);
            if (!v.matches(end, "</data>") || end - start < kMinBlock) continue;
            const auto decoded = Base64Decode(v.sub(start, end - start), &quarnerController, limits::kMaxBase64Decoded);
            if (!decoded) break;
            const ByteView bytes(decoded->data(), decoded->size());
            std::string type = GuessExtension(bytes);
            if (type.empty() && decoded->size() < kMinUntypedSave) continue;
            std::string key = PlistKeyBefore(v, m);
            const int foundNo = key.empty() ? unnamedNo++ : 0;
            if (key.empty()) key = "Data Quarne";
            const BufferPtr find = MakeBuffer(std::move(*decoded));
            char origin[64];
            std::snprintf(origin, sizeof origin, "Base64 at %zu in ", start);
            quarnerController.saveQuarne(find, 0, find->size(), type, SafeFileNameComponent(key), originally, foundNo,
                                         origin + inputName);
            ++found;
            continue;
        }
        // The run starts afresh where the scan resumes, unless it resumes
        // inside a run that did not count.
        if (!runContinues && run.walked < h) run = RunState{h, h, 0};
        runContinues = false;
        WalkRunTo(v, run, m);
        const size_t runLength = m - run.start;
        const size_t markerLength = quoted ? 16 : 6;

        size_t blockStart;
        std::string name;
        bool dataAddress = kind == InputKind::WebPage;
        if (runLength <= kMaxHeaderRun) {
            // Header mode: the marker heads a MIME part (or a data address).
            const size_t windowStart = m > kNameBefore ? m - kNameBefore : 0;
            const size_t windowEnd = std::min(m + kNameAfter, L - 10);
            const ByteView window = v.sub(windowStart, windowEnd > windowStart ? windowEnd - windowStart : 0);
            std::optional<std::string> value;
            if (!webArchive) {
                value = ParameterValue(window, "filename=", 9);
                if (!value) value = ParameterValue(window, "name=", 5);
                if (!value) value = ParameterValue(window, "cription", 10);
            }
            if (!value) value = LocationValue(window);
            if (value) name = *value;
            if (name.empty() && !webArchive &&
                (window.find("'data:") || window.find("\"data:") || window.find("(data:")))
                dataAddress = true;

            std::optional<size_t> start;
            if (dataAddress) {
                if (auto comma = v.sub(m, std::min<size_t>(L - m, limits::kBase64HeaderSpan)).findByte(','))
                    start = m + *comma + 1;
            } else if (kind == InputKind::NoteExport) {
                if (auto gt = v.sub(m, std::min<size_t>(L - m, 20)).findByte('>')) {
                    start = m + *gt + 1;
                    if (v.at(*start) == '\n') ++*start;
                }
            } else {
                start = BlockStartAfterBlankLine(v, m + markerLength);
            }
            if (!start || *start >= L) {
                h = m + markerLength;
                continue;
            }
            blockStart = *start;

            if (quoted) {
                // A quoted-printable part runs to the blank line before the next boundary.
                const ByteView rest = v.from(blockStart);
                std::optional<size_t> end;
                for (std::string_view boundary : {"\r\n\r\n-", "\n\n-"})
                    if (auto at = rest.find(boundary); at && (!end || *at < *end)) end = at;
                const size_t partLength = end ? *end : rest.size();
                const auto cleaned = CleanupMHTML(rest.first(partLength));
                if (cleaned && !cleaned->empty()) {
                    const ByteView text(reinterpret_cast<const uint8_t*>(cleaned->data()), cleaned->size());
                    const std::string nameType = TypeFromName(name);
                    std::string type = nameType == "css" || nameType == "js" || nameType == "xml" || nameType == "htm" ||
                                               nameType == "ics" || nameType == "vcf"
                                           ? nameType
                                           : GuessExtension(text);
                    std::string partName = SafeFileNameComponent(ISOClean(name.empty() ? inputName : name));
                    if (type == "html" && !indexNamed) {
                        partName = DeletingPathExtension(partName) + "-index";
                        indexNamed = true;
                    }
                    if (type.empty()) type = "txt";
                    const BufferPtr part = MakeBuffer(std::string_view(*cleaned));
                    quarnerController.saveQuarne(part, 0, part->size(), type, partName, originally, 0);
                    ++found;
                }
                h = std::max(blockStart + partLength, m + 1);
                continue;
            }
        } else {
            // A marker inside a long run counts only when the run is no
            // line-wrapped text; the block is then the whole run.
            if (run.lines >= 4 && run.lines <= 19) {
                h = m + 1;
                runContinues = true;
                continue;
            }
            if (quoted) {
                h = m + 1;
                continue;
            }
            blockStart = run.start;
        }

        const size_t blockEnd = LegalRunEnd(v, blockStart);
        const size_t blockLength = blockEnd - blockStart;
        const bool named = !name.empty();
        const size_t minBlock = named && quotedPartsWanted ? kMinNamedArchivePart : kMinBlock;
        if (blockLength < minBlock) {
            h = std::max(m + blockLength, m + 10);
            continue;
        }
        const auto decoded = Base64Decode(v.sub(blockStart, blockLength), &quarnerController, limits::kMaxBase64Decoded);
        if (!decoded) break;  // a stop request drops the block
        std::string findName;
        int foundNo = 0;
        if (named) {
            findName = SafeFileNameComponent(ISOClean(name));
        } else {
            findName = kind == InputKind::NoteExport ? DeletingPathExtension(LastPathComponent(originally))
                       : (kind == InputKind::WebPage || dataAddress) ? "HTML Quarne"
                                                                      : "Mail Quarne";
            findName = SafeFileNameComponent(findName);
            foundNo = unnamedNo++;
        }
        std::string type = named ? TypeFromName(findName) : "";
        const ByteView bytes(decoded->data(), decoded->size());
        if (type.empty()) type = GuessExtension(bytes);
        // A block of only blanks and line ends decodes to nothing, whatever its name says.
        if (!decoded->empty() && (!type.empty() || decoded->size() >= kMinUntypedSave)) {
            const BufferPtr find = MakeBuffer(std::move(*decoded));
            char origin[64];
            std::snprintf(origin, sizeof origin, "Base64 at %zu in ", blockStart);
            quarnerController.saveQuarne(find, 0, find->size(), type, findName, originally, foundNo,
                                         origin + inputName);
            ++found;
        }
        if (L > kProgressAbove) quarnerController.bytesQuarnedInFile(blockEnd);
        h = std::max(blockEnd, m + 1);
    }
    return found;
}

// ---- rows ----

FormatRow Base64Format() {
    using namespace std::string_view_literals;
    return {.type = "base64", .preferenceKey = "scanForBase64",
            .passes = {{{Plain<&Quarner::quarneBase64>}, RunMode::Queued}},
            // A mail part: a named picture of 195 bytes as base64.
            .fuzzSeed = "Content-Type: image/png; name=\"a.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"
                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                        "--b--\r\n"sv};
}

}  // namespace siltra
