/*
 * Maps encoding names and numbers to each other and to IANA names, converts text between encodings
 * through iconv, and supplies the text helpers the header lists. Everything that takes a number
 * looks it up in kEncodingNames through ByNumber: EncodeForSaving asks
 * IANAEncodingNameForStringEncoding for a name, then EncodeLosslessly, which calls Iconv. Names
 * are looked up in kEncodingNames first and kIANAAliases second. The only state kept between calls
 * is the spelling checker, built once for each thread on first use. LinkupHTMLWithLocalImages
 * reads a saved page, rewrites its src attributes and writes the page back only when something
 * changed.
 */
#include "extractors/text/text_functions.h"

#include <hunspell/hunspell.hxx>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "engine/buffer.h"
#include "engine/file_ops.h"
#include "engine/paths.h"
#include "engine/text_encoding.h"

namespace siltra {
namespace {

// One table row: the NS name, its StringEncoding number and its iconv name; lookups scan rows in
// order and take the first match.
struct EncodingName {
    std::string_view name;
    uint32_t number;
    std::string_view iana;  // what iconv and "user.charset" call it; "" when iconv lacks it
};

// The encoding-name table. NEXTSTEP, Symbol and the escaped-ASCII form have
// no iconv converter; text meant for them is saved as UTF-8 instead.
constexpr std::array<EncodingName, 17> kEncodingNames = {{
    {"NSASCIIStringEncoding", kASCIIStringEncoding, "us-ascii"},
    {"NSNEXTSTEPStringEncoding", kNEXTSTEPStringEncoding, ""},
    {"NSJapaneseEUCStringEncoding", kJapaneseEUCStringEncoding, "euc-jp"},
    {"NSUTF8StringEncoding", kUTF8StringEncoding, "utf-8"},
    {"NSISOLatin1StringEncoding", kISOLatin1StringEncoding, "iso-8859-1"},
    {"NSSymbolStringEncoding", kSymbolStringEncoding, ""},
    {"NSNonLossyASCIIStringEncoding", kNonLossyASCIIStringEncoding, ""},
    {"NSShiftJISStringEncoding", kShiftJISStringEncoding, "shift_jis"},
    {"NSISOLatin2StringEncoding", kISOLatin2StringEncoding, "iso-8859-2"},
    {"NSUnicodeStringEncoding", kUnicodeStringEncoding, "utf-16"},
    {"NSWindowsCP1251StringEncoding", kWindowsCP1251StringEncoding, "windows-1251"},
    {"NSWindowsCP1252StringEncoding", kWindowsCP1252StringEncoding, "windows-1252"},
    {"NSWindowsCP1253StringEncoding", kWindowsCP1253StringEncoding, "windows-1253"},
    {"NSWindowsCP1254StringEncoding", kWindowsCP1254StringEncoding, "windows-1254"},
    {"NSWindowsCP1250StringEncoding", kWindowsCP1250StringEncoding, "windows-1250"},
    {"NSISO2022JPStringEncoding", kISO2022JPStringEncoding, "iso-2022-jp"},
    {"NSMacOSRomanStringEncoding", kMacOSRomanStringEncoding, "macintosh"},
}};

// Further IANA names and aliases the platform reads beside the table's own.
constexpr std::array<std::pair<std::string_view, uint32_t>, 14> kIANAAliases = {{
    {"ascii", kASCIIStringEncoding},
    {"utf8", kUTF8StringEncoding},
    {"latin1", kISOLatin1StringEncoding},
    {"iso_8859-1", kISOLatin1StringEncoding},
    {"latin2", kISOLatin2StringEncoding},
    {"utf-16le", kUnicodeStringEncoding},
    {"utf-16be", kUnicodeStringEncoding},
    {"sjis", kShiftJISStringEncoding},
    {"x-sjis", kShiftJISStringEncoding},
    {"cp1251", kWindowsCP1251StringEncoding},
    {"cp1252", kWindowsCP1252StringEncoding},
    {"mac", kMacOSRomanStringEncoding},
    {"x-mac-roman", kMacOSRomanStringEncoding},
    {"euc_jp", kJapaneseEUCStringEncoding},
}};

// Linear scan of the 17 rows; numbers outside the table, such as 0 or 16, give null, and the
// callers then fall back to UTF-8 names or "".
const EncodingName* ByNumber(uint32_t encoding) {
    for (const auto& e : kEncodingNames)
        if (e.number == encoding) return &e;
    return nullptr;
}

// One iconv conversion of a whole text; none when any input is invalid or
// has no counterpart in the target (iconv without //TRANSLIT refuses it).
std::optional<std::string> Iconv(std::string_view text, const char* to, const char* from) {
    // A pair of names iconv does not know makes iconv_open fail, and that gives none rather than
    // an empty string.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // POSIX iconv takes its input as a non-const char**, so the text is copied into a buffer it
    // may advance through.
    std::vector<char> input(text.begin(), text.end());
    char* in = input.data();
    size_t inLeft = input.size();
    std::array<char, 16384> chunk{};
    bool ok = true;
    while (true) {
        char* outPtr = chunk.data();
        size_t outLeft = chunk.size();
        // Empty text passes null input at once, which only flushes state; r is then not -1 and
        // inLeft is 0, so the result is "".
        const size_t r = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &outPtr, &outLeft);
        // iconv advances outPtr even when it stops with E2BIG, so whatever was converted into the
        // chunk is kept on every pass.
        out.append(chunk.data(), chunk.size() - outLeft);
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Flush a stateful encoding's closing sequence.
                outPtr = chunk.data();
                outLeft = chunk.size();
                iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
                out.append(chunk.data(), chunk.size() - outLeft);
                break;
            }
            continue;
        }
        // E2BIG only means the chunk filled up: the input pointer has already moved, and the next
        // pass carries on into a fresh chunk.
        if (errno == E2BIG) continue;
        ok = false;  // EILSEQ, EINVAL: a character is lost or cut
        break;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// Valid UTF-8 with each non-ASCII character and each backslash escaped as a
// backslash, "u" and the four hex digits of its UTF-16 unit (two escapes, a
// surrogate pair, past U+FFFF).
std::string EscapeNonASCII(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    auto escape = [&](char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HexDigit(static_cast<unsigned>(unit >> shift)));
    };
    // Example: "é" (U+00E9) becomes one escape with the digits 00E9, a backslash becomes one with
    // 005C, and U+1F600 becomes two escapes, D83D and DE00.
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = NextCodePoint(utf8, i);
        if (c < 0x80 && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char16_t units[2];
            for (size_t k = 0, n = UTF16Units(c, units); k < n; ++k) escape(units[k]);
        }
    }
    return out;
}

// The spelling checker of the calling thread (the library is not
// re-entrant); null when no dictionary is installed.
Hunspell* ThreadSpellChecker() {
    // The dictionary paths are fixed. Because `tried` is per thread, a missing dictionary is
    // looked for once in each thread and not again later.
    static constexpr const char* kAff = "/usr/share/hunspell/en_US.aff";
    static constexpr const char* kDic = "/usr/share/hunspell/en_US.dic";
    thread_local std::unique_ptr<Hunspell> checker;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        if (FileExists(kAff) && FileExists(kDic)) checker = std::make_unique<Hunspell>(kAff, kDic);
    }
    return checker.get();
}

// Bytes from 0x80 up count as word bytes, so a UTF-8 letter stays inside its word, and the
// apostrophe keeps "don't" whole.
bool IsWordByte(unsigned char c) { return std::isalnum(c) || c == '\'' || c >= 0x80; }

}  // namespace

std::optional<std::string> CleanupMHTML(ByteView data, std::string* errorText) {
    // Cleared here and never set anywhere else in this function.
    if (errorText) errorText->clear();
    if (data.empty()) return std::nullopt;
    std::string out;
    out.reserve(data.size());
    const size_t n = data.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = data.at(i);
        if (c != '=') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Soft line break: "=" then optional blanks then CRLF or LF.
        size_t j = i + 1;
        while (j < n && (data.at(j) == ' ' || data.at(j) == '\t')) ++j;
        // at(j + 1, 0) gives 0 past the end, so a lone '\r' at the very end is not a soft break.
        // For "=\r\n", i lands on the '\n' and the loop's ++i steps over it.
        if (j < n && data.at(j) == '\r' && data.at(j + 1, 0) == '\n') {
            i = j + 1;
            continue;
        }
        if (j < n && data.at(j) == '\n') {
            i = j;
            continue;
        }
        // The 'x' default is not a hex digit, so a cut escape such as "=4" at the end keeps its
        // '=', and the '4' is copied on the next pass. "=3D" gives 3 * 16 + 13 = 61, an '='.
        const int hi = HexDigitValue(data.at(i + 1, 'x')), lo = HexDigitValue(data.at(i + 2, 'x'));
        if (i + 2 < n && hi >= 0 && lo >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back('=');  // not an escape: kept as written
        }
    }
    return out;
}

// Example: "a<b>c" gives "ac". For "a<b" the loop stops with i still 0, so all of "a<b" is kept. A
// '>' with no '<' before it is copied like any other byte.
std::string SimpleStripTags(ByteView data) {
    std::string out;
    out.reserve(data.size());
    size_t i = 0;
    while (i < data.size()) {
        const auto open = data.findByte('<', i);
        if (!open) break;
        const auto close = data.findByte('>', *open + 1);
        if (!close) break;
        out.append(data.sub(i, *open - i).asString());
        i = *close + 1;
    }
    out.append(data.from(i).asString());
    return out;
}

// Separators are copied byte for byte and a rejected word is dropped whole. If "qwzx" is rejected,
// "the qwzx cat" gives "the  cat", with both spaces kept.
std::string SpellCheckFilter(std::string_view text) {
    Hunspell* checker = ThreadSpellChecker();
    if (!checker) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (!IsWordByte(static_cast<unsigned char>(text[i]))) {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsWordByte(static_cast<unsigned char>(text[end]))) ++end;
        const std::string word(text.substr(i, end - i));
        // Numbers are not words the checker knows; they stay.
        const bool numeric = std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
        // Words of 200 bytes or more are dropped without asking the checker; all-digit words such
        // as "42" always stay.
        if (numeric || (word.size() < 200 && checker->spell(word))) out += word;
        i = end;
    }
    return out;
}

std::string URLClean(std::string_view text) { return PercentEncodePath(text); }

std::string ISOClean(std::string_view name) {
    // 13 is the length of "=?iso-8859-1?". The rest is returned as it stands:
    // "=?iso-8859-1?Q?caf=E9?=" gives "Q?caf=E9?=".
    if (StartsWith(name, "=?iso-8859-1?") || StartsWith(name, "=?ISO-8859-1?")) return std::string(name.substr(13));
    // Only the lower-case "=?utf-8?" prefix is matched. substr(10) also skips the two bytes after
    // it, and size > 10 keeps that index in range. "=?utf-8?Q?a=20b?=" gives "a b?=", because
    // "=20" is the only sequence decoded.
    if (StartsWith(name, "=?utf-8?") && name.size() > 10) {
        std::string rest(name.substr(10));
        std::string out;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest.compare(i, 3, "=20") == 0) {
                out.push_back(' ');
                i += 2;
            } else {
                out.push_back(rest[i]);
            }
        }
        return out;
    }
    return std::string(name);
}

uint32_t GuessStringEncoding(ByteView data) {
    // Latin 1 maps bytes to characters one to one, so a byte search in
    // either letter case is the same as a search of the text.
    return ContainsIgnoringCase(data, "windows-1251") ? kWindowsCP1251StringEncoding : kISOLatin1StringEncoding;
}

std::string ConcatBaseAndURL(std::string_view base, std::string_view relative) {
    std::string b(base);
    if (b.empty() || b.back() != '/') {
        const size_t slash = b.rfind('/');
        b = slash == std::string::npos ? std::string() : b.substr(0, slash);
    }
    if (!relative.empty() && relative.front() == '/') {
        const size_t scheme = b.find("//");
        // Looks for the path's first slash after the "//" of a scheme. Without "//" it searches
        // from the start, and without any slash the whole base counts as the host.
        const size_t hostEnd = b.find('/', scheme == std::string::npos ? 0 : scheme + 2);
        const std::string host = hostEnd == std::string::npos ? b : b.substr(0, hostEnd);
        return host + std::string(relative);
    }
    // A base that already ended in '/' keeps it through the step above, so it is removed here to
    // avoid "//".
    if (!b.empty() && b.back() == '/') b.pop_back();
    return b + "/" + std::string(relative);
}

// Names not in the table give UTF-8 (4) rather than an error.
uint32_t StringEncodingFromNSStringEncodingName(std::string_view name) {
    for (const auto& e : kEncodingNames)
        if (e.name == name) return e.number;
    return kUTF8StringEncoding;
}

uint32_t StringEncodingFromEncodingName(std::string_view name) {
    if (name.empty()) return kUTF8StringEncoding;
    if (StartsWith(name, "NS")) return StringEncodingFromNSStringEncodingName(name);
    // Compared lower-cased, so "Windows-1252" finds table row 12 and "UTF-16LE" finds alias 10.
    // Rows with an empty iana are skipped.
    const std::string lower = ToLower(name);
    for (const auto& e : kEncodingNames)
        if (!e.iana.empty() && e.iana == lower) return e.number;
    for (const auto& [alias, number] : kIANAAliases)
        if (alias == lower) return number;
    return kUTF8StringEncoding;
}

std::string StringEncodingNameFromStringEncoding(uint32_t encoding) {
    const EncodingName* e = ByNumber(encoding);
    // Unknown numbers get the UTF-8 name here but "" below; callers of the IANA form test for "".
    return std::string(e ? e->name : "NSUTF8StringEncoding");
}

std::string IANAEncodingNameForStringEncoding(uint32_t encoding) {
    const EncodingName* e = ByNumber(encoding);
    return std::string(e ? e->iana : "");
}

// UTF-8 and the escaped-ASCII form are handled before the IANA lookup, because the escaped form
// has no iana name. NEXTSTEP and Symbol therefore give none.
std::optional<std::string> EncodeLosslessly(std::string_view utf8, uint32_t encoding) {
    if (!IsValidUTF8(utf8)) return std::nullopt;
    if (encoding == kUTF8StringEncoding) return std::string(utf8);
    if (encoding == kNonLossyASCIIStringEncoding) return EscapeNonASCII(utf8);
    const std::string iana = IANAEncodingNameForStringEncoding(encoding);
    if (iana.empty()) return std::nullopt;
    // UTF-16 is written little-endian with a byte-order mark.
    if (encoding == kUnicodeStringEncoding) {
        // Writing UTF-16LE and adding FF FE fixes both the byte order and the mark, instead of
        // leaving them to the converter's "utf-16".
        auto body = Iconv(utf8, "UTF-16LE", "UTF-8");
        if (!body) return std::nullopt;
        return std::string("\xFF\xFE", 2) + *body;
    }
    return Iconv(utf8, iana.c_str(), "UTF-8");
}

std::optional<std::string> DecodeToUTF8(std::string_view bytes, uint32_t encoding) {
    if (encoding == kUTF8StringEncoding) {
        if (!IsValidUTF8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    const std::string iana = IANAEncodingNameForStringEncoding(encoding);
    // The escaped-ASCII form has no iana name, so its escapes are never decoded and it gives none.
    if (iana.empty()) return std::nullopt;
    return Iconv(bytes, "UTF-8", iana.c_str());
}

EncodedText EncodeForSaving(std::string_view utf8, uint32_t encoding) {
    const std::string iana = IANAEncodingNameForStringEncoding(encoding);
    // Encodings without an iconv name, the escaped form included, go straight to UTF-8. "café"
    // asked for as us-ascii fails in iconv, so it is saved as UTF-8 with charset "utf-8", and the
    // charset always names the bytes returned.
    if (!iana.empty())
        if (auto bytes = EncodeLosslessly(utf8, encoding)) return {std::move(*bytes), iana};
    return {std::string(utf8), "utf-8"};
}

void LinkupHTMLWithLocalImages(const std::string& pagePath) {
    // Pages over 64 MiB, like unreadable ones, are left as they are.
    const MapResult page = ReadWholeFile(pagePath, 64u << 20);
    if (!page.buffer) return;
    const std::string text(page.buffer->view().asString());
    const std::string folder = DeletingLastPathComponent(pagePath);
    // For "/out/page.html" this is "/out/page"; its last component, "page", is the subfolder
    // searched second.
    const std::string pageFolder = DeletingPathExtension(pagePath);
    // The local file a reference's last component names, relative to the page.
    auto localFor = [&](std::string_view reference) -> std::optional<std::string> {
        std::string_view ref = reference;
        // Query and fragment are cut first, so "img/a.png?v=2" looks for "a.png".
        if (const size_t q = ref.find_first_of("?#"); q != std::string_view::npos) ref = ref.substr(0, q);
        const std::string name = SafeFileNameComponent(LastPathComponent(ref));
        if (name.empty() || name == "NoName") return std::nullopt;
        if (FileExists(folder + "/" + name) && !IsDirectory(folder + "/" + name)) return name;
        const std::string inPageFolder = LastPathComponent(pageFolder) + "/" + name;
        if (FileExists(folder + "/" + inPageFolder)) return inPageFolder;
        return std::nullopt;
    };
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    size_t i = 0;
    // src="..." and src='...' attributes, any letter case.
    while (i < text.size()) {
        std::optional<size_t> at = FindIgnoringCase(text, "src=", i);
        // Skips matches not followed by a quote, such as src=x. The size test keeps text[*at + 4]
        // in range.
        while (at && (*at + 5 > text.size() || (text[*at + 4] != '"' && text[*at + 4] != '\'')))
            at = FindIgnoringCase(text, "src=", *at + 1);
        if (!at) break;
        const char quote = text[*at + 4];
        const size_t valueStart = *at + 5;
        const size_t valueEnd = text.find(quote, valueStart);
        // With an unclosed quote the loop stops, and the rest of the page, from i on, is copied
        // unchanged below.
        if (valueEnd == std::string::npos) break;
        out.append(text, i, valueStart - i);
        const std::string_view value = std::string_view(text).substr(valueStart, valueEnd - valueStart);
        // A reference already equal to its local name does not count as a change, so a page linked
        // up before is not rewritten.
        if (auto local = localFor(value); local && *local != value) {
            out += *local;
            changed = true;
        } else {
            out.append(value);
        }
        // Resuming at the closing quote copies that quote with the next stretch of text.
        i = valueEnd;
    }
    out.append(text, std::min(i, text.size()), std::string::npos);
    if (!changed) return;
    std::string error;
    // The result and the error text are discarded; a failed write leaves the page as it was read.
    WriteFileAtomically(pagePath, ByteView(reinterpret_cast<const uint8_t*>(out.data()), out.size()), &error);
}

}  // namespace siltra
