/*
 * Checks the content sniffer and its extension helpers. Each GuessExtension case builds a buffer
 * with At, which places a signature at an offset, and states the type it expects. Several size
 * limits are pinned by two cases one byte apart in length. Further tests cover text and random
 * noise, the extension predicates and four-character OS codes, and FileTypeAtPath: it uses a
 * file's extension, then its AppleDouble companion's type code, then a sniff of the contents. The
 * PDF-code and Palm database header checks are covered last.
 */
#include <gtest/gtest.h>

#include "engine/sniff.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// `head` at `at` in a buffer of `len` bytes of binary filler that matches no rule.
Bytes At(size_t len, size_t at, std::string_view head) {
    // Head bytes that would fall past len are dropped rather than growing the buffer. So the
    // buffer's length, not the head, decides how much room a rule sees, as the pairs of 9- and
    // 10-byte %PDF cases rely on.
    Bytes b(len, 0x01);
    for (size_t i = 0; i < head.size() && at + i < len; ++i) b[at + i] = static_cast<uint8_t>(head[i]);
    return b;
}
// These wrappers hand a vector's data pointer and size to the engine's ByteView-taking functions,
// so the cases below can stay as plain Bytes.
std::string Guess(const Bytes& b) { return GuessExtension(ByteView(b.data(), b.size())); }
bool PDFCode(const Bytes& b) { return IsPDFCode(ByteView(b.data(), b.size())); }
using namespace std::string_literals;

}  // namespace

// Order and limits both matter here. %PDF needs a 10-byte buffer, and 9 gives nothing. A
// big-endian TIFF header needs 769 bytes, and 768 gives nothing. The compound-document doc needs
// 533 bytes with its marker at 512. The EPSF header gives eps at 129 bytes but ps at 100. MZ with
// "DOS mode" in reach gives exe, while a bare MZ gives dll. A PK header followed by
// [Content_Types].xml gives docx, and without it gives zip.
TEST(Sniff, RulesInOrder) {
    struct Case { Bytes data; const char* type; };
    const Case cases[] = {
        {At(10, 0, "%PDF"), "pdf"},
        {At(9, 0, "%PDF"), ""},
        {At(20, 0, "BM"), "bmp"},
        {At(20, 0, "FWS"), "swf"},
        {At(20, 0, "II*\0"s), "tif"},
        {At(769, 0, "MM\0*"s), "tif"},
        {At(768, 0, "MM\0*"s), ""},
        {At(20, 0, "RIFF\0\0\0\0WAVE"s), "wav"},
        {At(20, 0, "RIFF\0\0\0\0WEBP"s), "webp"},
        {At(20, 0, "\x89PNG\r\n\x1a\n"s), "png"},
        {At(20, 0, "\xFF\xD8\xFF"s), "jpg"},
        {At(20, 4, "appl"), "icc"},
        {[] { Bytes b = At(20, 12, "mntr"); b[0] = 0; return b; }(), "icc"},
        {At(20, 0, "\x1F\x8B"s), "gz"},
        {At(129, 0, "%!PS-Adobe-3.0 EPSF-3.0"), "eps"},
        {At(100, 0, "%!PS-Adobe-3.0 EPSF-3.0"), "ps"},
        {At(60, 0, "PK\x03\x04"s + std::string(26, '\x01') + "[Content_Types].xml"), "docx"},
        {At(60, 0, "PK\x03\x04"s), "zip"},
        {At(533, 0, "\xD0\xCF\x11\xE0"s), ""},
        {[] { Bytes b = At(533, 0, "\xD0\xCF\x11\xE0"s); b[512] = 0xEC; b[513] = 0xA5; b[514] = 0xC1; b[515] = 0; return b; }(), "doc"},
        {[] { Bytes b = At(532, 0, "\xD0\xCF\x11\xE0"s); b[512] = 0xEC; b[513] = 0xA5; b[514] = 0xC1; b[515] = 0; return b; }(), ""},
        {At(40, 9, "record$"), "safari-cache"},
        {At(40, 4, "ftypqt  "), "mov"},
        {At(40, 4, "ftypheic"), "heic"},
        {At(40, 4, "ftypisom"), "mp4"},
        {At(40, 0, "FLV\x01"s), "flv"},
        {At(300, 0, "MZ" + std::string(80, '\x01') + "DOS mode"), "exe"},
        {At(40, 0, "MZ"), "dll"},
        {At(200, 128, "DICM"), "dcm"},
        {At(40, 0, "\0\0\0\x0CjP"s), "jp2"},
        {At(40, 0, "FORM\0\0\0\0AIFF"s), "aiff"},
        {[] { Bytes b = At(7999, 0, "\0\0\x01\0"s); b[6] = b[7] = 0x10; return b; }(), "ico"},
        {At(9000, 0, "icns"), "icns"},
        {At(40, 0, "Rar!"), "rar"},
        {At(300, 257, "ustar"), "tar"},
        {At(40, 0, "<svg "), "svg"},
        {At(40, 0, "{\\rtf1"), "rtf"},
        {At(200, 0, "<html><body>"), "html"},
        {At(200, 0, "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"x\"><plist version=\"1.0\">"), "plist"},
        {At(30, 0, "<?xml version=\"1.0\"?>"), "xml"},
        {At(40, 0, "BOMStore"), "bom"},
        {At(200, 0, "wOFF"), "woff"},
        {At(200, 0, "wOF2"), "woff2"},
    };
    // An empty expected string means no rule may match the buffer at all.
    for (const auto& c : cases) EXPECT_EQ(Guess(c.data), c.type) << std::string(c.data.begin(), c.data.begin() + 12);
}

// The icon rule has a ceiling on buffer size. The same header and bytes 6 and 7 give no ico in
// 9000 bytes. Cut to 7999 bytes they do, which matches the 7999-byte ico case in RulesInOrder.
TEST(Sniff, LargeIconHeaderIsNotAnIcon) {
    Bytes b = At(9000, 0, "\0\0\x01\0"s);
    b[6] = b[7] = 0x10;
    EXPECT_NE(Guess(b), "ico");
    b.resize(7999);
    EXPECT_EQ(Guess(b), "ico");
}

// Letters alone give txt. Script-like text gives js. 100 random bytes from seed 5 give nothing.
TEST(Sniff, TextAndNoise) {
    const std::string text(100, 'a');
    EXPECT_EQ(Guess(Bytes(text.begin(), text.end())), "txt");
    const std::string js = "'use strict'; var x = function() { return 1; }; document.write(x) // some more text here";
    EXPECT_EQ(Guess(Bytes(js.begin(), js.end())), "js");
    EXPECT_EQ(Guess(RandomBytes(100, 5)), "");
    // Long XML with an SVG font.
    std::string font = "<?xml version=\"1.0\"?>\n<svg xmlns=\"x\">" + std::string(300, ' ') + "<font id=\"f\">" + std::string(2000, ' ');
    // The <font> element sits more than 300 bytes in, behind an svg root, and the whole buffer
    // must still come back as font.svg rather than svg or xml.
    EXPECT_EQ(Guess(Bytes(font.begin(), font.end())), "font.svg");
}

// These predicates are case-sensitive as called here: NEF and TXT in capitals are rejected. crw
// counts as a raw extension but not as a TIFF-based one.
TEST(Sniff, ExtensionPredicates) {
    EXPECT_TRUE(IsPlausibleExtension("jpg"));
    EXPECT_FALSE(IsPlausibleExtension(""));
    EXPECT_FALSE(IsPlausibleExtension("123"));
    EXPECT_FALSE(IsPlausibleExtension("a b"));
    EXPECT_TRUE(IsWellKnownExtension("jpeg"));
    EXPECT_FALSE(IsWellKnownExtension("raw"));
    EXPECT_TRUE(IsRawExtension("crw"));
    EXPECT_FALSE(IsTIFFBasedRawExtension("crw"));
    EXPECT_FALSE(IsRawExtension("NEF"));
    EXPECT_TRUE(IsTextExtension("json"));
    EXPECT_FALSE(IsTextExtension("TXT"));
    // A printable code comes back quoted. 0x01020304 yields nothing, and MacTypeToExtension yields
    // nothing for a code it does not map.
    EXPECT_EQ(StringFromOSCode(0x4A504547), "'JPEG'");
    EXPECT_FALSE(StringFromOSCode(0x01020304));
    EXPECT_EQ(MacTypeToExtension(0x4A504547), "jpg");
    EXPECT_FALSE(MacTypeToExtension(0x51515151));
}

TEST(Sniff, FileTypeFallsBackToFinderInfoThenContents) {
    TempDir dir;
    // No usable extension: the AppleDouble companion's type code decides.
    const auto file = dir.path() / "photo";
    WriteFile(file, Bytes(40, 'x'));
    // This builds the companion's header. After 24 bytes comes an entry count of 1, then one entry
    // with id 9, offset 38 and length 32. The type and creator codes are that entry's first eight
    // bytes.
    Bytes ad = {0, 5, 0x16, 7, 0, 2, 0, 0};
    ad.resize(24, 0);
    Append(ad, {0, 1, 0, 0, 0, 9, 0, 0, 0, 38, 0, 0, 0, 32});
    Append(ad, {'Q', 'Q', 'Q', 'Q', 'c', 'r', 'e', '8'});
    // The file is padded to 38 + 32 = 70 bytes, so the entry's claimed range lies wholly inside
    // it.
    ad.resize(38 + 32, 0);
    WriteFile(dir.path() / "._photo", ad);
    // The unmapped type code comes back quoted, in the form StringFromOSCode gives, not as an
    // extension.
    EXPECT_EQ(FileTypeAtPath(file.string()), "'QQQQ'");
    EXPECT_EQ(FileCreatorAtPath(file.string()), "'cre8'");
    // No companion: sniffed.
    const auto pdf = dir.path() / "12345";
    WriteFile(pdf, At(40, 0, "%PDF-1.4"));
    // A name with no extension and no companion falls through to sniffing, and the %PDF header
    // gives pdf.
    EXPECT_EQ(FileTypeAtPath(pdf.string()), "pdf");
    // /x/y.JPG is never created, so the answer comes from the name alone, lowercased.
    EXPECT_EQ(FileTypeAtPath("/x/y.JPG"), "jpg");
}

// IsPDFCode accepts a content-stream start such as q and object syntax such as "12 0 obj". The
// object form needs a 100-byte buffer, and 99 bytes are rejected.
TEST(Sniff, PDFCodeAndPalmHeaders) {
    EXPECT_TRUE(PDFCode(At(100, 0, "q\n")));
    EXPECT_TRUE(PDFCode(At(100, 0, "12 0 obj")));
    EXPECT_FALSE(PDFCode(At(99, 0, "12 0 obj")));
    EXPECT_FALSE(PDFCode(At(100, 0, "hello")));
    Bytes pdb(200, 0);
    std::string name = "MyDatabase";
    std::copy(name.begin(), name.end(), pdb.begin());
    std::string tc = "DATAappl";
    std::copy(tc.begin(), tc.end(), pdb.begin() + 60);
    // The block has a name at offset 0 and type and creator codes at offset 60. It passes with
    // every other byte zero.
    EXPECT_TRUE(ReasonablePDBHeader(ByteView(pdb.data(), pdb.size())));
    pdb[55] = 0xFF;  // application-info offset past the end
    EXPECT_FALSE(ReasonablePDBHeader(ByteView(pdb.data(), pdb.size())));
}
