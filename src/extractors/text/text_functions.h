// Text helpers shared by the mail, web and text readers: quoted-printable
// decoding, tag stripping, address joining, encoded-word names, spelling
// filtering and text-encoding names. Everything works on bytes in memory:
// no temporary files, no child processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/byte_view.h"

namespace siltra {

// Text-encoding numbers as stored in preferences and found-file records.
enum StringEncoding : uint32_t {
    kASCIIStringEncoding = 1,
    kNEXTSTEPStringEncoding = 2,
    kJapaneseEUCStringEncoding = 3,
    kUTF8StringEncoding = 4,
    kISOLatin1StringEncoding = 5,
    kSymbolStringEncoding = 6,
    kNonLossyASCIIStringEncoding = 7,
    kShiftJISStringEncoding = 8,
    kISOLatin2StringEncoding = 9,
    kUnicodeStringEncoding = 10,
    kWindowsCP1251StringEncoding = 11,
    kWindowsCP1252StringEncoding = 12,
    kWindowsCP1253StringEncoding = 13,
    kWindowsCP1254StringEncoding = 14,
    kWindowsCP1250StringEncoding = 15,
    kISO2022JPStringEncoding = 21,
    kMacOSRomanStringEncoding = 30,
};

// Quoted-printable decoding of a web-archive part: "=XX" becomes the byte,
// soft line breaks ("=" at a line end, CRLF or LF) vanish, anything else is
// kept as it stands. Bytes in, bytes out: the document keeps its own
// encoding, so no character can be lost. None only when `data` is empty.
std::optional<std::string> CleanupMHTML(ByteView data, std::string* errorText = nullptr);

// Points the picture references of the saved page at `pagePath` at pictures
// saved beside it (same folder, or the folder named after the page): a
// reference whose last path component names an existing file there becomes
// that file's name. The page is replaced atomically; a page that cannot be
// read or written is left untouched.
void LinkupHTMLWithLocalImages(const std::string& pagePath);

// The bytes with every tag ("<" up to the next ">") removed; an unclosed "<"
// and what follows it is kept.
std::string SimpleStripTags(ByteView data);

// The text without the words the en_US spelling dictionary rejects; the text
// unchanged when no dictionary is installed.
std::string SpellCheckFilter(std::string_view text);

// Every byte outside the characters allowed in an address path
// percent-encoded (upper-case hex digits).
std::string URLClean(std::string_view text);

// An encoded-word name ("=?iso-8859-1?..." or "=?utf-8?...") without its prefix.
std::string ISOClean(std::string_view name);

// Windows Cyrillic when the text mentions "windows-1251" in any letter case,
// else ISO Latin 1.
uint32_t GuessStringEncoding(ByteView data);

// `relative` made absolute against `base`.
std::string ConcatBaseAndURL(std::string_view base, std::string_view relative);

// Encoding names: "NS...StringEncoding" names through the table, other names
// as IANA character-set names; none gives UTF-8.
uint32_t StringEncodingFromEncodingName(std::string_view name);
uint32_t StringEncodingFromNSStringEncodingName(std::string_view name);
std::string StringEncodingNameFromStringEncoding(uint32_t encoding);
// The IANA name of an encoding number ("" when unknown).
std::string IANAEncodingNameForStringEncoding(uint32_t encoding);

// `utf8` converted to `encoding`, only when the conversion keeps every
// character; none otherwise (or when the encoding is unknown).
std::optional<std::string> EncodeLosslessly(std::string_view utf8, uint32_t encoding);
// `bytes` in `encoding` read as UTF-8; none when they are not valid in it.
std::optional<std::string> DecodeToUTF8(std::string_view bytes, uint32_t encoding);

// Text to save: in `encoding` when that keeps every character, else UTF-8.
// `charset` is the IANA name to record with the saved file ("user.charset").
struct EncodedText {
    std::string bytes;
    std::string charset;
};
EncodedText EncodeForSaving(std::string_view utf8, uint32_t encoding);

}  // namespace siltra
