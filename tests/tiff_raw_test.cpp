// TIFF and camera raw files found and measured in other bytes.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <tiffio.h>

#include "engine/quarner.h"
#include "extractors/media/raw_convert.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// A real TIFF from libtiff in the given byte order.
Bytes MakeTIFF(bool bigEndian, uint32_t w, uint32_t h) {
    TempDir dir;
    const std::string path = dir.str() + "/made.tif";
    TIFF* t = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    Bytes row(w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t(x + y);
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return ReadFile(path);
}

// A hand-made little-endian TIFF: one IFD with the given extra entries, one
// strip of `stripBytes` at `stripAt`; entries are (tag, type, count, value).
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};
Bytes HandTIFF(std::vector<Entry> entries, uint32_t stripAt, uint32_t stripBytes, size_t total,
               const std::vector<std::pair<uint32_t, std::string>>& blobs = {}, uint32_t ifdAt = 8) {
    entries.push_back({273, 4, 1, stripAt});
    entries.push_back({279, 4, 1, stripBytes});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Bytes t(total, 0x01);
    auto put16 = [&](size_t at, uint16_t v) { t[at] = uint8_t(v), t[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) t[at + size_t(i)] = uint8_t(v >> (8 * i)); };
    t[0] = 'I', t[1] = 'I';
    put16(2, 42);
    put32(4, ifdAt);
    put16(ifdAt, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = ifdAt + 2 + 12 * i;
        put16(e, entries[i].tag);
        put16(e + 2, entries[i].type);
        put32(e + 4, entries[i].count);
        put32(e + 8, entries[i].value);
    }
    put32(ifdAt + 2 + 12 * entries.size(), 0);
    for (const auto& [at, text] : blobs) std::copy(text.begin(), text.end(), t.begin() + at);
    return t;
}

struct Run {
    RecordingProgress progress;
    int returned = 0;
};

std::unique_ptr<Run> TIFFScan(const Bytes& data, bool raw) {
    auto run = std::make_unique<Run>();
    Quarner q(run->progress);
    run->returned = q.quarneTIFF(MakeBuffer(data), "/in/card.bin", "/in/card.bin", raw);
    return run;
}

const Entry kSize[] = {{256, 3, 1, 16}, {257, 3, 1, 16}};

}  // namespace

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
    EXPECT_EQ(run->progress.reports[0].length, 5000u);

    // No tag 257: not reported, yet counted.
    auto noLength = TIFFScan(Concat({HandTIFF({{256, 3, 1, 16}}, 4000, 1000, 5020), FillerBytes(600, 1)}), false);
    EXPECT_TRUE(noLength->progress.reports.empty());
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
        EXPECT_EQ(TIFFScan(input, false)->progress.reports[0].type, "tiff") << c.name;
    }
    // Kodak TIFF/EP files are 17,000 bytes longer than their extent, never past the buffer.
    std::vector<Entry> kodak(std::begin(kSize), std::end(kSize));
    kodak.push_back({271, 2, 6, 600});
    kodak.push_back({37398, 1, 4, 1});
    auto k = TIFFScan(Concat({HandTIFF(kodak, 4000, 1000, 5000, {{600, "Kodak"}}), FillerBytes(20'000, 5)}), true);
    ASSERT_EQ(k->progress.reports.size(), 1u);
    EXPECT_EQ(k->progress.reports[0].type, "dcr");
    EXPECT_EQ(k->progress.reports[0].length, 22'000u);
    auto capped = TIFFScan(Concat({HandTIFF(kodak, 4000, 1000, 5000, {{600, "Kodak"}}), FillerBytes(3000, 5)}), true);
    EXPECT_EQ(capped->progress.reports[0].length, 8000u);
    // A CR2 marker after the header: "cr2" with recovery, "tiff" without.
    Bytes cr2 = HandTIFF(std::vector<Entry>(std::begin(kSize), std::end(kSize)), 4000, 1000, 5000, {}, 16);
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
        RecordingProgress p;
        Quarner q(p);
        q.quarneRAF(MakeBuffer(Concat({FillerBytes(4096, 1), raf, FillerBytes(3000, 2)})), "/in/x.bin", "/in/x.bin");
        if (!c.length) {
            EXPECT_TRUE(p.reports.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(p.reports.size(), 1u) << c.name;
        EXPECT_EQ(p.reports[0].from, 4096u) << c.name;
        EXPECT_EQ(p.reports[0].length, *c.length) << c.name;
        EXPECT_EQ(p.reports[0].type, "raf") << c.name;
    }

    // Minolta MRW: the image size uses the data-size byte for 'R', the pixel size for 'Y'.
    for (uint8_t storage : {uint8_t('R'), uint8_t('Y')}) {
        Bytes mrw = {0, 'M', 'R', 'M', 0, 0, 0, 100, 0, 'P', 'R', 'D'};
        mrw.resize(24, 0);
        Append(mrw, {0x01, 0xF4, 0x02, 0x58});  // height 500, width 600
        mrw.resize(32, 0);
        Append(mrw, {12, 16, storage});
        mrw.resize(600'000, 0x20);
        RecordingProgress pm;
        Quarner qm(pm);
        qm.quarneMRW(MakeBuffer(Concat({FillerBytes(300, 2), mrw})), "/in/x.bin", "/in/x.bin");
        ASSERT_EQ(pm.reports.size(), 1u);
        EXPECT_EQ(pm.reports[0].length, 108u + 500u * 600u * (storage == 'R' ? 12u : 16u) / 8u);
    }

    // Canon CRW: "II", "HEAPCCDR" at 6; the last 4 bytes point at the root directory.
    const uint32_t dirOffset = 1'000'100, entries = 3;
    const uint32_t total = dirOffset + 28 + 10 * entries + 4;  // i = o + 28 + 10n, plus the pointer
    Bytes crw(total, 0x41);
    crw[0] = 'I', crw[1] = 'I';
    std::copy_n("HEAPCCDR", 8, crw.begin() + 6);
    crw[26 + dirOffset] = uint8_t(entries);
    crw[26 + dirOffset + 1] = 0;
    const uint32_t at = total - 4;
    for (int i = 0; i < 4; ++i) crw[at + size_t(i)] = uint8_t(dirOffset >> (8 * i));
    RecordingProgress pc;
    Quarner qc(pc);
    qc.quarneCRW(MakeBuffer(Concat({FillerBytes(1000, 3), crw, FillerBytes(100, 4)})), "/in/x.bin", "/in/x.bin");
    ASSERT_EQ(pc.reports.size(), 1u);
    EXPECT_EQ(pc.reports[0].from, 1000u);
    EXPECT_EQ(pc.reports[0].length, total);
}

TEST(RawConversion, RealRawFileToJPEGAndTIFF) {
    const auto dng = std::filesystem::path(SILTRA_CORPUS) / "DNG.dng";
    if (!std::filesystem::exists(dng)) GTEST_SKIP() << "corpus not present";
    const auto jpeg = CGConvertRawToJPEG(dng.string(), "jpg");
    ASSERT_TRUE(jpeg);
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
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
