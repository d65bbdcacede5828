/*
 * Converts text between UTF-8, UTF-16, Latin-1 and Mac OS Roman, checks and steps through UTF-8,
 * and provides hex, percent-encoding, HTML escaping and a case-insensitive search. UTF-8 decoding
 * goes through ReadSequence, which accepts only well-formed sequences and reports how many bytes
 * an ill-formed one covers, so callers resume after it. Encoders turn surrogates and values past
 * U+10FFFF into U+FFFD. ASCII runs are skipped or copied several bytes at a time by loading words
 * in memory order, which the assertion ties to a little-endian host.
 */
#include "engine/text_encoding.h"

#include <array>
#include <bit>
#include <cstring>

namespace siltra {
namespace {

// The word-at-a-time tests below read bytes in memory order into integers.
static_assert(std::endian::native == std::endian::little);

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Eight bytes at once: whether none has its high bit set.
bool AllASCII8(const uint8_t* p) {
    uint64_t word;
    // memcpy gives an unaligned load without breaking aliasing rules; the mask takes the high bit
    // of each of the eight bytes.
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ull) == 0;
}

// The end of the run of ASCII bytes from `i` on.
size_t ASCIIRunEnd(const uint8_t* p, size_t n, size_t i) {
    while (i + 8 <= n && AllASCII8(p + i)) i += 8;
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

struct Sequence {
    char32_t value;
    size_t length;  // of the sequence, or of the maximal subpart when ill-formed
    bool wellFormed;
};

// The sequence starting p[0] (left >= 1 bytes available). The second byte's
// range excludes overlong forms (E0, F0), surrogates (ED) and values past
// U+10FFFF (F4), so a sequence that passes is well-formed.
Sequence ReadSequence(const uint8_t* p, size_t left) {
    // For example E2 82 AC starts with cp 0x2, becomes 0x82 after the first trailing byte and
    // 0x20AC after the second.
    const uint8_t b = p[0];
    if (b < 0x80) return {b, 1, true};
    size_t trailing;
    char32_t cp;
    uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2.
    if (b >= 0xC2 && b <= 0xDF) {
        trailing = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        trailing = 2;
        cp = b & 0x0F;
        // After E0 the second byte must be A0 or more, since E0 80..9F would encode values below
        // U+0800 in three bytes.
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        trailing = 3;
        cp = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return {kReplacement, 1, false};  // a continuation byte, C0, C1 or F5..FF
    }
    for (size_t k = 1; k <= trailing; ++k) {
        // A missing or out-of-range trailing byte ends the sequence before it: for E2 82 followed
        // by A the length is 2, so the next read starts at A.
        if (k >= left || p[k] < low || p[k] > high) return {kReplacement, k, false};
        cp = (cp << 6) | (p[k] & 0x3F);
        // The narrowed range applies only to the second byte; later trailing bytes take the full
        // 80..BF.
        low = 0x80;
        high = 0xBF;
    }
    return {cp, trailing + 1, true};
}

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

template <ByteOrder order>
char32_t UnitAt(const uint8_t* p) {
    return order == ByteOrder::LittleEndian ? char32_t(p[0] | p[1] << 8) : char32_t(p[0] << 8 | p[1]);
}

template <ByteOrder order>
void AppendUTF16(std::string& out, const uint8_t* p, size_t units) {
    // Four units below 0x80 at once: each has a zero high byte and a low
    // byte below 0x80 (the load reads the bytes in memory order).
    constexpr uint64_t kNotASCII = order == ByteOrder::LittleEndian ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
    // Index of the low byte of each unit: the first byte for little-endian, the second for
    // big-endian.
    constexpr size_t low = order == ByteOrder::LittleEndian ? 0 : 1;
    for (size_t i = 0; i < units; ++i) {
        while (i + 4 <= units) {
            uint64_t word;
            std::memcpy(&word, p + 2 * i, sizeof word);
            // The mask hits any byte that would make a unit 0x80 or above, so one test covers four
            // units.
            if (word & kNotASCII) break;
            const char four[4] = {char(p[2 * i + low]), char(p[2 * i + 2 + low]), char(p[2 * i + 4 + low]),
                                  char(p[2 * i + 6 + low])};
            out.append(four, 4);
            i += 4;
        }
        // The fast loop may have consumed the last units.
        if (i == units) break;
        char32_t cp = UnitAt<order>(p + 2 * i);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // A high surrogate joins the next unit only when that unit is a low surrogate: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
            const char32_t low = UnitAt<order>(p + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUTF8(out, cp);  // a surrogate still alone here becomes U+FFFD
    }
}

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

// Bytes a URL path holds as they are.
constexpr std::array<bool, 256> kURLPathByte = [] {
    // Every byte left false, including space, percent and all bytes from 0x80 up, is escaped by
    // PercentEncodePath.
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
    for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/")) t[c] = true;
    return t;
}();

// Clears bit 0x20 only for a to z.
constexpr uint8_t ToUpperASCII(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c & ~0x20) : c; }
bool IsASCIILetter(uint8_t c) { return ToLowerASCII(c) >= 'a' && ToLowerASCII(c) <= 'z'; }

// The needle byte a case-insensitive search scans for: punctuation before
// letters, digits and blanks, which are common in text; zero and FF last.
size_t CaseAnchor(std::string_view needle) {
    // Rarer bytes give the byte scan in FindIgnoringCase fewer false hits. Ties keep the earliest
    // index: <svg anchors at 0, var at 0, document.write at the dot, index 8.
    auto score = [](uint8_t b) {
        if (b == 0x00 || b == 0xFF) return 0;
        if (IsASCIILetter(b) || (b >= '0' && b <= '9') || b == ' ' || b == '\t' || b == '\r' || b == '\n') return 1;
        return 2;
    };
    size_t best = 0;
    for (size_t i = 1; i < needle.size(); ++i)
        if (score(static_cast<uint8_t>(needle[i])) > score(static_cast<uint8_t>(needle[best]))) best = i;
    return best;
}

// The caller must make needle.size() bytes readable from p.
bool EqualIgnoringCase(const uint8_t* p, std::string_view needle) {
    for (size_t k = 0; k < needle.size(); ++k)
        if (ToLowerASCII(p[k]) != ToLowerASCII(static_cast<uint8_t>(needle[k]))) return false;
    return true;
}

}  // namespace

void AppendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    // Out-of-range values and lone surrogates become U+FFFD, written as EF BF BD.
    if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacement;
    char bytes[4];
    size_t n;
    // For example 0xE9 gives C3 A9: 0xC0 | 0xE9 >> 6, then 0x80 | 0xE9 & 0x3F.
    if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        n = 4;
    }
    bytes[n - 1] = static_cast<char>(0x80 | (cp & 0x3F));
    out.append(bytes, n);
}

std::optional<UTF8Char> UTF8CharAt(std::string_view s, size_t at) {
    if (at >= s.size()) return std::nullopt;
    const Sequence q = ReadSequence(Bytes(s) + at, s.size() - at);
    // Ill-formed input gives none, not U+FFFD, so callers can tell it from a real U+FFFD in the
    // text.
    if (!q.wellFormed) return std::nullopt;
    return UTF8Char{q.value, q.length};
}

char32_t NextCodePoint(std::string_view s, size_t& at) {
    if (at >= s.size()) return kReplacement;
    const Sequence q = ReadSequence(Bytes(s) + at, s.size() - at);
    // Moves at least one byte even on ill-formed input, so a loop over the string ends; at the end
    // it returns U+FFFD without moving.
    at += q.length;
    return q.value;
}

bool IsValidUTF8(std::string_view s) {
    const uint8_t* p = Bytes(s);
    const size_t n = s.size();
    size_t i = 0;
    while (true) {
        i = ASCIIRunEnd(p, n, i);
        if (i == n) return true;
        const Sequence q = ReadSequence(p + i, n - i);
        if (!q.wellFormed) return false;
        i += q.length;
    }
}

std::string_view TruncateUTF8(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

// For 0x1F600 the units are D83D and DE00; out-of-range values and surrogates give the single unit
// FFFD.
size_t UTF16Units(char32_t cp, char16_t (&units)[2]) {
    if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacement;
    if (cp < 0x10000) {
        units[0] = static_cast<char16_t>(cp);
        return 1;
    }
    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

std::optional<ByteOrder> UTF16ByteOrderMark(ByteView data) {
    if (data.matches(0, {0xFF, 0xFE})) return ByteOrder::LittleEndian;
    if (data.matches(0, {0xFE, 0xFF})) return ByteOrder::BigEndian;
    return std::nullopt;
}

ByteView UTF16UpToNul(ByteView data) {
    const size_t units = data.size() / 2;
    const uint8_t* p = data.data();
    for (size_t i = 0; i < units; ++i)
        if ((p[2 * i] | p[2 * i + 1]) == 0) return data.first(2 * i);
    return data.first(2 * units);
}

std::string UTF8FromUTF16(ByteView data, ByteOrder order) {
    std::string out;
    const size_t units = data.size() / 2;
    // One and a half bytes per unit is only a guess; the string grows past it when needed.
    out.reserve(units + units / 2);
    if (order == ByteOrder::LittleEndian) AppendUTF16<ByteOrder::LittleEndian>(out, data.data(), units);
    else AppendUTF16<ByteOrder::BigEndian>(out, data.data(), units);
    return out;
}

std::string UTF8FromLatin1(std::string_view bytes) {
    const uint8_t* p = Bytes(bytes);
    const size_t n = bytes.size();
    std::string out;
    size_t i = ASCIIRunEnd(p, n, 0);
    if (i == n) return std::string(bytes);
    out.reserve(n + (n - i) / 2);
    out.append(bytes.substr(0, i));
    while (i < n) {
        const uint8_t c = p[i++];
        // Each byte from 0x80 up is the code point of the same value, two bytes in UTF-8: 0xE9
        // becomes C3 A9.
        const char pair[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        out.append(pair, 2);
        const size_t end = ASCIIRunEnd(p, n, i);
        out.append(bytes.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string UTF8FromMacRoman(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    const uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        AppendUTF8(out, p[i] < 0x80 ? char32_t{p[i]} : char32_t{kMacRomanHigh[p[i] - 0x80]});
    return out;
}

std::string ToHex(ByteView bytes, HexCase letters) {
    std::string out(2 * bytes.size(), '\0');
    const uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = HexDigit(p[i] >> 4, letters);
        out[2 * i + 1] = HexDigit(p[i], letters);
    }
    return out;
}

std::optional<std::string> FromHex(std::string_view text) {
    // Odd length or any non-hex digit gives none; 4a and 4A both give the byte 0x4A.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out(text.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = HexDigitValue(static_cast<uint8_t>(text[2 * i]));
        const int low = HexDigitValue(static_cast<uint8_t>(text[2 * i + 1]));
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<char>(high << 4 | low);
    }
    return out;
}

std::string PercentEncodePath(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto c = static_cast<uint8_t>(ch);
        if (kURLPathByte[c]) {
            out.push_back(ch);
        } else {
            const char escape[3] = {'%', HexDigit(c >> 4, HexCase::Upper), HexDigit(c, HexCase::Upper)};
            out.append(escape, 3);
        }
    }
    return out;
}

std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A percent without two hex digits after it is copied as it stands, so 100% and %zz
        // survive unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int high = HexDigitValue(static_cast<uint8_t>(s[i + 1]));
            const int low = HexDigitValue(static_cast<uint8_t>(s[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high << 4 | low));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<size_t> FindIgnoringCase(ByteView hay, std::string_view needle, size_t from) {
    const size_t n = needle.size();
    // A start past the end, or a needle longer than what is left, gives none; an empty needle
    // matches at from.
    if (from > hay.size() || n > hay.size() - from) return std::nullopt;
    if (n == 0) return from;
    // Scan for one needle byte, in both cases when it is a letter, and
    // compare the whole needle only where it stands.
    const size_t anchor = CaseAnchor(needle);
    const uint8_t lower = ToLowerASCII(static_cast<uint8_t>(needle[anchor]));
    const uint8_t upper = ToUpperASCII(lower);
    const uint8_t* base = hay.data();
    const size_t last = hay.size() - n;  // the last start of a whole match
    for (size_t start = from; start <= last;) {
        const uint8_t* p = base + start + anchor;
        // Anchor bytes are searched only where a whole match still fits, from start + anchor
        // through last + anchor.
        const size_t span = last - start + 1;
        // A byte with no case needs a single memchr; a letter needs both cases.
        const auto* hit = lower == upper ? static_cast<const uint8_t*>(std::memchr(p, lower, span))
                                         : FindEitherByte(p, span, lower, upper);
        if (!hit) return std::nullopt;
        const size_t at = static_cast<size_t>(hit - base) - anchor;
        if (EqualIgnoringCase(base + at, needle)) return at;
        // A false hit resumes one past its start, so overlapping candidates are still tried.
        start = at + 1;
    }
    return std::nullopt;
}

// Only these four characters are escaped; every other byte, the apostrophe included, passes
// through.
std::string EscapeHTML(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace siltra
