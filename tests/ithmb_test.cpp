// Photo thumbnail caches: every pixel layout, trimming, file mode and contact sheets.
#include <gtest/gtest.h>

#include <tiffio.h>

#include "app/photo_library.h"
#include "engine/quarner.h"
#include "extractors/media/ithmb.h"
#include "extractors/media/still_images.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// The first page of a TIFF.
TIFFPage ReadTIFF(const Bytes& tiff) {
    // ReadTIFFPages may return no page; a default TIFFPage is returned then, so the width and
    // height checks fail on bad output instead of indexing an empty vector.
    auto pages = ReadTIFFPages(tiff);
    return pages.empty() ? TIFFPage{} : std::move(pages[0]);
}

// Writes the 16-bit value p into the first `pixels` slots from `offset`, and leaves every other
// byte of the `total`-byte record zero. The byte order follows bigEndian: 0xF800 gives F8 00
// big-endian and 00 F8 little-endian. `total` must be at least offset + 2 * pixels.
Bytes Fill16(size_t pixels, uint16_t p, bool bigEndian, size_t total, size_t offset = 0) {
    Bytes b(total, 0);
    for (size_t i = 0; i < pixels; ++i) {
        b[offset + 2 * i] = bigEndian ? uint8_t(p >> 8) : uint8_t(p);
        b[offset + 2 * i + 1] = bigEndian ? uint8_t(p) : uint8_t(p >> 8);
    }
    return b;
}

// The file name is passed along with the record because same-sized records decode differently by
// name: both 691,200-byte cases below differ only in their name and expect different layouts.
std::vector<Report> Thumb(const Bytes& record, const std::string& name) {
    return Extract(quarneIThumb, record, "/cache/" + name)->progress.reports;
}

// The cache file at `path` read record by record, as its input-file reader reads it.
int ThumbFile(RecordingProgress& p, const std::filesystem::path& path) {
    // The setup gives a path but no data buffer, so the extractor reads the file itself. The
    // return value is its count of pictures.
    ExtractorCall call(p, CallSetup{.from = path.string(), .originally = path.string()});
    return quarneIThumb(call);
}

}  // namespace

TEST(IThumb, EveryPixelLayoutDecodesToItsColours) {
    // The expected greys apply a power curve with exponent 11/9 to the source level, so level 128
    // comes out darker than 128. Each is floored the same way the decoder's result must be for an
    // exact match.
    const uint8_t gammaMid = uint8_t(std::floor(255.0 * std::pow(128.0 / 255.0, 11.0 / 9.0)));
    const uint8_t gamma200 = uint8_t(std::floor(255.0 * std::pow(200.0 / 255.0, 11.0 / 9.0)));
    // 32 x 32 four-byte pixels fill 4096 bytes, and the rest of the 4124-byte record stays zero.
    // The bytes are stored blue, green, red, so the expected colour reads 30, 20, 10.
    Bytes bgrx(4124, 0);
    for (size_t i = 0; i < 32 * 32; ++i) bgrx[4 * i] = 10, bgrx[4 * i + 1] = 20, bgrx[4 * i + 2] = 30;
    // Every Y, U and V byte is 128, so each pixel is neutral grey at luma 128.
    Bytes yuv(691'200, 128);
    Bytes uyvy(691'200, 0);
    // Each four-byte group is U=128, Y=200, V=128, Y=200, so every pixel is neutral grey at luma
    // 200.
    for (size_t i = 0; i + 3 < uyvy.size(); i += 4) uyvy[i] = 128, uyvy[i + 1] = 200, uyvy[i + 2] = 128, uyvy[i + 3] = 200;
    struct Case {
        const char* name;
        Bytes record;
        uint32_t width, height;
        std::array<uint8_t, 3> colour;
    };
    // Widths below the filled width come from trimming. F1009 fills 42 columns (2520 = 42 * 30 * 2
    // bytes) but yields 41, and F3004 fills 56 but yields 55. The 5-bit red 0xF800 and green
    // 0x03E0 both expand to 0xF8, with their low three bits zero.
    const Case cases[] = {
        {"F1009_1.ithmb", Fill16(42 * 30, 0xF800, false, 2520), 41, 30, {0xF8, 0, 0}},          // RGB565 red
        {"F1020_1.ithmb", Fill16(176 * 220, 0x07E0, true, 77'440), 176, 220, {0, 0xF8, 0}},     // big-endian, 5-bit green
        {"F3004_1.ithmb", Fill16(56 * 43, 0x03E0, false, 8192), 55, 43, {0, 0xF8, 0}},          // RGB555, right border 1
        {"3305_1.ithmb", bgrx, 32, 32, {30, 20, 10}},                                            // BGRx
        {"F1067_1.ithmb", yuv, 718, 478, {gammaMid, gammaMid, gammaMid}},                        // YUV 4:2:0
        {"F1019_1.ithmb", uyvy, 718, 478, {gamma200, gamma200, gamma200}},                      // UYVY fields
    };
    for (const auto& c : cases) {
        const auto reports = Thumb(c.record, c.name);
        ASSERT_GE(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].type, "tiff");
        // The reported original is the record's path with the six-character ".ithmb" removed.
        EXPECT_EQ(reports[0].original, "/cache/" + std::string(c.name).substr(0, std::string(c.name).size() - 6));
        const TIFFPage img = ReadTIFF(reports[0].bytes);
        EXPECT_EQ(img.width, c.width) << c.name;
        EXPECT_EQ(img.height, c.height) << c.name;
        // The centre pixel is sampled so that trimmed borders cannot affect the colour check.
        EXPECT_EQ(img.at(img.width / 2, img.height / 2), c.colour) << c.name;
    }
    // 5000 bytes matches none of the sizes above, so no report is made.
    EXPECT_TRUE(Thumb(Bytes(5000, 1), "X.ithmb").empty()) << "an unknown record size is no picture";
}

TEST(IThumb, TrimmingAndEnlargedCopies) {
    // A black bar at the top only is cut away; black on all four sides is kept.
    Bytes bar = Fill16(80 * 80, 0xFFFF, false, 12'800);
    // Zeroes the first five rows (80 pixels * 2 bytes * 5), so trimming leaves 80 - 5 = 75 rows.
    std::fill(bar.begin(), bar.begin() + 80 * 2 * 5, 0);
    EXPECT_EQ(ReadTIFF(Thumb(bar, "F1005_1.ithmb")[0].bytes).height, 75u);
    Bytes framed = Fill16(80 * 80, 0xFFFF, false, 12'800);
    // A three-pixel black border on all four sides; since it is not one-sided, the width stays at
    // 80.
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 80; ++x)
            if (y < 3 || y > 76 || x < 3 || x > 76) framed[(y * 80 + x) * 2] = framed[(y * 80 + x) * 2 + 1] = 0;
    EXPECT_EQ(ReadTIFF(Thumb(framed, "F1005_1.ithmb")[0].bytes).width, 80u);

    // F1083: 240 x 180 from offset 33,600, with an enlarged JPEG copy.
    const auto reports = Thumb(Fill16(240 * 180, 0x001F, false, 153'600, 33'600), "F1083_1.ithmb");
    ASSERT_EQ(reports.size(), 2u);
    const TIFFPage tiff = ReadTIFF(reports[0].bytes);
    EXPECT_EQ(tiff.width, 240u);
    EXPECT_EQ(tiff.height, 180u);
    EXPECT_EQ(reports[1].type, "jpg");
    EXPECT_EQ(reports[1].bytes[0], 0xFF);
    EXPECT_EQ(reports[1].bytes[1], 0xD8);
}

TEST(IThumb, FileModeReadsEveryRecordSize) {
    TempDir dir;
    // Ten 42 x 30 pictures, trimmed to at most 41 columns.
    Bytes f1009;
    // Each record gets its own pixel value, 0x1000 * (i + 1), so the ten pictures differ.
    for (int i = 0; i < 10; ++i) Append(f1009, Fill16(42 * 30, uint16_t(0x1000 * (i + 1)), false, 2520));
    WriteFile(dir.path() / "F1009_1.ithmb", f1009);
    RecordingProgress p;
    EXPECT_EQ(ThumbFile(p, dir.path() / "F1009_1.ithmb"), 10);
    ASSERT_EQ(p.reports.size(), 10u);
    for (const auto& r : p.reports) EXPECT_LE(ReadTIFF(r.bytes).width, 41u);
    // The progress sink must receive one progress report per record, not one per file.
    EXPECT_EQ(p.progressReports.size(), 10u) << "progress after every record";

    // An unknown name: read as 691,200-byte and as 153,600-byte records.
    WriteFile(dir.path() / "Unknown.ithmb", Bytes(1'382'400, 0x80));
    RecordingProgress p2;
    EXPECT_EQ(ThumbFile(p2, dir.path() / "Unknown.ithmb"), 2 + 9);
}

TEST(ContactSheets, ThumbnailFilesBecomeSheets) {
    // A 4096-byte header precedes 100 tiles of 64 * 64 * 4 bytes. 1920 / 64 gives 30 columns, and
    // 100 tiles need 4 rows, so the sheet is 256 pixels high.
    const ContactSheetLayout l = LayOutContactSheets("Thumb64.data", 4096 + 100 * 64 * 64 * 4, 1920, 1080);
    EXPECT_EQ(l.tile, 64u);
    EXPECT_EQ(l.columns, 30u);
    EXPECT_EQ(l.sheetHeight, 64u * 4);
    EXPECT_EQ(l.sheets, 1u);
    // Ten bytes after the header do not hold one whole tile, so there are no thumbnails.
    EXPECT_EQ(LayOutContactSheets("Thumb32.data", 4096 + 10, 1920, 1080).thumbnails, 0u);
    // Too many rows for one sheet: sheets of the screen's height.
    const ContactSheetLayout tall = LayOutContactSheets("Thumb64.data", 4096 + 6000ull * 64 * 64 * 4, 1920, 1080);
    EXPECT_EQ(tall.sheetHeight, 1024u);
    // The expected count is a rounding-up division of the file size by the divisor written out
    // here.
    EXPECT_EQ(tall.sheets, (4096 + 6000ull * 64 * 64 * 4 + 1024ull * 30 * 64 * 64 * 4 - 1) / (1024ull * 30 * 64 * 64 * 4));

    Bytes file(4096, 0);
    // Thumbnail k has bytes 255, k, 100, 200 in every pixel. The sheet shows k, 100, 200, so the
    // first byte of each four does not reach the output.
    for (int k = 0; k < 35; ++k)
        for (int i = 0; i < 64 * 64; ++i) Append(file, {255, uint8_t(k), 100, 200});
    RecordingProgress p;
    Quarner q(p);
    ExtractorCall call(p, &q, std::make_shared<const CallSetup>(CallSetup{.data = MakeBuffer(file),
                                                                          .from = "/lib/Thumb64.data",
                                                                          .originally = "/lib/Thumb64.data"}));
    WholeInputState state;
    // Drives the format's first input reader directly; it reports one sheet and marks the input as
    // handled.
    FindFormat("ithmb")->inputReaders.at(0).read(call, state);
    EXPECT_EQ(state.count, 1);
    EXPECT_TRUE(state.handled);
    ASSERT_EQ(p.reports.size(), 1u);
    const TIFFPage sheet = ReadTIFF(p.reports[0].bytes);
    EXPECT_EQ(sheet.width, 1920u);
    // 35 thumbnails over 30 columns take two rows, so the sheet is 128 pixels high.
    EXPECT_EQ(sheet.height, 128u);
    // Thumbnail k sits at column k mod 30, row k / 30.
    EXPECT_EQ(sheet.at(1, 1), (std::array<uint8_t, 3>{0, 100, 200}));
    // Column 1, row 1 holds thumbnail 30 + 1 = 31.
    EXPECT_EQ(sheet.at(64 + 1, 64 + 1), (std::array<uint8_t, 3>{31, 100, 200}));
    EXPECT_EQ(sheet.at(64 * 29 + 5, 5), (std::array<uint8_t, 3>{29, 100, 200}));
    // Column 6, row 1 would be thumbnail 36, but only 0 to 34 exist, so the pixel stays black.
    EXPECT_EQ(sheet.at(64 * 6 + 5, 64 + 5), (std::array<uint8_t, 3>{0, 0, 0})) << "past the last thumbnail";
}

TEST(ContactSheets, LibraryLocations) {
    // The label maps to a path under HOME, and an unknown label yields an empty result.
    EXPECT_EQ(IPhotoSourcePath("32 x 32 Thumbs"), std::string(getenv("HOME")) + "/Pictures/iPhoto Library/Thumb32.data");
    EXPECT_FALSE(IPhotoSourcePath("Other"));
    EXPECT_EQ(ApertureSourceFor("Previews").filenameFilter, "/Previews/");
    EXPECT_EQ(ApertureSourceFor("Thumbnails").path, std::string(getenv("HOME")) + "/Pictures/Aperture Library.aplibrary");
}
