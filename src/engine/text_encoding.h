// Text encodings of untrusted bytes, one rule each: UTF-16, ISO Latin 1 and
// Mac OS Roman read as UTF-8; UTF-8 checked, decoded and cut; hexadecimal
// and percent escapes; ASCII searches that ignore letter case. Everything
// works on views of the input and allocates only its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/byte_view.h"

namespace siltra {

// ---------------------------------------------------------------- UTF-8

// Appends the UTF-8 form of `cp`; a surrogate or a value past U+10FFFF
// (which no UTF-8 text may hold) becomes U+FFFD.
void AppendUTF8(std::string& out, char32_t cp);

// One well-formed UTF-8 sequence: its code point and byte count.
struct UTF8Char {
    char32_t value;
    size_t length;
};

// The well-formed sequence at `at`, or none. Well-formed means the shortest
// form of a code point up to U+10FFFF that is not a surrogate, so C0, C1 and
// F5..FF never start one.
std::optional<UTF8Char> UTF8CharAt(std::string_view s, size_t at);

// The code point at `at`, advancing `at` past it. An ill-formed sequence
// gives U+FFFD and advances past its longest start that could still have
// been well-formed, at least one byte (Unicode's "maximal subpart" rule), so
// no byte is read twice and no good character is eaten. At the end: U+FFFD,
// `at` unchanged.
char32_t NextCodePoint(std::string_view s, size_t& at);

// Whether every byte belongs to a well-formed sequence (see UTF8CharAt).
bool IsValidUTF8(std::string_view s);
inline bool IsValidUTF8(ByteView v) { return IsValidUTF8(v.asString()); }

// The longest prefix of at most `maxBytes` bytes that does not end inside a
// sequence: a cut is moved back over continuation bytes.
std::string_view TruncateUTF8(std::string_view s, size_t maxBytes);

// ------------------------------------------------- other encodings to UTF-8

enum class ByteOrder { LittleEndian, BigEndian };

// The UTF-16 form of `cp`: one unit, or a surrogate pair past U+FFFF (a
// surrogate or a value past U+10FFFF gives U+FFFD). Returns the unit count.
size_t UTF16Units(char32_t cp, char16_t (&units)[2]);

// The byte order a UTF-16 byte-order mark at the start of `data` names
// (FF FE little-endian, FE FF big-endian); none without a mark.
std::optional<ByteOrder> UTF16ByteOrderMark(ByteView data);

// The whole 16-bit units of `data` before its first zero unit (all of them
// when there is none); a trailing odd byte is left out.
ByteView UTF16UpToNul(ByteView data);

// UTF-16 as UTF-8: surrogate pairs joined, unpaired surrogates made U+FFFD,
// a trailing odd byte dropped. Every other unit is kept, NUL and a
// byte-order mark (U+FEFF) included: finding a mark is the caller's choice.
std::string UTF8FromUTF16(ByteView data, ByteOrder order);

// ISO Latin 1: every byte is the code point of the same number.
std::string UTF8FromLatin1(std::string_view bytes);
inline std::string UTF8FromLatin1(ByteView bytes) { return UTF8FromLatin1(bytes.asString()); }

// Mac OS Roman: ASCII below 0x80, the classic Macintosh repertoire above
// (0xDB is the euro sign, 0xF0 the Apple logo in the private use area).
std::string UTF8FromMacRoman(ByteView bytes);

// ---------------------------------------------------------- hexadecimal

// 0..15 for a hexadecimal digit of either letter case, -1 for any other byte.
constexpr int HexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class HexCase { Lower, Upper };

// The digit for the low four bits of `nibble`.
constexpr char HexDigit(unsigned nibble, HexCase letters = HexCase::Lower) {
    return (letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF")[nibble & 0xF];
}

// Two digits a byte, most significant first.
std::string ToHex(ByteView bytes, HexCase letters = HexCase::Lower);

// The bytes `text` spells as pairs of digits of either case; none for an odd
// number of digits or any other byte (blanks included). Dumps with blanks
// and separators are read by HexDecode instead.
std::optional<std::string> FromHex(std::string_view text);

// -------------------------------------------------------------- percent

// Every byte outside the characters a URL path allows as they are (ASCII
// letters and digits, "-._~!$&'()*+,;=:@/") written as "%XX", upper case.
std::string PercentEncodePath(std::string_view s);

// Each "%" followed by two hexadecimal digits becomes the byte they spell;
// any other "%" (a bad digit, or too near the end) stays as written.
std::string PercentDecode(std::string_view s);

// Text for an HTML attribute or element: quotes, ampersands and angle
// brackets as entities.
std::string EscapeHTML(std::string_view s);

// --------------------------------------------------- ASCII letter case

constexpr uint8_t ToLowerASCII(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c | 0x20) : c; }

// The first offset at or after `from` where `needle` occurs whole, ASCII
// letters matching either case (other bytes match only themselves). An
// empty needle is found at `from` (when `from` is inside or at the end).
std::optional<size_t> FindIgnoringCase(ByteView hay, std::string_view needle, size_t from = 0);
inline std::optional<size_t> FindIgnoringCase(std::string_view hay, std::string_view needle, size_t from = 0) {
    return FindIgnoringCase(ByteView(reinterpret_cast<const uint8_t*>(hay.data()), hay.size()), needle, from);
}
inline bool ContainsIgnoringCase(ByteView hay, std::string_view needle) {
    return FindIgnoringCase(hay, needle).has_value();
}
inline bool ContainsIgnoringCase(std::string_view hay, std::string_view needle) {
    return FindIgnoringCase(hay, needle).has_value();
}

}  // namespace siltra
