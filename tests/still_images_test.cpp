// PNG, GIF, BMP, PICT, WMF/EMF, EPS and JPEG 2000 found in other bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <png.h>
#include <zlib.h>

#include "extractors/media/still_images.h"
#include "fixtures.h"
#include "format_samples.h"
#include "test_job.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// This builds a PNG chunk: a big-endian body length, a four-byte type, the body, and a CRC-32 over
// the type and body only. Chaining crc32 covers the type and body without joining them first.
Bytes Chunk(const char* type, const Bytes& body) {
    Bytes c = BE32(uint32_t(body.size()));
    Append(c, Str(std::string_view(type, 4)));
    Append(c, body);
    const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4), body.data(), uInt(body.size()));
    Append(c, BE32(uint32_t(crc)));
    return c;
}

// A CgBI PNG of the given straight-alpha RGBA pixels: BGRA order,
// premultiplied, deflated without zlib header.
Bytes MakeCgBI(uint32_t w, uint32_t h, const Bytes& rgba) {
    Bytes raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Each row begins with filter byte 0. Each pixel is then written as B, G, R, A, with
        // colour scaled by alpha. For example, red 200 under alpha 128 becomes 200 * 128 / 255 =
        // 100 after integer division.
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[(y * w + x) * 4];
            const unsigned a = p[3];
            raw.push_back(uint8_t(p[2] * a / 255));
            raw.push_back(uint8_t(p[1] * a / 255));
            raw.push_back(uint8_t(p[0] * a / 255));
            raw.push_back(uint8_t(a));
        }
    }
    z_stream z{};
    // Window bits of -15 give a raw deflate stream with no zlib header or checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the output so the single Z_FINISH call below has room for all of it.
    Bytes deflated(deflateBound(&z, uLong(raw.size())));
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = deflated.data();
    z.avail_out = uInt(deflated.size());
    deflate(&z, Z_FINISH);
    deflated.resize(z.total_out);
    deflateEnd(&z);
    // The header chunk's body is width, height, bit depth 8, colour type 6 (RGBA) and zero
    // compression, filter and interlace methods.
    Bytes ihdr = Concat({BE32(w), BE32(h), {8, 6, 0, 0, 0}});
    // The CgBI chunk is placed first, ahead of IHDR, so the image breaks that usual chunk order.
    return Concat({Str(std::string_view("\x89PNG\r\n\x1a\n", 8)), Chunk("CgBI", {0x50, 0x00, 0x20, 0x06}), Chunk("IHDR", ihdr),
                   Chunk("IDAT", deflated), Chunk("IEND", {})});
}

// This decodes with libpng's simplified API into 8-bit RGBA. Any failure returns an empty vector,
// which the caller's size assertion catches.
Bytes DecodeRGBA(const Bytes& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

// The finds of a job that searches `type` alone over `data`, an input named
// `name`, as the results log lists them: offset, length, type, number and
// the name they are saved under, in the order they were reported. The
// buffer is searched whole, or in windows of 4,099 bytes.
std::vector<std::string> LoggedFinds(const std::string& type, const Bytes& data, const std::string& name, bool windows,
                                     bool largestOnly = false) {
    TempDir dir;
    // The job knows only the one format, so no other extractor adds finds or uses numbers.
    const FormatTable table{*FindFormat(type)};
    TestJob job(dir, table);
    job.controller.settings.commandLineFormats = type;
    job.controller.settings.placeLogFilesWithResults = 1;
    // A 4,099-byte window with indexing from 0 splits the input into many windows, so state must
    // carry across window edges. UINT64_MAX for both searches the buffer in a single pass.
    job.controller.setScanTuning(windows ? ScanTuning{.window = 4'099, .indexedFrom = 0}
                                         : ScanTuning{.window = UINT64_MAX, .indexedFrom = UINT64_MAX});
    // returnOnlyLargestFile keeps just the biggest find, so that choice can only be made once the
    // last window is done.
    if (largestOnly) job.store.set("returnOnlyLargestFile", PValue(true));
    const std::string input = dir.str() + "/" + name;
    WriteFile(input, data);
    job.controller.quarne({input});
    std::vector<std::string> finds;
    // The first five logged fields are joined with spaces, so the whole and windowed runs compare
    // as plain strings.
    for (const auto& f : job.loggedFinds()) finds.push_back(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4]);
    return finds;
}

}  // namespace

// Two PNGs back to back after 300 filler bytes are both found. The second is numbered 1 and keeps
// the input's path as its original.
TEST(PNG, RealImagesAndTruncation) {
    const Bytes a = PatternPNG(40, 30, 1), b = PatternPNG(17, 9, 2);
    auto run = Extract(quarnePNG, Concat({FillerBytes(300, 1), a, b, FillerBytes(50, 2)}));
    ASSERT_EQ(run->progress.reports.size(), 2u);
    EXPECT_EQ(run->progress.reports[0].bytes, a);
    EXPECT_EQ(run->progress.reports[0].from, 300u);
    EXPECT_EQ(run->progress.reports[1].bytes, b);
    EXPECT_EQ(run->progress.reports[1].foundNo, 1);
    EXPECT_EQ(run->progress.reports[1].original, "/in/data");

    // Cut inside IEND at the end of the buffer: not reported.
    const Bytes cutInEnd(a.begin(), a.end() - 6);
    // Cutting 6 bytes removes IEND's CRC and half its type, so the last image never closes.
    auto cut = Extract(quarnePNG, Concat({FillerBytes(200, 3), b, cutInEnd}));
    ASSERT_EQ(cut->progress.reports.size(), 1u);
    EXPECT_EQ(cut->progress.reports[0].bytes, b);
    // Chunk lengths that run past the end end the search for the buffer.
    const Bytes cutEarly(a.begin(), a.begin() + 60);
    EXPECT_TRUE(Extract(quarnePNG, Concat({FillerBytes(200, 3), cutEarly}))->progress.reports.empty());
}

// Pixels alternate between alpha 0 and 255. Colour is compared only where alpha is 255, since
// premultiplying rounds down and alpha 0 discards colour.
TEST(PNG, CgBIIsConvertedToAStandardPNG) {
    const uint32_t w = 5, h = 3;
    Bytes rgba;
    for (uint32_t i = 0; i < w * h; ++i) Append(rgba, {uint8_t(i * 16), uint8_t(200 - i * 8), uint8_t(i * 3), uint8_t(i % 2 ? 255 : 0)});
    const Bytes cgbi = MakeCgBI(w, h, rgba);
    const auto converted = DecodeIPhonePNG(ByteView(cgbi.data(), cgbi.size()));
    ASSERT_TRUE(converted);
    const Bytes pixels = DecodeRGBA(*converted);
    ASSERT_EQ(pixels.size(), rgba.size()) << "a standard decoder reads the result";
    for (size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(pixels[i + 3], rgba[i + 3]);
        if (rgba[i + 3] == 255) {
            EXPECT_EQ(Bytes(pixels.begin() + long(i), pixels.begin() + long(i) + 3), Bytes(rgba.begin() + long(i), rgba.begin() + long(i) + 3));
        }
    }
    auto run = Extract(quarnePNG, Concat({FillerBytes(150, 1), cgbi, FillerBytes(20, 2)}));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, *converted);
    // The report is the converted PNG, and its from is 0 although the CgBI began at byte 150.
    EXPECT_EQ(run->progress.reports[0].from, 0u);

    // A CgBI candidate that does not decode is reported as found.
    Bytes broken = cgbi;
    // Worked: 8 signature bytes + 16 for the CgBI chunk + 25 for the IHDR chunk + 8 for IDAT's
    // length and type = 57.
    broken[57] = 0xFF;  // the first deflate byte: a reserved block type
    auto kept = Extract(quarnePNG, Concat({FillerBytes(150, 1), broken}));
    ASSERT_EQ(kept->progress.reports.size(), 1u);
    EXPECT_EQ(kept->progress.reports[0].bytes, broken);
}

TEST(GIF, BlocksWalkedToTheTrailer) {
    const Bytes gif = MakeGIF();
    auto run = Extract(quarneGIF, Concat({FillerBytes(120, 1), gif, FillerBytes(40, 2)}));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, gif);
    EXPECT_EQ(run->progress.reports[0].from, 120u);

    Bytes unknown = gif;
    // The first copy's block walk is broken, so the first report is the intact copy behind it.
    unknown[19] = 0x99;  // where the comment extension begins
    auto skipped = Extract(quarneGIF, Concat({FillerBytes(120, 1), unknown, gif, FillerBytes(40, 2)}));
    ASSERT_EQ(skipped->progress.reports.size(), 1u);
    // The intact copy starts after 120 filler bytes and the broken copy's full length.
    EXPECT_EQ(skipped->progress.reports[0].from, 120u + unknown.size());
}

// The file-size field at bytes 2 to 5 is little-endian. A size of 0xFFFF in the low bytes
// overshoots the buffer, and a size of 0 is rejected. A claimed 30,000,000 bytes is honoured only
// up to a cut at 20,000,000.
TEST(BMP, HeaderRulesAndTheSizeCut) {
    const Bytes bmp = MakeBMP(10, 10);
    auto run = Extract(quarneBMP, Concat({FillerBytes(100, 1), bmp, FillerBytes(100, 2)}));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, bmp);
    EXPECT_EQ(run->progress.reports[0].original, "/in/data.bin");
    // The variant MakeBMP builds with a third argument of 12 must not be reported.
    EXPECT_TRUE(Extract(quarneBMP, Concat({FillerBytes(100, 1), MakeBMP(10, 10, 12), FillerBytes(100, 2)}))->progress.reports.empty());
    Bytes tooLong = bmp;
    tooLong[2] = 0xFF, tooLong[3] = 0xFF;
    EXPECT_TRUE(Extract(quarneBMP, Concat({FillerBytes(100, 1), tooLong, FillerBytes(100, 2)}))->progress.reports.empty());
    Bytes zero = bmp;
    zero[2] = zero[3] = zero[4] = zero[5] = 0;
    EXPECT_TRUE(Extract(quarneBMP, Concat({FillerBytes(100, 1), zero, FillerBytes(100, 2)}))->progress.reports.empty());

    Bytes huge = MakeBMP(100, 10);
    huge.resize(30'000'000, 0x11);
    huge[2] = 0x80, huge[3] = 0xC3, huge[4] = 0xC9, huge[5] = 0x01;  // 30,000,000
    auto cut = Extract(quarneBMP, huge);
    ASSERT_EQ(cut->progress.reports.size(), 1u);
    EXPECT_EQ(cut->progress.reports[0].length, 20'000'000u);
}

TEST(PICT, SizeWordAndTheAddedHeader) {
    // A picture is built from a big-endian size word, an 8-byte frame, the six signature bytes,
    // filler of 0x22 up to bodyLen, and a closing 00 FF.
    auto pict = [](uint16_t size, size_t bodyLen) {
        Bytes p = Concat({{uint8_t(size >> 8), uint8_t(size)}, Bytes(8, 0), {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}});
        while (p.size() < bodyLen - 2) p.push_back(0x22);
        Append(p, {0x00, 0xFF});
        return p;
    };
    const Bytes picture = pict(200, 200);
    auto run = Extract(quarnePICT, Concat({FillerBytes(64, 1), picture, FillerBytes(64, 2)}));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    // The report is the picture with 512 zero bytes put in front of it.
    EXPECT_EQ(run->progress.reports[0].bytes, Concat({Bytes(512, 0), picture}));
    auto toEnd = Extract(quarnePICT, Concat({FillerBytes(64, 1), pict(1, 100), FillerBytes(30, 2)}));
    ASSERT_EQ(toEnd->progress.reports.size(), 1u);
    // With a size word of 1, the find runs to the end of the buffer: 512 + 100 picture bytes + 30
    // filler.
    EXPECT_EQ(toEnd->progress.reports[0].length, 512u + 100 + 30);
    // A picture whose size is shorter than its header: reported once, the search moves on.
    Bytes tiny = Concat({{0x00, 0x05, 0x00, 0x00, 0xFF}, Bytes(5, 0), {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}});
    auto once = Extract(quarnePICT, Concat({FillerBytes(64, 1), tiny, FillerBytes(64, 2)}));
    ASSERT_EQ(once->progress.reports.size(), 1u);
    // The report holds the 512-byte header plus the 5 bytes the size word claims.
    EXPECT_EQ(once->progress.reports[0].length, 512u + 5);
    // A signature too near the start has no room for its size and frame.
    EXPECT_TRUE(Extract(quarnePICT, Concat({{0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}, FillerBytes(40, 1)}))->progress.reports.empty());
}

TEST(WMF, PlaceableAndEnhancedMetafiles) {
    // METAHEADER: type 1, header 9 words, version 0x300, size, 1 object, max record, 0 params.
    auto wmf = [](uint16_t objects) {
        const Bytes records = Concat({LE32(4), LE16(0x0103), LE16(8),  // SetMapMode
                                      LE32(3), LE16(0x0000)});          // end of file
        const uint32_t sizeWords = uint32_t((18 + records.size()) / 2);
        return Concat({LE16(1), LE16(9), LE16(0x0300), LE32(sizeWords), LE16(objects), LE32(4), LE16(0), records});
    };
    // The placeable header is four key bytes plus 18 more, for 22 bytes, ahead of the standard
    // metafile.
    const Bytes placeable = Concat({{0xD7, 0xCD, 0xC6, 0x9A}, Bytes(18, 0x01), wmf(1)});
    auto run = Extract(quarneWMF, Concat({FillerBytes(100, 1), placeable, FillerBytes(100, 2)}));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, placeable);
    EXPECT_EQ(run->progress.reports[0].type, "wmf");
    EXPECT_TRUE(Extract(quarneWMF, Concat({FillerBytes(100, 1), wmf(6), FillerBytes(100, 2)}))->progress.reports.empty())
        << "6 x objects beyond the size";

    // This is an enhanced-metafile header: record type 1 and header size 108 first, the " EMF"
    // signature at offset 40, and a total size of 120 at offset 48. It is padded out to that 120.
    Bytes emf = Concat({LE32(1), LE32(108)});
    emf.resize(40, 0x03);
    Append(emf, Str(" EMF"));
    Append(emf, {0, 0, 1, 0});
    Append(emf, LE32(120));
    emf.resize(120, 0x04);
    auto both = Extract(quarneWMF, Concat({FillerBytes(100, 1), placeable, FillerBytes(10, 2), emf, FillerBytes(100, 3)}));
    ASSERT_EQ(both->progress.reports.size(), 2u);
    // The EMF is the second report, numbered 1 after the WMF and typed emf. Both kinds come from
    // the one extractor.
    EXPECT_EQ(both->progress.reports[1].bytes, emf);
    EXPECT_EQ(both->progress.reports[1].type, "emf");
    EXPECT_EQ(both->progress.reports[1].foundNo, 1);
}

TEST(EPS, EndsAndTheNoTrailerName) {
    const Bytes text = Str("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnewpath\n%%Trailer\n%%EOF\r\n");
    auto run = Extract(quarneEPS, Concat({FillerBytes(100, 1), text, {0x80, 0x81}, FillerBytes(100, 2)}),
                       "/in/art.bin");
    ASSERT_EQ(run->progress.reports.size(), 1u);
    // The find runs past %%EOF through one line-end byte. Here that is the CR, with the LF left
    // out.
    EXPECT_EQ(run->progress.reports[0].bytes, Bytes(text.begin(), text.end() - 1)) << "the CR after %%EOF only";
    EXPECT_EQ(run->progress.reports[0].original, "/in/art.bin");

    const Bytes binaryAfter = Str("%!PS-Adobe-3.0\nshowpage\n%%Trailer\n%%EOF junk\n");
    auto lineStart = Extract(quarneEPS, Concat({FillerBytes(100, 1), binaryAfter, {0x01, 0x02}, FillerBytes(60, 2)}));
    ASSERT_EQ(lineStart->progress.reports.size(), 1u);
    // A space after %%EOF ends the find at the marker itself, without the rest of that line.
    EXPECT_EQ(lineStart->progress.reports[0].bytes, Str("%!PS-Adobe-3.0\nshowpage\n%%Trailer\n%%EOF"));

    const Bytes binarySection = Str("%!PS-Adobe-3.0\n%%BeginBinary: 4\n\x01\x02\x80\x81\n%%EndBinary\n%%Trailer\n%%EOF\n");
    auto skipped = Extract(quarneEPS, Concat({FillerBytes(100, 1), binarySection, {0xFE}, FillerBytes(60, 2)}));
    ASSERT_EQ(skipped->progress.reports.size(), 1u);
    // The four bytes declared by %%BeginBinary are skipped, so the 0x80 and 0x81 inside do not end
    // the text. This time the one line-end byte kept after %%EOF is the LF.
    EXPECT_EQ(skipped->progress.reports[0].bytes, binarySection);

    auto open = Extract(quarneEPS, Concat({FillerBytes(100, 1), Str("%!PS-Adobe-3.0\nno end here\n")}), "/in/art.bin");
    ASSERT_EQ(open->progress.reports.size(), 1u);
    // With no %%EOF before the buffer ends, the find is still reported. Its original is the
    // input's stem plus -no-trailer-found.
    EXPECT_EQ(open->progress.reports[0].original, "art-no-trailer-found");
}

TEST(JP2, BoxWalkAndTheCodestreamEnd) {
    // The codestream opens with the SOC and SIZ markers, and 0xFF 0xD9 ends it.
    const Bytes codestream = Concat({{0xFF, 0x4F, 0xFF, 0x51}, Bytes(30, 0x11), {0xFF, 0xD9}});
    // These are the boxes before the codestream: the 12-byte signature box, a 20-byte ftyp, and a
    // 22-byte jp2h holding a 14-byte ihdr.
    const Bytes head = Concat({BE32(12), Str("jP  "), {0x0D, 0x0A, 0x87, 0x0A},
                               BE32(20), Str("ftypjp2 "), BE32(0), Str("jp2 "),
                               BE32(22), Str("jp2h"), BE32(14), Str("ihdr"), Bytes(6, 1)});
    // Here the codestream box states its full length, 8 + codestream.size().
    const Bytes sized = Concat({head, BE32(uint32_t(8 + codestream.size())), Str("jp2c"), codestream});
    auto run = Extract(quarneJP2, Concat({FillerBytes(100, 1), sized, FillerBytes(100, 2)}), "/in/inner.bin");
    // The call returns 0 even though it made one report.
    EXPECT_EQ(run->returned, 0) << "the call returns 0 whatever it reports";
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, sized);
    EXPECT_EQ(run->progress.reports[0].original, "/in/inner.bin");

    // Length 0: the codestream runs to its own end marker, which is kept.
    const Bytes open = Concat({head, BE32(0), Str("jp2c"), codestream});
    // A box length of 0 makes the walk search for the codestream's end marker. The report ends
    // just after that marker, before the filler.
    auto zero = Extract(quarneJP2, Concat({FillerBytes(100, 1), open, FillerBytes(100, 2)}));
    ASSERT_EQ(zero->progress.reports.size(), 1u);
    EXPECT_EQ(zero->progress.reports[0].bytes, open);

    // With no codestream box after the header boxes, nothing is reported.
    const Bytes noCodestream = Concat({head, BE32(16), Str("xml "), Bytes(8, 'x')});
    EXPECT_TRUE(Extract(quarneJP2, Concat({FillerBytes(100, 1), noCodestream, FillerBytes(100, 2)}))->progress.reports.empty());
}

// What an extractor keeps over the windows of a large buffer, and what it
// does once the last one is searched, gives the finds, numbers and names of
// a search of the whole buffer.
TEST(StillImagesInWindows, StateAndClosingWorkAsForTheWholeBuffer) {
    // sample() assumes the name exists among FormatSamples. An unknown name would dereference the
    // end iterator.
    const auto samples = FormatSamples();
    const auto sample = [&](const std::string& name) {
        return std::find_if(samples.begin(), samples.end(), [&](const FormatSample& s) { return s.name == name; })->file;
    };
    // SWF records: shared tables, and images joined to them windows later.
    const Bytes tables = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01, 0xFF, 0xD9};
    // Each call writes a long-form record: a two-byte header, then a 32-bit length covering the
    // 2-byte little-endian id plus the image, then the id and the image.
    auto defineBits = [](uint16_t id, const Bytes& image) {
        return Concat({{0xBF, 0x01}, LE32(uint32_t(image.size() + 2)), {uint8_t(id), uint8_t(id >> 8)}, image});
    };
    const Bytes imageA = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x01, 0x01, 0xAA, 0xFF, 0xD9};
    const Bytes imageB = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x02, 0x02, 0xBB, 0xFF, 0xD9};
    // A TIFF signature that walks to nothing: counted and numbered all the same.
    const Bytes falseTIFF = {'I', 'I', 42, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::string type, input;
        Bytes data;
        bool largestOnly;
        size_t finds;
    };
    // The tables, the two images and the metafiles sit thousands of filler bytes apart. With
    // 4,099-byte windows, each joining or numbering decision spans several windows.
    const Case cases[] = {
        {"the largest of three JPEGs, kept till the end", "jpg", "disk.img",
         Concat({FillerBytes(1000, 1), MakeJPEG(16, 16, false, 1), FillerBytes(3000, 2), MakeJPEG(96, 96, false, 2),
                 FillerBytes(5000, 3), MakeJPEG(48, 48, false, 3), FillerBytes(700, 4)}),
         true, 1},
        {"SWF images joined to tables met windows before", "jpg", "clip.swf",
         Concat({FillerBytes(100, 1), {0x3F, 0x02}, LE32(uint32_t(tables.size())), tables, FillerBytes(6000, 2),
                 defineBits(1, imageA), FillerBytes(5000, 3), defineBits(2, imageB), FillerBytes(300, 4)}),
         false, 2},
        {"a .jpg input with nothing in it, kept as damaged", "jpg", "broken.jpg", FillerBytes(12'000, 5), false, 1},
        {"enhanced metafiles numbered after every Windows metafile", "wmf", "disk.img",
         Concat({FillerBytes(500, 1), sample("EMF"), FillerBytes(5000, 2), sample("WMF"), FillerBytes(5000, 3),
                 sample("EMF"), FillerBytes(5000, 4), sample("WMF"), FillerBytes(300, 5)}),
         false, 4},
        {"TIFFs numbered after the candidates rejected before them", "tiff", "disk.img",
         Concat({FillerBytes(1000, 1), falseTIFF, FillerBytes(6000, 2), sample("TIFF"), FillerBytes(700, 3)}), false, 1},
    };
    for (const Case& c : cases) {
        const auto whole = LoggedFinds(c.type, c.data, c.input, false, c.largestOnly);
        EXPECT_EQ(whole.size(), c.finds) << c.name;
        // The windowed run must give exactly the same log lines as the whole-buffer run, offsets,
        // numbers and names included.
        EXPECT_EQ(LoggedFinds(c.type, c.data, c.input, true, c.largestOnly), whole) << c.name;
    }
    // The numbers the whole search gives: each kind after the other, a
    // rejected candidate counted.
    const auto metafiles = LoggedFinds("wmf", cases[3].data, "disk.img", false);
    ASSERT_EQ(metafiles.size(), 4u);
    // The input alternates EMF, WMF, EMF, WMF. The whole-buffer run still numbers the WMFs 0 and 1
    // and the EMFs 2 and 3.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(metafiles[i].find(std::string(i < 2 ? " wmf " : " emf ") + std::to_string(i) + " "), std::string::npos)
            << metafiles[i];
    const auto tiffs = LoggedFinds("tiff", cases[4].data, "disk.img", false);
    ASSERT_EQ(tiffs.size(), 1u);
    // The rejected candidate took number 0, so the one real TIFF is logged as number 1.
    EXPECT_NE(tiffs[0].find(" tiff 1 "), std::string::npos) << tiffs[0];
}

TEST(StillImages, RealFilesFromOtherProjects) {
    const std::filesystem::path corpus = SILTRA_CORPUS;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "corpus not present";
    struct Case {
        const char* file;
        Extractor method;
        uint64_t from;  // where the one find starts; it runs to the end of the file
    };
    // Files missing from the corpus are skipped one by one. Only the folder's absence skips the
    // whole test.
    const Case cases[] = {
        {"hopper.png", quarnePNG, 0},   {"exif.png", quarnePNG, 0},
        {"pil123rgba.png", quarnePNG, 0}, {"num_plays.png", quarnePNG, 0},
        {"chi.gif", quarneGIF, 0},      {"iss634.gif", quarneGIF, 0},
        {"dispose_bgnd.gif", quarneGIF, 0}, {"hopper.bmp", quarneBMP, 0},
        {"pal8rle.bmp", quarneBMP, 0},  {"santa.wmf", quarneWMF, 0},
        {"wrench.emf", quarneWMF, 0},   {"1.eps", quarneEPS, 7776},  // after a DOS EPS header
        {"balloon_eciRGBv2_aware.jp2", quarneJP2, 0}, {"test-card-lossy-tiled.jp2", quarneJP2, 0},
    };
    for (const auto& c : cases) {
        const auto path = corpus / c.file;
        if (!std::filesystem::exists(path)) continue;
        const Bytes bytes = ReadFile(path);
        // A JPEG 2000 file ends the buffer: its walk would take a plausible box
        // behind it, and an open codestream box without end marker runs on to
        // the end of the buffer.
        const Bytes after = c.method == quarneJP2 ? Bytes() : FillerBytes(333, 2);
        auto run = Extract(c.method, Concat({FillerBytes(333, 1), bytes, after}));
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.file;
        // The find starts where the file starts within the buffer, plus c.from for the EPS file,
        // and runs to the file's end.
        EXPECT_EQ(run->progress.reports[0].from, 333 + c.from) << c.file;
        EXPECT_EQ(run->progress.reports[0].bytes, Bytes(bytes.begin() + long(c.from), bytes.end())) << c.file;
    }
    // The PICT file carries its 512-byte header on disk already: the report is the file.
    if (std::filesystem::exists(corpus / "cow.pict")) {
        const Bytes pict = ReadFile(corpus / "cow.pict");
        auto run = Extract(quarnePICT, pict);
        ASSERT_EQ(run->progress.reports.size(), 1u);
        EXPECT_EQ(run->progress.reports[0].bytes, pict);
    }
    if (std::filesystem::exists(corpus / "pillow2.icns")) {
        const Bytes icns = ReadFile(corpus / "pillow2.icns");
        // IconFamilyToTIFF only has to succeed here, and its result is not inspected.
        EXPECT_TRUE(IconFamilyToTIFF(ByteView(icns.data(), icns.size())));
    }
}
