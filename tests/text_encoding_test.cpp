// The text-encoding module: one table of boundary cases for every function,
// then exhaustive and randomised cross-checks against simple references.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "engine/byte_view.h"
#include "engine/text_encoding.h"

namespace siltra {
namespace {

using namespace std::string_literals;

// The view points into the caller's characters, so the string must outlive it.
ByteView View(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// A code point as the four big-endian bytes the AppendUTF8 rows take.
std::string CP(uint32_t cp) {
    // The four bytes most significant first: CP(0x1F600) gives 00 01 F6 00, which Append and Units
    // put back together.
    return {char(cp >> 24), char(cp >> 16), char(cp >> 8), char(cp)};
}

using Op = std::function<std::optional<std::string>(std::string_view)>;

// Each adapter below turns one function into a string-to-optional-string map, so one table of
// cases can cover functions with different signatures.
Op UTF16(ByteOrder order) {
    return [order](std::string_view in) { return UTF8FromUTF16(View(in), order); };
}
Op UTF16UpToNulLE() {
    // The input is first cut at its first zero UTF-16 unit and then decoded as little-endian.
    return [](std::string_view in) { return UTF8FromUTF16(UTF16UpToNul(View(in)), ByteOrder::LittleEndian); };
}
Op Mark() {
    return [](std::string_view in) -> std::optional<std::string> {
        const auto order = UTF16ByteOrderMark(View(in));
        if (!order) return std::nullopt;
        // The byte order is printed as "LE" or "BE". No mark gives none.
        return *order == ByteOrder::LittleEndian ? "LE" : "BE";
    };
}
Op Valid() {
    return [](std::string_view in) -> std::optional<std::string> {
        if (!IsValidUTF8(in)) return std::nullopt;
        return "valid";
    };
}
// Every step of NextCodePoint as "U+XXXX/length", space-separated.
Op Steps() {
    return [](std::string_view in) -> std::optional<std::string> {
        std::string out;
        // NextCodePoint advances `i` past what it consumed, so i - from is the step's length. "A"
        // then C3 A9 gives "U+0041/1 U+00E9/2". The loop ends because each step advances at least
        // one byte.
        for (size_t i = 0; i < in.size();) {
            const size_t from = i;
            const char32_t c = NextCodePoint(in, i);
            char step[32];
            std::snprintf(step, sizeof step, "%sU+%04X/%zu", out.empty() ? "" : " ", unsigned(c), i - from);
            out += step;
        }
        return out;
    };
}
Op CharAt(size_t at) {
    return [at](std::string_view in) -> std::optional<std::string> {
        // UTF8CharAt gives a value and length only for a well-formed character starting at `at`.
        // The table expects none at a continuation byte, at the end, or past it.
        const auto c = UTF8CharAt(in, at);
        if (!c) return std::nullopt;
        char text[32];
        std::snprintf(text, sizeof text, "U+%04X/%zu", unsigned(c->value), c->length);
        return text;
    };
}
Op Append() {
    return [](std::string_view in) {
        std::string out;
        // Reads exactly four bytes, so every Append row's input comes from CP.
        AppendUTF8(out, char32_t(uint8_t(in[0]) << 24 | uint8_t(in[1]) << 16 | uint8_t(in[2]) << 8 | uint8_t(in[3])));
        return out;
    };
}
// The UTF-16 units of the code point, as "XXXX" or "XXXX XXXX".
Op Units() {
    return [](std::string_view in) {
        char16_t units[2];
        // UTF16Units returns how many units it filled, 1 or 2, and the format prints that many.
        const size_t n = UTF16Units(char32_t(uint8_t(in[0]) << 24 | uint8_t(in[1]) << 16 | uint8_t(in[2]) << 8 |
                                             uint8_t(in[3])),
                                    units);
        char text[16];
        std::snprintf(text, sizeof text, n == 1 ? "%04X" : "%04X %04X", unsigned(units[0]), unsigned(units[1]));
        return std::string(text);
    };
}
Op Cut(size_t n) {
    // TruncateUTF8 returns a prefix of at most n bytes that ends on a character boundary.
    return [n](std::string_view in) { return std::string(TruncateUTF8(in, n)); };
}
Op Latin1() {
    return [](std::string_view in) { return UTF8FromLatin1(in); };
}
Op MacRoman() {
    return [](std::string_view in) { return UTF8FromMacRoman(View(in)); };
}
Op DigitValue() {
    return [](std::string_view in) -> std::optional<std::string> {
        // Only the first byte is looked at. A negative value means it is not a hexadecimal digit.
        const int v = HexDigitValue(uint8_t(in[0]));
        if (v < 0) return std::nullopt;
        return std::to_string(v);
    };
}
// Hex letters are lower or upper case as asked; digits are the same either way.
Op Hex(HexCase letters) {
    return [letters](std::string_view in) { return ToHex(View(in), letters); };
}
Op Unhex() {
    return [](std::string_view in) { return FromHex(in); };
}
Op PercentEncode() {
    return [](std::string_view in) { return PercentEncodePath(in); };
}
Op PercentUnescape() {
    return [](std::string_view in) { return PercentDecode(in); };
}
Op FindCI(std::string needle, size_t from = 0) {
    return [needle, from](std::string_view in) -> std::optional<std::string> {
        // `from` is where the search starts. The result is an absolute offset in the text, not one
        // relative to `from`.
        const auto at = FindIgnoringCase(View(in), needle, from);
        if (!at) return std::nullopt;
        return std::to_string(*at);
    };
}
Op Last(std::string needle) {
    return [needle](std::string_view in) -> std::optional<std::string> {
        // findLast gives the start of the last occurrence in the view.
        const auto at = View(in).findLast(needle);
        if (!at) return std::nullopt;
        return std::to_string(*at);
    };
}

struct Case {
    const char* what;
    Op op;
    std::string in;
    // A failing function has none as its expected output, and so does a predicate that is false.
    std::optional<std::string> out;  // none: the function gives none, or false
};

TEST(TextEncoding, BoundaryCases) {
    const std::optional<std::string> none;
    // Lone or misordered surrogates each become U+FFFD, and an odd last byte is dropped. In
    // decoding, F0 9F 98 then A is a valid start of three bytes, so it costs one U+FFFD of length
    // 3. In E0 80 80, by contrast, 80 cannot follow E0, so each byte gives its own U+FFFD. Note
    // that an empty needle finds at 0 with FindCI but nothing with findLast, and that FindCI
    // accepts `from` equal to the length but not past it.
    const Case cases[] = {
        // UTF-16 to UTF-8.
        {"UTF-16 empty", UTF16(ByteOrder::LittleEndian), "", ""},
        {"UTF-16 one odd byte", UTF16(ByteOrder::LittleEndian), "A", ""},
        {"UTF-16 odd length drops the last byte", UTF16(ByteOrder::LittleEndian), "A\0B"s, "A"},
        {"UTF-16BE", UTF16(ByteOrder::BigEndian), "\0A\0B"s, "AB"},
        {"UTF-16 NUL is kept", UTF16(ByteOrder::LittleEndian), "A\0\0\0B\0"s, "A\0B"s},
        {"UTF-16 mark is not dropped", UTF16(ByteOrder::LittleEndian), "\xFF\xFE" "A\0"s, "\xEF\xBB\xBF" "A"},
        {"UTF-16 U+0080", UTF16(ByteOrder::LittleEndian), "\x80\0"s, "\xC2\x80"},
        {"UTF-16 U+07FF", UTF16(ByteOrder::BigEndian), "\x07\xFF", "\xDF\xBF"},
        {"UTF-16 U+0800", UTF16(ByteOrder::BigEndian), "\x08\0"s, "\xE0\xA0\x80"},
        {"UTF-16 U+FFFF", UTF16(ByteOrder::LittleEndian), "\xFF\xFF", "\xEF\xBF\xBF"},
        {"UTF-16 pair at the end", UTF16(ByteOrder::LittleEndian), "A\0\x3D\xD8\x00\xDE"s, "A\xF0\x9F\x98\x80"},
        {"UTF-16BE pair at the end", UTF16(ByteOrder::BigEndian), "\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
        {"UTF-16 lowest pair", UTF16(ByteOrder::BigEndian), "\xD8\x00\xDC\x00"s, "\xF0\x90\x80\x80"},
        {"UTF-16 highest pair", UTF16(ByteOrder::BigEndian), "\xDB\xFF\xDF\xFF", "\xF4\x8F\xBF\xBF"},
        {"UTF-16 high surrogate last", UTF16(ByteOrder::LittleEndian), "A\0\x3D\xD8"s, "A\xEF\xBF\xBD"},
        {"UTF-16 high surrogate, then half a unit", UTF16(ByteOrder::LittleEndian), "\x3D\xD8\x00"s, "\xEF\xBF\xBD"},
        {"UTF-16 high surrogate before a letter", UTF16(ByteOrder::LittleEndian), "\x3D\xD8" "A\0"s, "\xEF\xBF\xBD" "A"},
        {"UTF-16 lone low surrogate", UTF16(ByteOrder::LittleEndian), "\x00\xDC" "A\0"s, "\xEF\xBF\xBD" "A"},
        {"UTF-16 two highs, then a low", UTF16(ByteOrder::LittleEndian), "\x3D\xD8\x3D\xD8\x00\xDE"s,
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"UTF-16 low before high", UTF16(ByteOrder::LittleEndian), "\x00\xDE\x3D\xD8"s, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF-16 up to the zero unit", UTF16UpToNulLE(), "A\0\0\0B\0"s, "A"},
        {"UTF-16 zero unit first", UTF16UpToNulLE(), "\0\0A\0"s, ""},
        {"UTF-16 zero bytes across two units", UTF16UpToNulLE(), "A\0\0B"s, "A\xE4\x88\x80"},
        {"UTF-16 no zero unit, odd byte", UTF16UpToNulLE(), "A\0B"s, "A"},
        {"mark little-endian", Mark(), "\xFF\xFE" "A\0"s, "LE"},
        {"mark big-endian", Mark(), "\xFE\xFF", "BE"},
        {"mark cut short", Mark(), "\xFF", none},
        {"mark absent", Mark(), "A\0"s, none},
        {"mark empty", Mark(), "", none},
        {"mark UTF-8", Mark(), "\xEF\xBB\xBF", none},

        // UTF-8 validation: one strictness.
        {"valid empty", Valid(), "", "valid"},
        {"valid long ASCII", Valid(), "0123456789abcdefghij", "valid"},
        {"valid smallest two-byte", Valid(), "\xC2\x80", "valid"},
        {"valid largest two-byte", Valid(), "\xDF\xBF", "valid"},
        {"overlong two-byte C0", Valid(), "\xC0\x80", none},
        {"overlong two-byte C1", Valid(), "\xC1\xBF", none},
        {"overlong three-byte", Valid(), "\xE0\x80\x80", none},
        {"overlong three-byte, highest", Valid(), "\xE0\x9F\xBF", none},
        {"valid smallest three-byte", Valid(), "\xE0\xA0\x80", "valid"},
        {"valid U+D7FF", Valid(), "\xED\x9F\xBF", "valid"},
        {"surrogate U+D800", Valid(), "\xED\xA0\x80", none},
        {"surrogate U+DFFF", Valid(), "\xED\xBF\xBF", none},
        {"valid U+FFFF", Valid(), "\xEF\xBF\xBF", "valid"},
        {"overlong four-byte", Valid(), "\xF0\x80\x80\x80", none},
        {"overlong four-byte, highest", Valid(), "\xF0\x8F\xBF\xBF", none},
        {"valid smallest four-byte", Valid(), "\xF0\x90\x80\x80", "valid"},
        {"valid U+10FFFF", Valid(), "\xF4\x8F\xBF\xBF", "valid"},
        {"past U+10FFFF", Valid(), "\xF4\x90\x80\x80", none},
        {"F5 lead", Valid(), "\xF5\x80\x80\x80", none},
        {"F8 five-byte form", Valid(), "\xF8\x88\x80\x80\x80", none},
        {"FE", Valid(), "\xFE", none},
        {"FF", Valid(), "\xFF", none},
        {"lone continuation", Valid(), "\x80", none},
        {"two-byte cut at the end", Valid(), "abc\xC3", none},
        {"three-byte cut at the end", Valid(), "\xE2\x82", none},
        {"four-byte cut at the end", Valid(), "\xF0\x9F\x98", none},
        {"bad byte after eight ASCII", Valid(), "abcdefgh\xC0\x80", none},
        {"valid after eight ASCII", Valid(), "abcdefgh\xC3\xA9", "valid"},
        {"NUL is valid", Valid(), "a\0b"s, "valid"},

        // Decoding: a bad sequence costs its longest possible start.
        {"steps ASCII and two-byte", Steps(), "A\xC3\xA9", "U+0041/1 U+00E9/2"},
        {"steps euro", Steps(), "\xE2\x82\xAC", "U+20AC/3"},
        {"steps overlong three-byte", Steps(), "\xE0\x80\x80", "U+FFFD/1 U+FFFD/1 U+FFFD/1"},
        {"steps surrogate", Steps(), "\xED\xA0\x80", "U+FFFD/1 U+FFFD/1 U+FFFD/1"},
        {"steps four-byte cut before a letter", Steps(), "\xF0\x9F\x98" "A", "U+FFFD/3 U+0041/1"},
        {"steps four-byte cut at the end", Steps(), "\xF0\x9F\x98", "U+FFFD/3"},
        {"steps past U+10FFFF", Steps(), "\xF4\x90", "U+FFFD/1 U+FFFD/1"},
        {"steps bad second byte", Steps(), "\xE2\x28\xA1", "U+FFFD/1 U+0028/1 U+FFFD/1"},
        {"steps C0", Steps(), "\xC0\xAF", "U+FFFD/1 U+FFFD/1"},
        {"steps U+10FFFF", Steps(), "\xF4\x8F\xBF\xBF", "U+10FFFF/4"},
        {"char at a later offset", CharAt(1), "a\xC3\xA9", "U+00E9/2"},
        {"char at a continuation byte", CharAt(2), "a\xC3\xA9", none},
        {"char at the end", CharAt(3), "a\xC3\xA9", none},
        {"char past the end", CharAt(SIZE_MAX), "a", none},

        // Code points to UTF-8.
        {"append NUL", Append(), CP(0), "\0"s},
        {"append U+007F", Append(), CP(0x7F), "\x7F"},
        {"append U+0080", Append(), CP(0x80), "\xC2\x80"},
        {"append U+07FF", Append(), CP(0x7FF), "\xDF\xBF"},
        {"append U+0800", Append(), CP(0x800), "\xE0\xA0\x80"},
        {"append U+FFFF", Append(), CP(0xFFFF), "\xEF\xBF\xBF"},
        {"append U+10000", Append(), CP(0x10000), "\xF0\x90\x80\x80"},
        {"append U+10FFFF", Append(), CP(0x10FFFF), "\xF4\x8F\xBF\xBF"},
        {"append past U+10FFFF", Append(), CP(0x110000), "\xEF\xBF\xBD"},
        {"append the largest value", Append(), CP(0xFFFFFFFF), "\xEF\xBF\xBD"},
        {"append a high surrogate", Append(), CP(0xD800), "\xEF\xBF\xBD"},
        {"append a low surrogate", Append(), CP(0xDFFF), "\xEF\xBF\xBD"},

        // Code points to UTF-16 units.
        {"units NUL", Units(), CP(0), "0000"},
        {"units U+FFFF", Units(), CP(0xFFFF), "FFFF"},
        {"units U+10000", Units(), CP(0x10000), "D800 DC00"},
        {"units U+1F600", Units(), CP(0x1F600), "D83D DE00"},
        {"units U+10FFFF", Units(), CP(0x10FFFF), "DBFF DFFF"},
        {"units past U+10FFFF", Units(), CP(0x110000), "FFFD"},
        {"units of a surrogate", Units(), CP(0xDC00), "FFFD"},

        // Cuts at a character boundary, at most n bytes.
        {"cut empty", Cut(0), "", ""},
        {"cut to nothing", Cut(0), "abc", ""},
        {"cut longer than the text", Cut(5), "abc", "abc"},
        {"cut at the length", Cut(3), "abc", "abc"},
        {"cut inside a two-byte", Cut(2), "a\xC3\xA9", "a"},
        {"cut after a two-byte", Cut(3), "a\xC3\xA9" "b", "a\xC3\xA9"},
        {"cut after the lead of a three-byte", Cut(2), "a\xE2\x82\xAC", "a"},
        {"cut inside a three-byte", Cut(3), "a\xE2\x82\xAC", "a"},
        {"cut after a three-byte", Cut(4), "a\xE2\x82\xAC" "b", "a\xE2\x82\xAC"},
        {"cut inside a four-byte, 1", Cut(1), "\xF0\x9F\x98\x80", ""},
        {"cut inside a four-byte, 3", Cut(3), "\xF0\x9F\x98\x80" "b", ""},
        {"cut after a four-byte", Cut(4), "\xF0\x9F\x98\x80" "b", "\xF0\x9F\x98\x80"},
        {"cut only continuation bytes", Cut(2), "\x80\x80\x80", ""},

        // ISO Latin 1 and Mac OS Roman.
        {"Latin-1 empty", Latin1(), "", ""},
        {"Latin-1 ASCII", Latin1(), "plain text, over eight bytes", "plain text, over eight bytes"},
        {"Latin-1 NUL", Latin1(), "\0"s, "\0"s},
        {"Latin-1 0x80", Latin1(), "\x80", "\xC2\x80"},
        {"Latin-1 0xE9", Latin1(), "caf\xE9", "caf\xC3\xA9"},
        {"Latin-1 0xFF", Latin1(), "\xFF", "\xC3\xBF"},
        {"Latin-1 runs between high bytes", Latin1(), "\xE9" "0123456789\xE9" "x", "\xC3\xA9" "0123456789\xC3\xA9" "x"},
        {"Mac Roman empty", MacRoman(), "", ""},
        {"Mac Roman ASCII and DEL", MacRoman(), "A\x7F", "A\x7F"},
        {"Mac Roman 0x80", MacRoman(), "\x80", "\xC3\x84"},
        {"Mac Roman euro", MacRoman(), "\xDB", "\xE2\x82\xAC"},
        {"Mac Roman no-break space", MacRoman(), "\xCA", "\xC2\xA0"},
        {"Mac Roman Apple logo", MacRoman(), "\xF0", "\xEF\xA3\xBF"},
        {"Mac Roman increment", MacRoman(), "\xC6", "\xE2\x88\x86"},
        {"Mac Roman 0xFF", MacRoman(), "\xFF", "\xCB\x87"},

        // Hexadecimal.
        {"digit 0", DigitValue(), "0", "0"},
        {"digit 9", DigitValue(), "9", "9"},
        {"digit a", DigitValue(), "a", "10"},
        {"digit F", DigitValue(), "F", "15"},
        {"digit f", DigitValue(), "f", "15"},
        {"digit g", DigitValue(), "g", none},
        {"digit G", DigitValue(), "G", none},
        {"digit / (before 0)", DigitValue(), "/", none},
        {"digit : (after 9)", DigitValue(), ":", none},
        {"digit @ (before A)", DigitValue(), "@", none},
        {"digit ` (before a)", DigitValue(), "`", none},
        {"digit NUL", DigitValue(), "\0"s, none},
        {"digit 0xB0 ('0' with the high bit)", DigitValue(), "\xB0", none},
        {"to hex empty", Hex(HexCase::Lower), "", ""},
        {"to hex lower", Hex(HexCase::Lower), "\x00\xFF\x1A"s, "00ff1a"},
        {"to hex upper", Hex(HexCase::Upper), "\x00\xFF\x1A"s, "00FF1A"},
        {"from hex empty", Unhex(), "", ""},
        {"from hex either case", Unhex(), "00fF1a", "\x00\xFF\x1A"s},
        {"from hex odd digits", Unhex(), "abc", none},
        {"from hex one digit", Unhex(), "0", none},
        {"from hex bad digit", Unhex(), "0g", none},
        {"from hex blank", Unhex(), "00 11", none},
        {"from hex prefix", Unhex(), "0x00", none},

        // Percent escapes.
        {"percent-encode empty", PercentEncode(), "", ""},
        {"percent-encode kept set", PercentEncode(), "az-AZ_09.~!$&'()*+,;=:@/", "az-AZ_09.~!$&'()*+,;=:@/"},
        {"percent-encode blank and percent", PercentEncode(), "a b%", "a%20b%25"},
        {"percent-encode query characters", PercentEncode(), "?#", "%3F%23"},
        {"percent-encode NUL, DEL and UTF-8", PercentEncode(), "\0\x7F\xC3\xBC"s, "%00%7F%C3%BC"},
        {"percent-decode empty", PercentUnescape(), "", ""},
        {"percent-decode", PercentUnescape(), "a%20b%2f%2F", "a b//"},
        {"percent-decode at the very end", PercentUnescape(), "x%41", "xA"},
        {"percent-decode NUL and high bytes", PercentUnescape(), "%00%C3%BC", "\0\xC3\xBC"s},
        {"percent alone", PercentUnescape(), "%", "%"},
        {"percent at the end", PercentUnescape(), "100%", "100%"},
        {"percent with one digit at the end", PercentUnescape(), "x%4", "x%4"},
        {"percent with a bad digit", PercentUnescape(), "%4g%g4", "%4g%g4"},
        {"percent before an escape", PercentUnescape(), "%%41", "%A"},

        // ASCII case-insensitive search.
        {"find in either case", FindCI("<svg"), "xx<sVg>", "2"},
        {"find an upper-case needle", FindCI("<!DOCTYPE HTML"), "<!doctype html>", "0"},
        {"find at the very end", FindCI("ab"), "xyzAB", "3"},
        {"find cut by the end", FindCI("doctype"), "<!DOCTYP", none},
        {"find longer than the text", FindCI("abcd"), "abc", none},
        {"find after a false start", FindCI("AAB"), "aaab", "1"},
        {"find from a later offset", FindCI("a", 1), "aXa", "2"},
        {"find from the end", FindCI("a", 3), "aXa", none},
        {"find from past the end", FindCI("a", 4), "aXa", none},
        {"find empty needle", FindCI(""), "abc", "0"},
        {"find empty needle at the end", FindCI("", 3), "abc", "3"},
        {"find empty needle past the end", FindCI("", 4), "abc", none},
        {"find empty needle in empty text", FindCI(""), "", "0"},
        {"find in empty text", FindCI("a"), "", none},
        {"find: punctuation is not a letter", FindCI("@["), "`{", none},
        {"find: high bytes match only themselves", FindCI("\xE9"), "\xC9", none},
        {"find: digits and separators exact", FindCI("windows-1251"), "WINDOWS_1251 Windows-1251", "13"},
        {"find: NUL in the needle", FindCI("a\0B"s), "xA\0b"s, "1"},

        // The last occurrence in a view.
        {"last of two", Last("abc"), "abcabc", "3"},
        {"last overlapping", Last("aa"), "aaaa", "2"},
        {"last at the start", Last("ab"), "ab", "0"},
        {"last anchored in the middle", Last("a-b"), "a-ba-bxa-", "3"},
        {"last keyword", Last("trailer"), "xtrailer\ntrailex", "1"},
        {"last longer than the text", Last("abcd"), "abc", none},
        {"last in empty text", Last("a"), "", none},
        {"last empty needle", Last(""), "abc", none},
        {"last absent", Last("q"), "abc", none},
    };
    // Each case's name goes with any failure, so the output shows which row failed.
    for (const Case& c : cases) EXPECT_EQ(c.op(c.in), c.out) << c.what;
}

// Every code point out and back in: the encoder, the decoder and the
// validator agree, and each length is the shortest form's.
TEST(TextEncoding, EveryCodePointRoundTrips) {
    // All the encodings are joined and validated once at the end, so sequences that are valid
    // alone must also be valid side by side.
    std::string all;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are skipped because they are no characters: AppendUTF8 writes U+FFFD for
        // them, as the boundary table shows.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string one;
        AppendUTF8(one, char32_t(cp));
        // The shortest form's length: 0x7F takes 1 byte, 0x7FF takes 2, 0x800 takes 3 and 0x10000
        // takes 4.
        const size_t expected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        ASSERT_EQ(one.size(), expected) << std::hex << cp;
        size_t at = 0;
        // Decoding must give the code point back and advance by exactly the encoded length.
        ASSERT_EQ(uint32_t(NextCodePoint(one, at)), cp) << std::hex << cp;
        ASSERT_EQ(at, expected);
        all += one;
    }
    EXPECT_TRUE(IsValidUTF8(all));
}

// Every two-byte string against the table of well-formed sequences, read
// the slow way: decode the bits, then reject short forms and stray bytes.
TEST(TextEncoding, TwoByteStringsFollowTheUnicodeTable) {
    // All 65,536 pairs of bytes are checked against the rule written out here.
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const std::string s = {char(a), char(b)};
            const bool asciiPair = a < 0x80 && b < 0x80;
            // A lead byte of the form 110xxxxx and a continuation of the form 10xxxxxx must also
            // decode to at least 0x80. C1 BF decodes to (0x01 << 6) | 0x3F = 0x7F, which is too
            // small, so that pair is rejected as overlong.
            const bool twoByteChar = (a & 0xE0) == 0xC0 && (b & 0xC0) == 0x80 && (((a & 0x1F) << 6) | (b & 0x3F)) >= 0x80;
            ASSERT_EQ(IsValidUTF8(s), asciiPair || twoByteChar) << std::hex << a << " " << b;
        }
    }
}

// Random code points written as UTF-16 in both byte orders read back as the
// UTF-8 the encoder gives; random bytes as UTF-16 always give valid UTF-8.
TEST(TextEncoding, UTF16OfRandomCodePoints) {
    // A fixed seed makes every run check the same values.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string le, be, expected;
        for (int i = 0; i < 50; ++i) {
            char32_t cp = random() % 0x110000;
            if (round % 2) cp %= 0x100;  // mostly single-byte text, as files hold
            // Surrogate values are skipped, so each round may hold fewer than 50 code points.
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            AppendUTF8(expected, cp);
            // Each unit is written low byte first to one string and high byte first to the other.
            auto unit = [&](uint32_t u) {
                le += {char(u), char(u >> 8)};
                be += {char(u >> 8), char(u)};
            };
            char16_t units[2];
            const size_t n = UTF16Units(cp, units);
            if (cp >= 0x10000) {
                // For 0x1F600, 0x1F600 - 0x10000 = 0xF600. Its top ten bits, 0x3D, give the high
                // unit D83D, and its low ten bits, 0x200, give the low unit DE00.
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
                ASSERT_EQ(n, 2u);
                ASSERT_EQ(uint32_t(units[1]), 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unit(cp);
                ASSERT_EQ(n, 1u);
            }
            ASSERT_EQ(uint32_t(units[0]), cp >= 0x10000 ? 0xD800 + ((cp - 0x10000) >> 10) : uint32_t(cp));
        }
        ASSERT_EQ(UTF8FromUTF16(View(le), ByteOrder::LittleEndian), expected);
        ASSERT_EQ(UTF8FromUTF16(View(be), ByteOrder::BigEndian), expected);
        // Between 1 and 64 random bytes, read in turn as UTF-16, Latin-1 and Mac OS Roman, and
        // last as UTF-8.
        std::string noise(1 + random() % 64, '\0');
        for (char& c : noise) c = char(random());
        // Any bytes read as UTF-16 give valid UTF-8, because unpaired surrogates become U+FFFD and
        // an odd last byte is dropped.
        EXPECT_TRUE(IsValidUTF8(UTF8FromUTF16(View(noise), ByteOrder::LittleEndian)));
        EXPECT_TRUE(IsValidUTF8(UTF8FromLatin1(noise)));
        EXPECT_TRUE(IsValidUTF8(UTF8FromMacRoman(View(noise))));
        // Decoding steps never overlap nor skip a byte; only well-formed
        // sequences come out as themselves.
        std::string redone;
        for (size_t at = 0; at < noise.size();) {
            const size_t from = at;
            // UTF8CharAt is asked before NextCodePoint moves `at`, so both look at the same
            // offset.
            const auto c = UTF8CharAt(noise, at);
            NextCodePoint(noise, at);
            // Every step must consume at least one byte, or this loop would never end.
            ASSERT_GT(at, from);
            if (c) {
                // Where a well-formed character starts, both functions must agree on its length.
                ASSERT_EQ(c->length, at - from);
                redone += noise.substr(from, at - from);
            }
        }
        // Joining only the well-formed steps rebuilds the noise exactly when the noise is valid
        // UTF-8; any bad step leaves bytes out.
        EXPECT_EQ(redone == noise, IsValidUTF8(noise));
    }
}

// The searches against naive ones over a small alphabet, where near misses
// are many.
TEST(TextEncoding, SearchesAgreeWithNaiveOnes) {
    // The alphabet holds ` and @, which sit just below a and A in ASCII, so a case folding that
    // changed more than A to Z would find false matches here.
    std::mt19937 random(11);
    const std::string alphabet = "aAbB-`@";
    // The reference folds only A to Z to lower case and leaves every other byte as it is.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; };
    for (int round = 0; round < 300; ++round) {
        std::string hay(random() % 80, ' '), needle(1 + random() % 4, ' ');
        for (char& c : hay) c = alphabet[random() % alphabet.size()];
        for (char& c : needle) c = alphabet[random() % alphabet.size()];
        // `from` runs one past the end of the text, so starting at the end and starting beyond it
        // are both checked.
        for (size_t from = 0; from <= hay.size() + 1; ++from) {
            std::optional<size_t> naive;
            // The naive scan tries each start in turn and stops at the first full match.
            for (size_t p = from; !naive && p + needle.size() <= hay.size(); ++p) {
                size_t k = 0;
                while (k < needle.size() && lower(hay[p + k]) == lower(needle[k])) ++k;
                if (k == needle.size()) naive = p;
            }
            ASSERT_EQ(FindIgnoringCase(View(hay), needle, from), naive) << hay << " / " << needle << " from " << from;
        }
        // The needle is never empty here, so rfind's result matches findLast, which gives none for
        // an empty needle.
        const size_t last = hay.rfind(needle);
        EXPECT_EQ(View(hay).findLast(needle), last == std::string::npos ? std::nullopt : std::optional(last))
            << hay << " / " << needle;
    }
}

// The high half of Mac OS Roman as the platform's converter reads it, but
// for two bytes where it departs from Apple's own table: 0xC6 is the
// increment sign there (the converter gives Greek capital delta), and 0xF0,
// the Apple logo, is U+F8FF (the converter picks another private code).
TEST(TextEncoding, MacRomanAgreesWithIconv) {
    iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
    // Where iconv has no MACINTOSH converter, the test is skipped. Nothing was opened in that
    // case, so nothing needs closing.
    if (cd == iconv_t(-1)) GTEST_SKIP() << "no MACINTOSH converter";
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {char(b)};
        char out[8];
        char* i = in;
        char* o = out;
        size_t inLeft = 1, outLeft = sizeof out;
        // One byte is converted at a time, so the converter carries no state from one byte to the
        // next.
        const bool converted = iconv(cd, &i, &inLeft, &o, &outLeft) != size_t(-1);
        // The converter's output is what it wrote: the buffer less the room left.
        const std::string theirs(out, sizeof out - outLeft);
        const uint8_t byte = uint8_t(b);
        const std::string ours = UTF8FromMacRoman(ByteView(&byte, 1));
        // For every byte other than the two excepted, the converter must succeed and match our
        // output exactly. Those two are not compared.
        if (b != 0xC6 && b != 0xF0) {
            EXPECT_TRUE(converted) << std::hex << b;
            EXPECT_EQ(ours, theirs) << std::hex << b;
        }
    }
    iconv_close(cd);
}

}  // namespace
}  // namespace siltra
