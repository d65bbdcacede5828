// Base64 blocks in mail, web archives, note exports and data addresses:
// each block is named from the headers around it, decoded and saved; the
// quoted-printable parts of web archives are decoded and saved too.
#include "extractors/text/base64.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/format_table.h"
#include "engine/legal_text.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/text/text_functions.h"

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

// The markers the finder stops at: the word base64 in three spellings, the
// quoted-printable transfer encoding, and a property list's data element.
constexpr Signature kBase64Word{.bytes = "base64"};
constexpr Signature kBase64WordCapitalised{.bytes = "Base64"};
constexpr Signature kBase64WordInCapitals{.bytes = "BASE64"};
constexpr Signature kQuotedPrintableWord{.bytes = "quoted-printable"};
constexpr Signature kPlistDataElement{.bytes = "<data>"};

// Where a block of base64 text ends; where a property list's data element
// (base64 lines indented with tabs, up to its closing tag) ends; line ends.
enum : size_t { kNotBase64Text, kNotDataElementText, kLineEnds };
constexpr ByteClasses<3> kBase64Classes({~kBase64TextBytes,
                                         ~((kBase64TextBytes | ByteSet::Of("\t")) & ~ByteSet::Of(">")),
                                         ByteSet::Of("\r\n")});

constexpr size_t kMinSearched = 101;      // shorter buffers are not searched
constexpr size_t kMaxHeaderRun = 256;     // a marker after a run this short heads a MIME part
constexpr size_t kMinBlock = 257;         // shorter blocks are skipped
constexpr size_t kMinNamedArchivePart = 33;
constexpr size_t kMinUntypedSave = 2049;  // untyped decodings shorter than this are dropped
constexpr size_t kNameBefore = 200, kNameAfter = 1000;
constexpr uint64_t kProgressAbove = 2'000'000;

enum class InputKind { Other, NoteExport, WebArchive, WebPage };

InputKind KindOf(std::string_view from) {
    if (EndsWith(from, "enex")) return InputKind::NoteExport;
    if (EndsWith(from, "mht")) return InputKind::WebArchive;
    if (EndsWith(from, "html") || EndsWith(from, "htm")) return InputKind::WebPage;
    return InputKind::Other;
}

// The first hit of a search from positions that only move forward (the
// markers, and the header keys and blank lines around them): each stretch
// of the buffer is searched once however many markers ask, where searching
// afresh per marker costs the distance to the next hit each time.
class NextHit {
public:
    // The first hit in [from, bound); `search(start, bound)` gives the first
    // at or after `start` (one at or past `bound` is kept for later).
    template <typename Search>
    std::optional<uint64_t> in(uint64_t from, uint64_t bound, Search&& search) {
        if (from < searchedFrom_ || (hit_ ? *hit_ < from : searchedTo_ < from)) {
            searchedFrom_ = searchedTo_ = from;
            hit_.reset();
        }
        if (!hit_ && searchedTo_ < bound) {
            hit_ = search(searchedTo_, bound);
            searchedTo_ = bound;
        }
        return hit_ && *hit_ < bound ? hit_ : std::nullopt;
    }

private:
    // The first hit at or after searchedFrom_, or none before searchedTo_.
    uint64_t searchedFrom_ = UINT64_MAX, searchedTo_ = 0;
    std::optional<uint64_t> hit_;
};

// A needle in the buffer, searched from positions that only move forward.
struct NeedleSearch {
    std::string_view needle;
    NextHit next = {};

    // Its first occurrence at or after `from` that ends by `to`. Only the
    // bytes up to `to` are read: a search for a header key near a marker
    // must not read on through a disk image.
    std::optional<uint64_t> within(ByteView v, uint64_t from, uint64_t to) {
        const uint64_t end = std::min<uint64_t>(to, v.size());
        if (end < needle.size()) return std::nullopt;
        return next.in(from, end - needle.size() + 1, [&](uint64_t start, uint64_t bound) {
            // Starts below `bound`; the needle itself runs on past it.
            return v.first(std::min<uint64_t>(v.size(), bound + needle.size() - 1)).find(needle, start);
        });
    }
};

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

// A name after a key at `at` of the window ("filename=", "name=", the
// description header), `skip` bytes on, an opening quote skipped: 1 to 63
// bytes of valid UTF-8.
std::optional<std::string> ParameterValue(ByteView window, std::optional<size_t> at, size_t skip) {
    if (!at) return std::nullopt;
    size_t start = *at + skip;
    const bool quoted = window.at(start) == '"' || window.at(start) == '\'';
    if (quoted) ++start;
    const std::string_view value = HeaderValue(window, start, quoted);
    if (value.empty() || value.size() > 63 || !IsValidUTF8(value)) return std::nullopt;
    return std::string(value);
}

// The value of a "Location" header at `at` of the window (1 to 127 bytes):
// an address is reduced to its last path component, a query cut off.
std::optional<std::string> LocationValue(ByteView window, std::optional<size_t> at) {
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
    const ByteView upTo = v.first(to);
    for (size_t i = kBase64Classes.findFirst(upTo, kLineEnds, run.walked); i < upTo.size();
         i = kBase64Classes.findFirst(upTo, kLineEnds, i + 1))
        if (32 * run.lines + 1 < i - run.start + 1) ++run.lines;
    run.walked = to;
}

enum class Marker { Base64Word, QuotedPrintable, PlistData };

// The next marker in [from, bound): the word base64 (any of three
// spellings), "quoted-printable" when wanted, or the "<data>" element of
// an XML property list.
struct MarkerSearch {
    std::array<NextHit, 3> words;
    NextHit quoted, data;

    std::optional<uint64_t> next(const ExtractorCall& c, uint64_t from, uint64_t bound, bool wantQuoted, Marker& kind) {
        std::optional<uint64_t> best;
        auto consider = [&](NextHit& hits, const Signature& sig, Marker k) {
            const auto at = hits.in(from, bound, [&](uint64_t start, uint64_t end) { return c.next(sig, start, end); });
            if (at && (!best || *at < *best)) {
                best = at;
                kind = k;
            }
        };
        consider(words[0], kBase64Word, Marker::Base64Word);
        consider(words[1], kBase64WordCapitalised, Marker::Base64Word);
        consider(words[2], kBase64WordInCapitals, Marker::Base64Word);
        consider(data, kPlistDataElement, Marker::PlistData);
        if (wantQuoted) consider(quoted, kQuotedPrintableWord, Marker::QuotedPrintable);
        return best;
    }
};

// What the finder keeps over the windows of a large buffer: where it goes
// on, the run it is in, its numbering, and its searches.
struct Base64Search {
    uint64_t h = 0;
    RunState run;
    bool runContinues = false;  // the scan resumes inside a run that did not count
    int unnamedNo = 0;
    bool indexNamed = false;
    MarkerSearch markers;
    // Header keys around a marker.
    NeedleSearch fileName{"filename="}, name{"name="}, description{"cription"}, location{"Location"};
    std::array<NeedleSearch, 3> dataAddress{{{"'data:"}, {"\"data:"}, {"(data:"}}};
    // Where a part's block starts, and where a quoted-printable part ends.
    std::array<NeedleSearch, 5> blankLines{{{"\r\n\r\n"}, {"\r\r"}, {"\n\n"}, {"\n>\n"}, {"\n>>\n"}}};
    NeedleSearch comma{","};
    std::array<NeedleSearch, 2> partEnds{{{"\r\n\r\n-"}, {"\n\n-"}}};
};

// The first of several needles at or after `from` that ends by `to`.
template <size_t N>
std::optional<uint64_t> FirstOf(std::array<NeedleSearch, N>& needles, ByteView v, uint64_t from, uint64_t to) {
    std::optional<uint64_t> best;
    for (NeedleSearch& n : needles)
        if (const auto at = n.within(v, from, to); at && (!best || *at < *best)) best = at;
    return best;
}

// The first blank line after `from` (within the header span): returns where
// the block after it starts.
std::optional<uint64_t> BlockStartAfterBlankLine(ByteView v, Base64Search& s, uint64_t from) {
    const uint64_t span = std::min<uint64_t>(v.size() - std::min<uint64_t>(from, v.size()), limits::kBase64HeaderSpan);
    const auto blank = FirstOf(s.blankLines, v, from, from + span);
    if (!blank) return std::nullopt;
    uint64_t start = *blank + 2;
    if (v.at(start) == '>') ++start;
    if (v.at(start) == '\n') ++start;
    return start;
}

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
                    const int a = kDecode[text.at(i)], b = kDecode[text.at(i + 1)], c = kDecode[text.at(i + 2)],
                              d = kDecode[text.at(i + 3)];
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
            const int8_t v = kDecode[text.at(i++)];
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

int quarneBase64(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L < kMinSearched) return 0;
    const InputKind kind = KindOf(c.from());
    const bool webArchive = kind == InputKind::WebArchive;
    const bool quotedPartsWanted = webArchive && IsDataHeaderLegalASCII(v, 2000);
    // Finds of a web archive go into a folder named after it, for this call only.
    struct SubFolderScope {
        QuarnerProgress& progress;
        bool active;
        ~SubFolderScope() {
            if (active) progress.saveQuarneInSubFolder(std::nullopt);
        }
    } subFolder{c.progress(), webArchive};
    if (webArchive)
        c.progress().saveQuarneInSubFolder("mhtml/" +
                                           SafeFileNameComponent(DeletingPathExtension(LastPathComponent(c.from()))));
    const std::string inputName = LastPathComponent(c.from());

    Base64Search& s = c.state<Base64Search>();
    const uint64_t last = L - 8;  // markers start below this
    // Markers of this window: the scan may have run on past its start.
    const uint64_t bound = std::min(last, c.end());
    const uint64_t windowBegin = c.begin();
    while (s.h < last && !c.stopRequested()) {
        Marker markerKind = Marker::Base64Word;
        const auto marker = s.markers.next(c, std::max(s.h, windowBegin), bound, quotedPartsWanted, markerKind);
        if (!marker) break;
        const uint64_t m = *marker;
        const bool quoted = markerKind == Marker::QuotedPrintable;
        if (markerKind == Marker::PlistData) {
            // A property list's data element: base64 lines indented with
            // tabs, up to the closing tag.
            const uint64_t start = m + 6;
            const uint64_t end = kBase64Classes.findFirst(v, kNotDataElementText, start);
            s.h = std::max(end, m + 1);
            if (!v.matches(end, "</data>") || end - start < kMinBlock) continue;
            const auto decoded = Base64Decode(v.sub(start, end - start), &c.progress(), limits::kMaxBase64Decoded);
            if (!decoded) {
                c.finish();
                break;
            }
            const std::string type = GuessExtension(ByteView(decoded->data(), decoded->size()));
            if (type.empty() && decoded->size() < kMinUntypedSave) continue;
            std::string key = PlistKeyBefore(v, m);
            const int number = key.empty() ? s.unnamedNo++ : 0;
            if (key.empty()) key = "Data Quarne";
            c.emitMade(MakeBuffer(std::move(*decoded)), type, SafeFileNameComponent(key), number);
            continue;
        }
        // The run starts afresh where the scan resumes, unless it resumes
        // inside a run that did not count.
        if (!s.runContinues && s.run.walked < s.h) s.run = RunState{s.h, s.h, 0};
        s.runContinues = false;
        WalkRunTo(v, s.run, m);
        const uint64_t runLength = m - s.run.start;
        const uint64_t markerLength = quoted ? 16 : 6;

        uint64_t blockStart;
        std::string name;
        bool dataAddress = kind == InputKind::WebPage;
        if (runLength <= kMaxHeaderRun) {
            // Header mode: the marker heads a MIME part (or a data address).
            const uint64_t windowStart = m > kNameBefore ? m - kNameBefore : 0;
            const uint64_t windowEnd = std::min(m + kNameAfter, L - 10);
            const ByteView window = v.sub(windowStart, windowEnd > windowStart ? windowEnd - windowStart : 0);
            auto key = [&](NeedleSearch& k) -> std::optional<size_t> {
                if (window.empty()) return std::nullopt;
                const auto at = k.within(v, windowStart, windowEnd);
                if (!at) return std::nullopt;
                return *at - windowStart;
            };
            std::optional<std::string> value;
            if (!webArchive) {
                value = ParameterValue(window, key(s.fileName), 9);
                if (!value) value = ParameterValue(window, key(s.name), 5);
                if (!value) value = ParameterValue(window, key(s.description), 10);
            }
            if (!value) value = LocationValue(window, key(s.location));
            if (value) name = *value;
            if (name.empty() && !webArchive &&
                (key(s.dataAddress[0]) || key(s.dataAddress[1]) || key(s.dataAddress[2])))
                dataAddress = true;

            std::optional<uint64_t> start;
            if (dataAddress) {
                if (auto comma = s.comma.within(v, m, m + std::min<uint64_t>(L - m, limits::kBase64HeaderSpan)))
                    start = *comma + 1;
            } else if (kind == InputKind::NoteExport) {
                if (auto gt = v.sub(m, std::min<uint64_t>(L - m, 20)).findByte('>')) {
                    start = m + *gt + 1;
                    if (v.at(*start) == '\n') ++*start;
                }
            } else {
                start = BlockStartAfterBlankLine(v, s, m + markerLength);
            }
            if (!start || *start >= L) {
                s.h = m + markerLength;
                continue;
            }
            blockStart = *start;

            if (quoted) {
                // A quoted-printable part runs to the blank line before the next boundary.
                const auto end = FirstOf(s.partEnds, v, blockStart, L);
                const uint64_t partLength = (end ? *end : L) - blockStart;
                const auto cleaned = CleanupMHTML(v.sub(blockStart, partLength));
                if (cleaned && !cleaned->empty()) {
                    const ByteView text(reinterpret_cast<const uint8_t*>(cleaned->data()), cleaned->size());
                    const std::string nameType = TypeFromName(name);
                    std::string type = nameType == "css" || nameType == "js" || nameType == "xml" || nameType == "htm" ||
                                               nameType == "ics" || nameType == "vcf"
                                           ? nameType
                                           : GuessExtension(text);
                    std::string partName = SafeFileNameComponent(ISOClean(name.empty() ? inputName : name));
                    if (type == "html" && !s.indexNamed) {
                        partName = DeletingPathExtension(partName) + "-index";
                        s.indexNamed = true;
                    }
                    if (type.empty()) type = "txt";
                    c.emitMade(MakeBuffer(std::string_view(*cleaned)), type, partName, 0);
                }
                s.h = std::max(blockStart + partLength, m + 1);
                continue;
            }
        } else {
            // A marker inside a long run counts only when the run is no
            // line-wrapped text; the block is then the whole run.
            if (s.run.lines >= 4 && s.run.lines <= 19) {
                s.h = m + 1;
                s.runContinues = true;
                continue;
            }
            if (quoted) {
                s.h = m + 1;
                continue;
            }
            blockStart = s.run.start;
        }

        const uint64_t blockEnd = kBase64Classes.findFirst(v, kNotBase64Text, blockStart);
        const uint64_t blockLength = blockEnd - blockStart;
        const bool named = !name.empty();
        const size_t minBlock = named && quotedPartsWanted ? kMinNamedArchivePart : kMinBlock;
        if (blockLength < minBlock) {
            s.h = std::max(m + blockLength, m + 10);
            continue;
        }
        auto decoded = Base64Decode(v.sub(blockStart, blockLength), &c.progress(), limits::kMaxBase64Decoded);
        if (!decoded) {  // a stop request drops the block
            c.finish();
            break;
        }
        std::string findName;
        int number = 0;
        if (named) {
            findName = SafeFileNameComponent(ISOClean(name));
        } else {
            findName = kind == InputKind::NoteExport ? DeletingPathExtension(LastPathComponent(c.originally()))
                       : (kind == InputKind::WebPage || dataAddress) ? "HTML Quarne"
                                                                      : "Mail Quarne";
            findName = SafeFileNameComponent(findName);
            number = s.unnamedNo++;
        }
        std::string type = named ? TypeFromName(findName) : "";
        if (type.empty()) type = GuessExtension(ByteView(decoded->data(), decoded->size()));
        // A block of only blanks and line ends decodes to nothing, whatever its name says.
        if (!decoded->empty() && (!type.empty() || decoded->size() >= kMinUntypedSave))
            c.emitMade(MakeBuffer(std::move(*decoded)), type, findName, number);
        if (L > kProgressAbove) c.progressAt(blockEnd);
        s.h = std::max(blockEnd, m + 1);
    }
    if (s.h >= last) c.finish();
    else c.resumeAt(std::max(s.h, windowBegin));
    return c.found();
}

// ---- rows ----

FormatRow Base64Format() {
    using namespace std::string_view_literals;
    return {.type = "base64", .preferenceKey = "scanForBase64",
            .passes = {{{quarneBase64}, RunMode::Queued, true}},
            .signatures = {&kBase64Word, &kBase64WordCapitalised, &kBase64WordInCapitals, &kQuotedPrintableWord,
                           &kPlistDataElement},
            // A mail part: a named picture of 195 bytes as base64.
            .fuzzSeed = "Content-Type: image/png; name=\"a.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"
                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                        "--b--\r\n"sv};
}

}  // namespace siltra
