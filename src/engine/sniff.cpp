/*
 * Works out a buffer's type from its leading bytes, and a file's type from its name, its
 * AppleDouble Finder info or its contents; it also answers small questions about extensions.
 * GuessExtension runs one ordered chain of byte tests where the first match wins, falling back on
 * the HTML, JavaScript, raw-sound, text and PDB heuristics. FileTypeAtPath tries the extension
 * first, then the Finder type code mapped through a table read once from the resource directory,
 * and sniffs only as a last resort. The resource directory must be set before the first type-code
 * lookup, because that table is never reloaded.
 */
#include "engine/sniff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>


#include "engine/plist.h"
#include "engine/apple_double.h"
#include "engine/buffer.h"
#include "engine/legal_text.h"
#include "engine/paths.h"
#include "engine/sound_samples.h"
#include "engine/text_encoding.h"

namespace siltra {
namespace {

// The bytes up to the first zero byte within the first n bytes.
ByteView ZeroTerminated(ByteView v, size_t n) {
    // Stops at the first zero byte, so a heuristic sees only the leading text of a binary header;
    // with no zero byte all n bytes are kept.
    ByteView head = v.first(n);
    if (auto z = head.findByte(0)) return head.first(*z);
    return head;
}

bool Contains(ByteView hay, std::string_view needle) { return hay.find(needle).has_value(); }

// Accepts 32 through 127 inclusive, so DEL counts as printable.
bool IsPrintable(uint8_t b) { return b >= 32 && b <= 127; }

bool IsInSet(std::string_view s, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// A function-local static shared by SetResourceDirectory and ResourceDirectory; it starts as the
// build-time SILTRA_RESOURCE_DIR value.
std::string& ResourceDirRef() {
    static std::string dir = SILTRA_RESOURCE_DIR;
    return dir;
}

}  // namespace

// Returns a lower-case extension without the dot, or an empty string when nothing matches or there
// are fewer than 10 bytes. The first hit returns, so a specific test must stay above any more
// general test that matches the same bytes.
std::string GuessExtension(ByteView d) {
    const size_t L = d.size();
    if (L < 10) return "";
    // Buffers under 129 bytes skip the HTML and raw-sound tests and, unless they are legal ASCII
    // text, stop before the tests that read up to offset 67.
    const bool isShort = L < 129;

    // First pass.
    if (d.matches(0, "%PDF")) return "pdf";
    if (d.matches(0, "BM")) return "bmp";
    if (d.matches(0, "CWS") || d.matches(0, "FWS")) return "swf";
    if (d.matches(0, "GIF")) return "gif";
    if (d.matches(0, {'I', 'I', '*', 0x00})) return "tif";
    if (d.matches(0, "ID3")) return "mp3";
    // A buffer that starts this way but is shorter than 769 bytes is not called tif; it falls
    // through to the later tests.
    if (d.matches(0, {'M', 'M', 0x00, '*'}) && L >= 769) return "tif";
    if (d.matches(0, "RIFF") && d.matches(8, "WAVE")) return "wav";
    if (d.matches(0, "RIFF") && d.matches(8, "WEBP")) return "webp";
    if (d.matches(0, "RIFF") && d.matches(8, "AVI")) return "avi";
    if (d.matches(0, "StuffIt")) return "sit";
    if (d.matches(0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
    if (d.matches(0, {0xFF, 0xFB})) return "mp3";
    if (d.matches(0, {0xFF, 0xD8, 0xFF})) return "jpg";
    if (d.matches(4, "appl")) return "icc";

    // Second pass.
    if (d.at(0) == 0x00 && (d.matches(12, "mntr") || d.matches(12, "prtr") || d.matches(12, "spac"))) return "icc";
    if (d.matches(0, {0x1F, 0x8B})) return "gz";
    if (d.matches(0, "%!PS-Adobe")) {
        // The EPS marker is looked for only in the first 32 bytes before any zero byte, and only
        // with at least 129 bytes; otherwise the file is plain ps.
        if (L >= 129 && Contains(ZeroTerminated(d, 32), "EPSF")) return "eps";
        return "ps";
    }
    if (d.matches(0, "8BPS")) return "psd";
    if (d.matches(0, {'P', 'K', 0x03, 0x04})) {
        // Without this name at offset 30, or with fewer than 51 bytes, any file with this
        // signature is zip.
        if (L >= 51 && d.matches(30, "[Content_Types].xml")) return "docx";
        return "zip";
    }
    if (d.matches(0, "d8:announce")) return "torrent";
    if (d.matches(0, {0xD0, 0xCF, 0x11, 0xE0})) {
        // The compound-file signature alone decides nothing: the subtype comes from fixed offsets
        // further in, and when none matches the chain goes on.
        if (L > 1764 && d.matches(1664, {'V', 0, 'i', 0, 's', 0, 'i', 0, 'o', 0})) return "vsd";
        if (L >= 533) {
            if (d.matches(512, {0xEC, 0xA5, 0xC1, 0x00})) return "doc";
            if (d.matches(512, {0xFD, 0xFF, 0xFF, 0xFF})) return "xls";
            if (d.matches(512, {0xA0, 0x46, 0x1D, 0xF0})) return "pps";
            if (d.matches(512, {0x00, 0x6E, 0x1E, 0xF0})) return "ppt";
        }
    }
    if (d.matches(0, {0xFE, '7', 0x00, '#'})) return "doc";
    if (d.matches(9, "record$")) return "safari-cache";
    if (d.matches(0, {0x00, 0x00, 0x01, 0xB3}) || d.matches(0, {0x00, 0x00, 0x01, 0xB4})) return "mpeg";
    if (d.matches(4, "mdat") || d.matches(4, "moov")) return "mov";
    // The specific ftyp brands must stay above the generic ftyp test below, which would otherwise
    // return mp4 for all of them.
    if (d.matches(4, "ftypqt  ")) return "mov";
    if (d.matches(4, "ftypM4A")) return "m4a";
    if (d.matches(4, "ftypavif")) return "avif";
    if (d.matches(0, "fLaC")) return "flac";
    if (d.matches(4, "JXL ")) return "jxl";
    if (d.matches(4, "ftypheic") || d.matches(4, "ftypmif1")) return "heic";
    if (d.matches(0, "caff")) return "caf";
    if (d.matches(4, "ftyp")) return "mp4";
    if (d.matches(0, {0x1A, 0x45, 0xDF, 0xA3}) && L >= 129 && Contains(d.first(64), "webm")) return "webm";
    // Without the marker in the first 128 bytes the file falls through to the ogg test further
    // down.
    if (d.matches(0, "OggS") && L >= 257 && Contains(d.first(128), "OpusHead")) return "opus";
    if (d.matches(0, {'7', 'z', 0xBC})) return "7z";
    if (d.matches(0, "BZh91AY&SY")) return "bz2";
    if (d.matches(0, "DBPF")) return "dat";
    if (d.matches(0, "FLV") && d.at(3) <= 11) return "flv";
    if (d.matches(0, "MZ")) {
        // Only a file with the text DOS mode in its first 256 bytes is exe; every other MZ file,
        // including one of 256 bytes or fewer, is dll.
        if (L > 256 && Contains(d.first(256), "DOS mode")) return "exe";
        return "dll";
    }
    if (L >= 129 && d.matches(128, "DICM")) return "dcm";
    if (d.matches(0, {0x00, 0x00, 0x00, 0x0C, 'j', 'P'})) return "jp2";
    if (d.matches(0, "BEGIN:VCARD")) return "vcf";
    if (d.matches(0, "BEGIN:VCALENDAR")) return "ics";
    if (d.matches(0, {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11})) return "wmv";
    if (d.matches(0, "FORM") && L > 12 && d.matches(8, "AIFF")) return "aiff";
    if (d.matches(0, ".snd")) return "au";

    const bool icoHeader = d.matches(0, {0x00, 0x00, 0x01, 0x00});
    if (icoHeader && d.at(6) == 0x20 && d.at(7) == 0x20 && L < 8000) return "ico";
    const bool ico16 = icoHeader && d.at(6) == 0x10 && d.at(7) == 0x10;
    if (ico16 && L < 8000) return "ico";
    // An ico16 header on a buffer of 8,000 bytes or more skips the installer, icns and rar tests
    // and goes straight on to cab.
    if (!(ico16 && L >= 8000)) {
        if (L >= 129 && d.at(2) == 0 && d.at(3) == 0 && d.at(6) == 0 && d.at(7) == 0 && (d.at(0) || d.at(1)) &&
            (d.at(4) || d.at(5)) && (d.at(13) == 0xE0 || d.at(13) == 0xE1) && (d.at(14) == 7 || d.at(14) == 8))
            return "installer-creator-dir";
        if (d.matches(0, "icns")) return "icns";
        if (d.matches(0, "Rar!")) return "rar";
    }
    if (d.matches(0, "MSCF")) return "cab";
    if (d.matches(0, "ITSF")) return "chm";
    if (d.matches(0, "ISc(")) return "cab";
    if (d.matches(0, "OTTO")) return "otf";
    if (d.matches(0, "OggS")) return "ogg";
    if (d.matches(0, "SQLite")) return "sqlite";
    if (d.matches(0, "bplist")) return "plist";
    if (d.matches(0, "caff")) return "caf";
    if (L > 265 && d.matches(257, "ustar")) return "tar";
    if (d.matches(0, {0x7F, 'E', 'L', 'F'})) return "elf";
    if (L > 2000 && d.matches(80, "CT")) return "sct";
    if (d.matches(0, "<svg")) return "svg";
    if (d.matches(0, "{\\rtf")) return "rtf";
    if (L > 2000 && d.matches(0, {0x80, 0xE8})) return "pxr";
    if (!isShort) {
        if (LooksLikeHTML(d)) return "html";
        // MeasureSamples returns nothing below 1,024 bytes, so a buffer of 513 to 1,023 bytes
        // never counts as sfil.
        if (L >= 513 && L <= 2'999'999 && LooksLikeSFIL(d)) return "sfil";
    }
    if (d.matches(0, "sprs")) return "sparseimage";
    if (d.matches(0, "BOMStore")) return "bom";
    if (d.matches(0, "<?xml")) {
        if (L > 164 && Contains(d.first(128), " plist ")) return "plist";
        // An svg over 2,000 bytes with a font element in its first 1,999 bytes becomes font.svg.
        if (L > 200 && (ContainsIgnoringCase(d.first(199), "<!DOCTYPE svg") || ContainsIgnoringCase(d.first(199), "<svg"))) {
            if (L > 2000 && ContainsIgnoringCase(d.first(1999), "<font id")) return "font.svg";
            return "svg";
        }
        return "xml";
    }
    // Text is tested before the short cutoff, so a short buffer of legal ASCII still gets txt, or
    // js when a keyword appears and it has more than 64 bytes.
    if (IsDataLegalASCII(d)) {
        if (L > 64 && LooksLikeJavaScript(d)) return "js";
        return "txt";
    }
    if (isShort) return "";
    if (d.matches(60, "appl") && d.at(31) == 0) return "prc";
    if (d.matches(64, "clpr") && d.at(31) == 0) return "pqa";
    if (d.at(31) == 0 && d.at(36) >= 0xA1 && d.at(40) >= 0xA1 && (d.at(44) == 0 || d.at(44) >= 0xA1) &&
        ReasonablePDBHeader(d))
        return "pdb";
    if (d.matches(0, "wOFF")) return "woff";
    if (d.matches(0, "wOF2")) return "woff2";
    return "";
}

std::string GuessExtensionAtPath(const std::string& path) {
    // An unreadable file gives an empty string.
    auto r = ReadWholeFile(path);
    return r.buffer ? GuessExtension(r.buffer->view()) : "";
}

// Only the last component counts: dir.v2/readme gives an empty string, archive.tar.gz gives gz,
// and .profile, whose only dot comes first, gives none.
std::string LowerExtension(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return ToLower(name.substr(dot + 1));
}

// A plausible extension wins even when the contents disagree, and a Finder type of zero is
// ignored. An unmapped type code comes back quoted, such as 'TEXT'.
std::string FileTypeAtPath(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (IsPlausibleExtension(ext)) return ext;
    if (auto info = ReadAppleDoubleFinderInfo(path); info && info->type != 0) {
        if (auto mapped = MacTypeToExtension(info->type)) return *mapped;
        if (auto quoted = StringFromOSCode(info->type)) return *quoted;
    }
    // Sniffing needs only the first few kilobytes.
    auto r = ReadWholeFile(path, 8192);
    return r.buffer ? GuessExtension(r.buffer->view()) : "";
}

// None when there is no Finder info, and also when the creator code is zero or has an unprintable
// byte.
std::optional<std::string> FileCreatorAtPath(const std::string& path) {
    auto info = ReadAppleDoubleFinderInfo(path);
    if (!info) return std::nullopt;
    return StringFromOSCode(info->creator);
}

// Bytes go from the highest to the lowest, so 0x54455854 gives 'TEXT' with the quotes; zero, or
// any byte outside 32..127, gives none.
std::optional<std::string> StringFromOSCode(uint32_t code) {
    if (code == 0) return std::nullopt;
    std::string s = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<uint8_t>(code >> shift);
        if (!IsPrintable(c)) return std::nullopt;
        // Mac OS Roman and ASCII agree on 32..127.
        s.push_back(static_cast<char>(c));
    }
    return s + "'";
}

void SetResourceDirectory(const std::string& dir) { ResourceDirRef() = dir; }
std::string ResourceDirectory() { return ResourceDirRef(); }

std::optional<std::string> MacTypeToExtension(uint32_t code) {
    // Loaded once per process from the directory set at that moment. A missing, empty or
    // unparsable file leaves the table empty for good, and only string values are kept.
    static std::once_flag once;
    static std::map<std::string, std::string> table;
    std::call_once(once, [] {
        auto r = ReadWholeFile(ResourceDirectory() + "/Type2Extension.plist");
        if (!r.buffer || r.buffer->size() == 0) return;
        const auto dict = FromPlist(std::string(r.buffer->view().asString()));
        if (!dict) return;
        for (const auto& [key, value] : *dict)
            if (auto ext = std::get_if<std::string>(&value.v)) table[key] = *ext;
    });
    std::string key;
    // The key is the code's four raw bytes from the highest down, unquoted and unchecked.
    for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<char>(static_cast<uint8_t>(code >> shift)));
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Rejects empty names, names with a space and all-digit names such as 001, so a numbered suffix
// falls through to the type code and sniffing.
bool IsPlausibleExtension(std::string_view ext) {
    if (ext.empty() || ext.find(' ') != std::string_view::npos) return false;
    return !std::all_of(ext.begin(), ext.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The candidate is upper-cased first, so Jpg matches.
bool IsWellKnownExtension(std::string_view ext) {
    std::string up(ext);
    for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return IsInSet(up, {"SHTML", "HTML", "HTM", "GIF", "XML", "JS", "JPEG", "JPG", "PNG", "PDF", "CSS", "SWF", "TXT",
                        "ICO"});
}

// Exact and case-sensitive, unlike IsWellKnownExtension: JPG does not match.
bool IsCommonExtension(std::string_view e) {
    return IsInSet(e, {"ai",   "aiff", "aif",  "asx",  "au",   "avi",   "bkf",  "bmp",   "bz2",  "cab",   "cache",
                       "cdr",  "chi",  "chm",  "dmg",  "rar",  "app",   "dv",   "emlx",  "eps",  "exe",   "fh9",
                       "gif",  "html", "icns", "indd", "inflated", "inx", "ithmb", "jp2", "doc",  "pps",   "ppt",
                       "xls",  "jpg",  "jpeg", "m4p",  "menu", "mov",   "mp3",  "mpg",   "ogg",  "other", "pcd",
                       "pct",  "pdf",  "plist", "png", "prc",  "psd",   "pub",  "qtch",  "ram",  "rsrc",  "rtf",
                       "sfil", "shr",  "swf",  "tif",  "tiff", "vob",   "wav",  "webloc", "wma", "wmf",   "wmv",
                       "wpd",  "xml",  "zip",  "zno"});
}

bool IsTextExtension(std::string_view e) { return IsInSet(e, {"txt", "xml", "html", "json", "css"}); }

bool IsRawExtension(std::string_view e) {
    return IsInSet(e, {"dng", "cr2", "crw", "nef", "raf", "mrw", "pef", "orf", "arw"});
}

bool IsTIFFBasedRawExtension(std::string_view e) {
    return IsInSet(e, {"dng", "cr2", "nef", "raf", "mrw", "pef", "orf", "arw"});
}

bool LooksLikeHTML(ByteView bytes) {
    ByteView head = ZeroTerminated(bytes, 127);
    return ContainsIgnoringCase(head, "<HTML") || ContainsIgnoringCase(head, "<!DOCTYPE HTML");
}

bool LooksLikeJavaScript(ByteView bytes) {
    // Any of these four words, in any case, within the first 511 bytes before a zero byte is
    // enough, so prose containing function also counts.
    ByteView head = ZeroTerminated(bytes, 511);
    return ContainsIgnoringCase(head, "document.write") || ContainsIgnoringCase(head, "var ") ||
           ContainsIgnoringCase(head, "function") || ContainsIgnoringCase(head, "strict");
}

// Needs 68 bytes. Byte 0 is printable; bytes 1 to 30 are printable up to a zero byte and all zero
// after it; bytes 60 to 67 are printable; the big-endian values at 52 and 56 are below the size. A
// zero at byte 3 followed by a letter at byte 4 fails.
bool ReasonablePDBHeader(ByteView b) {
    if (b.size() < 68 || !IsPrintable(b.at(0))) return false;
    bool ended = false;
    for (size_t i = 1; i <= 30; ++i) {
        const uint8_t c = b.at(i);
        if (ended) {
            if (c != 0) return false;
        } else if (c == 0) {
            ended = true;
        } else if (!IsPrintable(c)) {
            return false;
        }
    }
    for (size_t i = 60; i <= 67; ++i)
        if (!IsPrintable(b.at(i))) return false;
    return *b.u32be(52) < b.size() && *b.u32be(56) < b.size();
}

// With 100 bytes or more, a listed prefix is enough. Otherwise the head must begin with two
// integers: strtoll skips white space and, in base 0, takes hex and octal, so 12 0 obj and 0x1F 7
// pass while 12 obj fails.
bool IsPDFCode(ByteView b) {
    if (b.size() < 100) return false;
    for (std::string_view p : {"/Artifact", "/CIDInit", "/Figure", "/Part", "BT\n/", "TJ\n/", "q\n", "q Q", "{"})
        if (b.matches(0, p)) return true;
    ByteView head = ZeroTerminated(b, 50);
    // Two integers separated by white space, as "%i %i" reads them.
    const std::string s(head.asString());
    char* end = nullptr;
    std::strtoll(s.c_str(), &end, 0);
    if (end == s.c_str()) return false;
    const char* second = end;
    std::strtoll(second, &end, 0);
    return end != second;
}

}  // namespace siltra
