// TIFF and camera raw files found and measured in other bytes.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <tiffio.h>

#include "extractors/media/raw_convert.h"
#include "extractors/media/still_images.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// Builds a run that owns its progress recorder and hands quarneTIFF a call whose source and
// original name are both "/in/card.bin". The extractor's return value goes into run->returned.
// Returning the run keeps the recorded reports readable after the call object is gone. The raw
// flag decides whether camera raw types may be reported.
std::unique_ptr<ExtractorRun> TIFFScan(const Bytes& data, bool raw) {
    auto run = std::make_unique<ExtractorRun>();
    ExtractorCall call(run->progress,
                       CallSetup{.data = MakeBuffer(data), .from = "/in/card.bin", .originally = "/in/card.bin"});
    run->returned = quarneTIFF(call, raw);
    return run;
}

// Tags 256 and 257 are the TIFF image width and length, each type 3 (SHORT) with one value, 16.
// Every hand-made directory in these tests starts from these two.
const Entry kSize[] = {{256, 3, 1, 16}, {257, 3, 1, 16}};

}  // namespace

// The TIFF sits between two 1000-byte fillers, once little-endian and once big-endian. The single
// report must start at 1000 and hold the file's exact bytes. Its original name is the input path
// with the extension dropped.
TEST(TIFF, RealFilesInBothByteOrders) {
    for (bool big : {false, true}) {
        const Bytes tiff = MakeTIFF(big, 40, 30);
        auto run = TIFFScan(Concat({FillerBytes(1000, 1), tiff, FillerBytes(1000, 2)}), false);
        ASSERT_EQ(run->progress.reports.size(), 1u) << big;
        EXPECT_EQ(run->progress.reports[0].bytes, tiff) << big;
        EXPECT_EQ(run->progress.reports[0].from, 1000u);
        EXPECT_EQ(run->progress.reports[0].type, "tiff");
        EXPECT_EQ(run->progress.reports[0].original, "/in/card");
    }
}

TEST(TIFF, ExtentRulesAndRejections) {
    const std::vector<Entry> size(std::begin(kSize), std::end(kSize));
    // Strips ending at 5,000 with other bytes behind: length 5,000.
    auto run = TIFFScan(Concat({HandTIFF(size, 4000, 1000, 5020), FillerBytes(600, 1)}), false);
    ASSERT_EQ(run->progress.reports.size(), 1u);
    // The strip at 4000 holds 1000 bytes and so ends at 4000 + 1000 = 5000. The extent is
    // therefore 5000, not the 5020 given as HandTIFF's fourth argument.
    EXPECT_EQ(run->progress.reports[0].length, 5000u);

    // Tiles beside strips: each kind's offsets pair with its own counts.
    std::vector<Entry> tiled = size;
    // Tags 324 and 325 are tile offsets and tile byte counts, type 4 (LONG). The tile at 4000 of
    // 1000 bytes ends at 5000, and the strip at 6000 of 500 bytes ends at 6500, so the expected
    // 6500 is the larger end. Pairing the strip offset with the tile count would give 7000
    // instead.
    tiled.insert(tiled.end(), {{324, 4, 1, 4000}, {325, 4, 1, 1000}});
    auto tiles = TIFFScan(Concat({HandTIFF(tiled, 6000, 500, 7000), FillerBytes(600, 1)}), false);
    ASSERT_EQ(tiles->progress.reports.size(), 1u);
    EXPECT_EQ(tiles->progress.reports[0].length, 6500u);

    // No tag 257: not reported, yet counted.
    auto noLength = TIFFScan(Concat({HandTIFF({{256, 3, 1, 16}}, 4000, 1000, 5020), FillerBytes(600, 1)}), false);
    EXPECT_TRUE(noLength->progress.reports.empty());
    // The return value counts the candidate even though nothing is reported, so returned and the
    // report list disagree here.
    EXPECT_EQ(noLength->returned, 1);

    // A strip past the end of the buffer rejects the candidate.
    EXPECT_TRUE(TIFFScan(Concat({FillerBytes(300, 2), HandTIFF(size, 4000, 90000, 5020)}), false)->progress.reports.empty());

    // Inside a JPEG's Exif block: not a TIFF of its own.
    EXPECT_TRUE(TIFFScan(Concat({FillerBytes(300, 2), {'E', 'x', 'i', 'f', 0, 0}, HandTIFF(size, 4000, 1000, 5020),
                                 FillerBytes(600, 1)}), false)->progress.reports.empty());
}

TEST(TIFF, RawFilesNamedByCamera) {
    struct Case {
        const char* name;
        std::vector<Entry> extra;
        std::vector<std::pair<uint32_t, std::string>> blobs;
        const char* withRecovery;
    };
    // Entries are {tag, type, count, value}. For ASCII (type 2) the count includes the closing
    // NUL: "NIKON CORPORATION" is 17 + 1 = 18 and "SONY" is 4 + 1 = 5. The value is the offset
    // where that case's blob string is placed. 271 is Make, 272 Model, 37398 the TIFF/EP standard
    // ID, 37500 MakerNote and 50706 DNGVersion.
    const Case cases[] = {
        {"nikon TIFF/EP", {{271, 2, 18, 600}, {37398, 1, 4, 0x01}, {37500, 7, 8, 700}}, {{600, "NIKON CORPORATION"}}, "nef"},
        {"dng", {{50706, 1, 4, 0x01}}, {}, "dng"},
        {"pentax", {{271, 2, 7, 600}, {37500, 7, 8, 700}}, {{600, "PENTAX"}}, "pef"},
        {"sony model", {{271, 2, 5, 600}, {272, 2, 10, 620}}, {{600, "SONY"}, {620, "DSLR-A100"}}, "arw"},
        {"plain", {}, {}, "tiff"},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries(std::begin(kSize), std::end(kSize));
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const Bytes file = HandTIFF(entries, 4000, 1000, 5000, c.blobs);
        const Bytes input = Concat({FillerBytes(512, 3), file, FillerBytes(600, 4)});
        auto on = TIFFScan(input, true);
        ASSERT_EQ(on->progress.reports.size(), 1u) << c.name;
        EXPECT_EQ(on->progress.reports[0].type, c.withRecovery) << c.name;
        EXPECT_EQ(on->progress.reports[0].bytes, file) << c.name;
        // Without the raw flag, every case here is reported as "tiff", so the camera type depends
        // on that flag.
        EXPECT_EQ(TIFFScan(input, false)->progress.reports[0].type, "tiff") << c.name;
    }
    // Kodak TIFF/EP files are 17,000 bytes longer than their extent, never past the buffer.
    std::vector<Entry> kodak(std::begin(kSize), std::end(kSize));
    kodak.push_back({271, 2, 6, 600});
    kodak.push_back({37398, 1, 4, 1});
    // The file's extent is 4000 + 1000 = 5000. Kodak's extra 17,000 makes 22,000, which fits in
    // this buffer of 5000 + 20,000 bytes.
    auto k = TIFFScan(Concat({HandTIFF(kodak, 4000, 1000, 5000, {{600, "Kodak"}}), FillerBytes(20'000, 5)}), true);
    ASSERT_EQ(k->progress.reports.size(), 1u);
    EXPECT_EQ(k->progress.reports[0].type, "dcr");
    EXPECT_EQ(k->progress.reports[0].length, 22'000u);
    auto capped = TIFFScan(Concat({HandTIFF(kodak, 4000, 1000, 5000, {{600, "Kodak"}}), FillerBytes(3000, 5)}), true);
    // With only 3000 bytes after the file, the buffer ends at 5000 + 3000 = 8000, so the length is
    // cut there.
    EXPECT_EQ(capped->progress.reports[0].length, 8000u);
    // A CR2 marker after the header: "cr2" with recovery, "tiff" without.
    Bytes cr2 = HandTIFF(std::vector<Entry>(std::begin(kSize), std::end(kSize)), 4000, 1000, 5000, {}, 16);
    // Bytes 8, 9 and 10, just after the 8-byte TIFF header, become 'C', 'R' and 2.
    cr2[8] = 'C', cr2[9] = 'R', cr2[10] = 2;
    const Bytes input = Concat({FillerBytes(512, 6), cr2, FillerBytes(600, 7)});
    EXPECT_EQ(TIFFScan(input, true)->progress.reports.at(0).type, "cr2");
    EXPECT_EQ(TIFFScan(input, false)->progress.reports.at(0).type, "tiff");
}

TEST(RawFinders, HeadersMeasuredAsTheyDeclare) {
    // Fuji RAF at 4,096 (big-endian header): the JPEG preview, CFA header and
    // CFA data pairs at 84, 92 and 100 give the end; further pairs count only
    // when they continue a counted block, so unrelated header words do not.
    struct RAFCase {
        const char* name;
        std::vector<std::pair<size_t, uint32_t>> words;  // header offset, value
        uint32_t fileSize;
        std::optional<uint64_t> length;
    };
    // In the first case the blocks end at 148 + 300 = 448, 450 + 100 = 550 and 600 + 700 = 1300.
    // In the readout case, the pairs at 120 and 128 start at 1300 and 1380, just where earlier
    // blocks ended, so the end grows to 1400. Overlap: 148 + 400 = 548 passes the next start, 450.
    // Offset 100 falls among the header's own words. 600 + 90,000 runs past the buffer.
    const RAFCase rafs[] = {
        {"three blocks", {{84, 148}, {88, 300}, {92, 450}, {96, 100}, {100, 600}, {104, 700}}, 1400, 1300},
        {"an unrelated field after them",
         {{84, 148}, {88, 300}, {92, 450}, {96, 100}, {100, 600}, {104, 700}, {108, 0}, {112, 12'568'576}}, 1400, 1300},
        {"a second readout continuing the first",
         {{84, 148}, {88, 300}, {92, 449}, {96, 100}, {100, 600}, {104, 700}, {120, 1300}, {124, 80}, {128, 1380}, {132, 20}},
         1400, 1400},
        {"blocks that overlap", {{84, 148}, {88, 400}, {92, 450}, {96, 100}, {100, 600}, {104, 700}}, 1400, {}},
        {"a block inside the header", {{84, 148}, {88, 300}, {92, 100}, {96, 100}, {100, 600}, {104, 700}}, 1400, {}},
        {"a block past the end of the buffer", {{84, 148}, {88, 300}, {92, 450}, {96, 100}, {100, 600}, {104, 90'000}}, 1400, {}},
    };
    for (const auto& c : rafs) {
        Bytes raf = Str("FUJIFILMCCD-RAW ");
        raf.resize(c.fileSize, 0x30);
        for (auto [at, value] : c.words)
            for (int i = 0; i < 4; ++i) raf[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
        const auto run = Extract(quarneRAF, Concat({FillerBytes(4096, 1), raf, FillerBytes(3000, 2)}), "/in/x.bin");
        const std::vector<Report>& reports = run->progress.reports;
        if (!c.length) {
            EXPECT_TRUE(reports.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].from, 4096u) << c.name;
        EXPECT_EQ(reports[0].length, *c.length) << c.name;
        EXPECT_EQ(reports[0].type, "raf") << c.name;
    }

    // Minolta MRW: the image size uses the data-size byte for 'R', the pixel size for 'Y'.
    for (uint8_t storage : {uint8_t('R'), uint8_t('Y')}) {
        const Bytes mrw = MakeMRW(storage);
        const auto reports = RunRow("raw", Concat({FillerBytes(300, 2), mrw, FillerBytes(300, 3)}));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].length, 108u + 500u * 600u * (storage == 'R' ? 12u : 16u) / 8u);
        EXPECT_EQ(reports[0].bytes, mrw);
    }
    // A Canon CRW ends where the directory its last 4 bytes point at ends.
    const Bytes crw = MakeCRW();
    const auto reports = RunRow("raw", Concat({FillerBytes(1000, 3), crw, FillerBytes(100, 4)}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].from, 1000u);
    EXPECT_EQ(reports[0].bytes, crw);
}

// Skipped when the corpus DNG is absent. The JPEG output is checked by reading its header with
// libjpeg from memory. The "tiff" output must begin with the 'I' or 'M' of a TIFF byte-order mark.
// Random bytes saved as .nef must make the conversion return nothing.
TEST(RawConversion, RealRawFileToJPEGAndTIFF) {
    const auto dng = std::filesystem::path(SILTRA_CORPUS) / "DNG.dng";
    if (!std::filesystem::exists(dng)) GTEST_SKIP() << "corpus not present";
    const auto jpeg = CGConvertRawToJPEG(dng.string(), "jpg");
    ASSERT_TRUE(jpeg);
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager is attached before jpeg_create_decompress. With jpeg_std_error, a decoding
    // failure ends the process instead of failing only this test.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg->data(), jpeg->size());
    ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
    EXPECT_GT(d.image_width, 1000u);
    jpeg_destroy_decompress(&d);
    const auto tiff = CGConvertRawToJPEG(dng.string(), "tiff");
    ASSERT_TRUE(tiff);
    EXPECT_TRUE((*tiff)[0] == 'I' || (*tiff)[0] == 'M');
    const Bytes noise = RandomBytes(5000, 1);
    TempDir dir;
    WriteFile(dir.path() / "noise.nef", noise);
    EXPECT_FALSE(CGConvertRawToJPEG((dir.path() / "noise.nef").string(), "jpg"));
}
