/*
 * Tests the JPEG search extractor: byte-exact finds of real and hand-made images in noise, the
 * structural rules a candidate must meet, short or damaged inputs, truncated images, largest-only
 * mode, images split across SWF records, the stop flag, and the Exif and ICC helpers. Segments
 * splits a JPEG into marker segments, HandMade and SOF0 assemble synthetic files, and Scan runs
 * quarneJPEG with the chosen settings. Each test checks the resulting reports for offset, bytes,
 * type, find number and naming.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/null_progress.h"
#include "engine/quarner.h"
#include "extractors/media/jpeg.h"
#include "extractors/media/still_images.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// One marker segment; `marker` is the byte after FF.
struct Segment {
    uint8_t marker;
    Bytes bytes;  // marker, length and body; for SOS everything to the end of the image
};

// Splits a libjpeg JPEG into its segments (SOI excluded).
std::vector<Segment> Segments(const Bytes& j) {
    std::vector<Segment> out;
    // Starts at 2 to step over SOI.
    size_t p = 2;
    while (p + 4 <= j.size()) {
        const uint8_t m = j[p + 1];
        // SOS has no length that covers its scan data, so the rest of the image is taken as this
        // segment and the walk ends.
        if (m == 0xDA) {
            out.push_back({m, Bytes(j.begin() + static_cast<long>(p), j.end())});
            break;
        }
        // The big-endian length counts itself but not the two marker bytes, hence p + 2 + len.
        // Input is expected to be a well-formed JPEG from MakeJPEG.
        const size_t len = static_cast<size_t>(j[p + 2]) << 8 | j[p + 3];
        out.push_back({m, Bytes(j.begin() + static_cast<long>(p), j.begin() + static_cast<long>(p + 2 + len))});
        p += 2 + len;
    }
    return out;
}


// A hand-made JPEG: SOI, the given segments, SOS with `scanBytes` of data, EOI.
Bytes HandMade(const std::vector<Bytes>& segments, size_t scanBytes) {
    // The SOS header declares a length of 8.
    Bytes j = {0xFF, 0xD8};
    for (const auto& s : segments) Append(j, s);
    Append(j, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    // Scan bytes cycle 0 to 199 and never reach 0xFF, so no marker appears inside the data.
    for (size_t i = 0; i < scanBytes; ++i) j.push_back(static_cast<uint8_t>(i % 200));
    Append(j, {0xFF, 0xD9});
    return j;
}
// A length field of 4 covers the length bytes and two body bytes.
const Bytes kAPP0 = {0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
const Bytes kDQT = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01};
// Length 11: precision 8, then big-endian height and width, then one component.
Bytes SOF0(uint16_t h, uint16_t w) {
    return {0xFF, 0xC0, 0x00, 0x0B, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 0x01, 0x01, 0x11, 0x00};
}

// The JPEG search over `data`; largest-only mode by the job's setting, or
// for a raw input opened from the window.
std::unique_ptr<ExtractorRun> Scan(const Bytes& data, const std::string& path = "/in/data.bin",
                                   bool largestOnly = false, bool commandLine = true, bool transferEXIF = false) {
    // Defaults: all finds, run from the command line, no Exif transfer.
    ExtractorSettings settings;
    settings.returnOnlyLargestFile = largestOnly;
    settings.runningFromCommandLine = commandLine;
    settings.transferEXIF = transferEXIF;
    return Extract(quarneJPEG, data, path, settings);
}

}  // namespace

TEST(JPEG, FindsRealImagesByteExactInNoise) {
    const Bytes baseline = MakeJPEG(64, 48, false, 1);
    const Bytes progressive = MakeJPEG(80, 40, true, 2);
    const Bytes withThumb = WithExifThumbnail(MakeJPEG(96, 64, false, 3), MakeJPEG(16, 16, false, 4));
    const Bytes input = Concat({RandomBytes(1001, 9), baseline, RandomBytes(333, 8), progressive, RandomBytes(7, 7),
                                withThumb, RandomBytes(500, 6)});
    auto run = Scan(input);
    ASSERT_EQ(run->returned, 3);
    ASSERT_EQ(run->progress.reports.size(), 3u);
    const Bytes* expected[] = {&baseline, &progressive, &withThumb};
    uint64_t offset = 1001;
    const uint64_t gaps[] = {333, 7};
    for (int i = 0; i < 3; ++i) {
        const Report& r = run->progress.reports[i];
        EXPECT_EQ(r.bytes, *expected[i]) << i;
        EXPECT_EQ(r.from, offset) << i;
        EXPECT_EQ(r.type, "jpg");
        EXPECT_EQ(r.foundNo, i);
        // The original is the input path without its extension.
        EXPECT_EQ(r.original, "/in/data");
        EXPECT_EQ(r.subFolder, "");
        if (i < 2) offset += expected[i]->size() + gaps[i];
    }
}

TEST(JPEG, StructuralCases) {
    struct Case {
        const char* name;
        Bytes image;
        bool reported;
    };
    // A candidate needs DQT and a frame marker before SOS, while APP0 is optional. For a 10 x 10
    // frame, 200 scan bytes pass but 400 do not, so scan length is bounded by frame size. A marker
    // below C0 rejects the image.
    const Case cases[] = {
        {"APP0 DQT SOF0 SOS EOI", HandMade({kAPP0, kDQT, SOF0(100, 100)}, 200), true},
        {"no APP0 but DQT and SOF0 before SOS", HandMade({kDQT, SOF0(100, 100)}, 200), true},
        {"SOS before any DQT", HandMade({kAPP0, SOF0(100, 100)}, 200), false},
        {"no frame marker", HandMade({kAPP0, kDQT}, 200), false},
        {"10x10 frame within 300 bytes", HandMade({kDQT, SOF0(10, 10)}, 200), true},
        {"10x10 frame longer than 300 bytes", HandMade({kDQT, SOF0(10, 10)}, 400), false},
        {"marker below C0", HandMade({kDQT, SOF0(100, 100), {0xFF, 0x10, 0x00, 0x02}}, 200), false},
    };
    for (const auto& c : cases) {
        const Bytes input = Concat({FillerBytes(300, 1), c.image, FillerBytes(300, 2)});
        auto run = Scan(input);
        ASSERT_EQ(run->progress.reports.size(), c.reported ? 1u : 0u) << c.name;
        if (c.reported) {
            EXPECT_EQ(run->progress.reports[0].bytes, c.image) << c.name;
            // The image starts right after the 300 filler bytes.
            EXPECT_EQ(run->progress.reports[0].from, 300u) << c.name;
        }
    }
}

TEST(JPEG, FrameSizeBoundsTheImageDataOfTinyImages) {
    // 16 x 16 pixels allow 768 bytes of image data; the tables before it do
    // not count, though libjpeg's take most of that.
    const Bytes tiny = MakeJPEG(16, 16, false, 1);
    // 768 = 16 * 16 * 3. libjpeg's tables push the file past that, and since they do not count,
    // the file is still found.
    ASSERT_GT(tiny.size(), 768u);
    auto whole = Scan(Concat({FillerBytes(10, 1), tiny, FillerBytes(10, 2)}));
    ASSERT_EQ(whole->progress.reports.size(), 1u);
    EXPECT_EQ(whole->progress.reports[0].bytes, tiny);
    // Its data running on far past what 16 x 16 pixels can need: not an end.
    const Bytes runOn = Concat({Head(tiny, tiny.size() - 2), FillerBytes(5000, 3), {0xFF, 0xD9}, FillerBytes(10, 4)});
    EXPECT_TRUE(Scan(Concat({FillerBytes(10, 1), runOn}))->progress.reports.empty());
}

TEST(JPEG, DoubledSOIStartsAtTheSecond) {
    const Bytes jpeg = MakeJPEG(32, 32, false, 5);
    auto run = Scan(Concat({FillerBytes(50, 1), {0xFF, 0xD8}, jpeg, FillerBytes(50, 2)}));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    // 50 filler bytes plus the first, stray SOI put the find at 52.
    EXPECT_EQ(run->progress.reports[0].from, 52u);
    EXPECT_EQ(run->progress.reports[0].bytes, jpeg);
}

TEST(JPEG, ShortBuffersAndTheDamagedFallback) {
    // A 100-byte buffer that opens with SOI and APP0 but is too short for any image.
    const Bytes hundred = Concat({{0xFF, 0xD8, 0xFF, 0xE0}, FillerBytes(96, 3)});
    auto plain = Scan(hundred, "/in/x.bin");
    EXPECT_EQ(plain->returned, 0);
    EXPECT_TRUE(plain->progress.reports.empty());

    // With a .jpg name, the same bytes come back whole as a damaged file in their own subfolder,
    // even though the count returned is 0.
    auto named = Scan(hundred, "/in/x.jpg");
    EXPECT_EQ(named->returned, 0);
    ASSERT_EQ(named->progress.reports.size(), 1u);
    const Report& r = named->progress.reports[0];
    EXPECT_EQ(r.type, "damaged.jpg");
    EXPECT_EQ(r.subFolder, "jpg - damaged");
    EXPECT_EQ(r.length, 100u);
    EXPECT_EQ(r.foundNo, 0);
    EXPECT_EQ(r.original, "/in/x");
}

TEST(JPEG, ScanDataWithANewSOIIsInvalid) {
    Bytes image = HandMade({kDQT, SOF0(100, 100)}, 200);
    // Writes FF D8 00 sixty bytes before the end, inside the scan data; this rejects the whole
    // candidate.
    image[image.size() - 60] = 0xFF;
    image[image.size() - 59] = 0xD8;
    image[image.size() - 58] = 0x00;
    auto run = Scan(Concat({FillerBytes(200, 1), image, FillerBytes(200, 2)}));
    EXPECT_TRUE(run->progress.reports.empty());
}

TEST(JPEG, TruncatedImageIsPartialAndItsInsidesAreFound) {
    const Bytes thumb = MakeJPEG(40, 40, false, 6);
    const Bytes whole = WithExifThumbnail(MakeJPEG(128, 128, false, 7), thumb);
    // Cutting 400 bytes from the end lands in the main scan data while the earlier Exif thumbnail
    // stays whole.
    const Bytes cut(whole.begin(), whole.end() - 400);  // ends inside the scan data
    for (bool largestOnly : {false, true}) {
        auto run = Scan(Concat({FillerBytes(64, 1), cut}), "/in/camera.nef", largestOnly, true);
        // Largest-only gives the same two reports here, both placed in the partial subfolder.
        ASSERT_EQ(run->progress.reports.size(), 2u) << largestOnly;
        const Report& partial = run->progress.reports[0];
        EXPECT_EQ(partial.subFolder, "Partial JPEG");
        EXPECT_EQ(partial.from, 64u);
        EXPECT_EQ(partial.bytes, cut);
        EXPECT_EQ(run->progress.reports[1].bytes, thumb);
        EXPECT_EQ(run->progress.reports[1].subFolder, "Partial JPEG");
    }
}

TEST(JPEG, LargestOnlyKeepsTheFirstLargest) {
    const Bytes small = MakeJPEG(32, 32, false, 1);
    const Bytes bigA = MakeJPEG(64, 64, false, 2, 90);
    Bytes bigB = bigA;
    // Flips one bit so the copy keeps bigA's length but differs in content. If that makes or sits
    // after an FF byte, another flip avoids creating a marker.
    bigB[bigB.size() / 2] ^= 0x01;  // same length, other bytes
    if (bigB[bigB.size() / 2] == 0xFF || bigB[bigB.size() / 2 - 1] == 0xFF) bigB[bigB.size() / 2] ^= 0x03;
    const Bytes input = Concat({FillerBytes(100, 1), small, bigA, FillerBytes(10, 2), bigB});
    // Opened from the window: a raw extension means largest-only.
    auto run = Scan(input, "/in/shot.nef", false, false);
    ASSERT_EQ(run->returned, 1);
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, bigA);
    // In this mode the report's offset is 0, not the image's place in the input.
    EXPECT_EQ(run->progress.reports[0].from, 0u);
    EXPECT_EQ(run->progress.reports[0].foundNo, 0);
    EXPECT_EQ(run->progress.reports[0].original, "/in/shot");
    // From the command line the same input yields all three.
    EXPECT_EQ(Scan(input, "/in/shot.nef", false, true)->returned, 3);
}

TEST(JPEG, SwfImageInTwoBlocksIsJoined) {
    const Bytes jpeg = MakeJPEG(48, 48, false, 11);
    Bytes tables = {0xFF, 0xD8}, image = {0xFF, 0xD8}, joined = {0xFF, 0xD8};
    // The tables blob gets every segment except SOF0 and SOS; the image blob gets SOF0 and SOS,
    // and SOS already ends with EOI.
    for (const auto& s : Segments(jpeg)) {
        if (s.marker == 0xC0 || s.marker == 0xDA) Append(image, s.bytes);
        else Append(tables, s.bytes);
    }
    Append(joined, Bytes(tables.begin() + 2, tables.end()));
    Append(joined, Bytes(image.begin() + 2, image.end()));
    // EOI is added to the tables only after `joined` is built, so the joined image has no EOI in
    // the middle.
    Append(tables, {0xFF, 0xD9});
    auto run = Scan(Concat({FillerBytes(40, 1), tables, image, FillerBytes(40, 2)}), "/in/movie.swf");
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, joined);
    // The tables' EOI and the image's SOI are dropped when joining: 4 bytes fewer.
    EXPECT_EQ(run->progress.reports[0].length, tables.size() + image.size() - 4);
}

TEST(JPEG, SwfTablesAndDefineBitsRecords) {
    // Unlike the test above, this split also drops APP0.
    auto split = [](const Bytes& jpeg, Bytes& tables, Bytes& image) {
        tables = {0xFF, 0xD8};
        image = {0xFF, 0xD8};
        for (const auto& s : Segments(jpeg)) {
            if (s.marker == 0xC0 || s.marker == 0xDA) Append(image, s.bytes);
            else if (s.marker != 0xE0) Append(tables, s.bytes);
        }
        Append(tables, {0xFF, 0xD9});
    };
    Bytes tables, imageA, imageB, unused;
    split(MakeJPEG(32, 32, false, 21, 75), tables, imageA);
    split(MakeJPEG(40, 24, false, 22, 75), unused, imageB);  // same quality: same tables
    auto defineBits = [](uint16_t id, const Bytes& image) {
        // A two-byte tag header, a 32-bit little-endian length covering the 2-byte id plus the
        // image, then the id and the image.
        return Concat({{0xBF, 0x01}, LE32(static_cast<uint32_t>(image.size() + 2)), {uint8_t(id), uint8_t(id >> 8)}, image});
    };
    const Bytes jpeg3 = MakeJPEG(24, 24, false, 23);
    // A tables record, two image records separated by filler, and a third record that carries a
    // complete JPEG with its own size field. Exactly two finds are expected.
    const Bytes input = Concat({FillerBytes(30, 1), {0x3F, 0x02}, LE32(static_cast<uint32_t>(tables.size())), tables,
                                defineBits(1, imageA), FillerBytes(9, 2), defineBits(2, imageB),
                                {0xFF, 0x08}, LE32(static_cast<uint32_t>(jpeg3.size() + 6)), {3, 0},
                                LE32(static_cast<uint32_t>(jpeg3.size())), jpeg3, FillerBytes(30, 3)});
    auto run = Scan(input, "/in/clip.swf");
    ASSERT_EQ(run->progress.reports.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Bytes& image = i == 0 ? imageA : imageB;
        // Each expected image is the shared tables without EOI, followed by the image without SOI.
        Bytes expected(tables.begin(), tables.end() - 2);
        expected.insert(expected.end(), image.begin() + 2, image.end());
        EXPECT_EQ(run->progress.reports[i].bytes, expected) << i;
        // Offsets are 0 for these joined finds.
        EXPECT_EQ(run->progress.reports[i].from, 0u);
        EXPECT_EQ(run->progress.reports[i].foundNo, i);
    }

    // Records whose lengths cannot be trusted hide nothing: a tables record
    // running past the buffer, and a DefineBits record whose image does not
    // end where its length says, stretched over a whole JPEG.
    const Bytes first = MakeJPEG(48, 32, false, 24), second = MakeJPEG(32, 48, false, 25);
    Bytes brokenImage = imageA;
    brokenImage.back() = 0x00;  // no EOI at its end
    // The first image record's length runs past its EOI-less image and over all of `first`. The
    // second tables record claims 0x7FFFFFF0 bytes, far past the buffer.
    const Bytes untrusted = Concat({FillerBytes(30, 4), {0x3F, 0x02}, LE32(static_cast<uint32_t>(tables.size())), tables,
                                    {0xBF, 0x01}, LE32(static_cast<uint32_t>(brokenImage.size() + first.size() + 40)),
                                    {9, 0}, brokenImage, FillerBytes(20, 5), first, FillerBytes(40, 6),
                                    {0x3F, 0x02}, LE32(0x7FFFFFF0), tables, FillerBytes(20, 7), second, FillerBytes(40, 8)});
    auto kept = Scan(untrusted, "/in/clip.swf");
    // Both whole JPEGs must appear among the reports whatever else is reported.
    for (const Bytes* whole : {&first, &second})
        EXPECT_TRUE(std::any_of(kept->progress.reports.begin(), kept->progress.reports.end(),
                                [&](const Report& r) { return r.bytes == *whole; }));
}

TEST(JPEG, StopEndsTheSearch) {
    RecordingProgress p;
    // The stop flag is set before the call, so the search returns 0 and reports nothing.
    p.stop = true;
    ExtractorCall call(p, CallSetup{.data = MakeBuffer(Concat({FillerBytes(100, 1), MakeJPEG(32, 32, false, 1)})),
                                    .from = "/a", .originally = "/a"});
    EXPECT_EQ(quarneJPEG(call), 0);
    EXPECT_TRUE(p.reports.empty());
}

TEST(JPEG, WholeInputSetsAtomicFound) {
    const Bytes jpeg = MakeJPEG(32, 32, false, 1);
    auto run = Scan(jpeg);
    // atomicFound is set only when the one find spans the whole input; twenty trailing bytes clear
    // it.
    EXPECT_TRUE(run->progress.atomicFound);
    EXPECT_FALSE(Scan(Concat({jpeg, FillerBytes(20, 1)}))->progress.atomicFound);
}

TEST(JPEGHelpers, ExifAndICCSegments) {
    const Bytes thumb = MakeJPEG(16, 16, false, 1);
    const Bytes plain = MakeJPEG(64, 64, false, 2);
    const Bytes withExif = WithExifThumbnail(plain, thumb);
    // Returns the APP1 segment, with its marker, within the first 67000 bytes.
    const auto exif = RawEXIFFromData(ByteView(withExif.data(), withExif.size()), 67000);
    ASSERT_TRUE(exif);
    EXPECT_EQ((*exif)[0], 0xFF);
    EXPECT_EQ((*exif)[1], 0xE1);
    // The size is the length field plus the two marker bytes.
    EXPECT_EQ(exif->size(), (size_t((*exif)[2]) << 8 | (*exif)[3]) + 2);
    EXPECT_FALSE(RawEXIFFromData(ByteView(plain.data(), plain.size()), 67000));
    // Cut to 100 bytes, the Exif segment is incomplete, so nothing is returned.
    EXPECT_FALSE(RawEXIFFromData(ByteView(withExif.data(), 100), 67000));

    // Length 0x10 = 16: two length bytes and 14 body bytes.
    const Bytes app2 = Concat({{0xFF, 0xE2, 0x00, 0x10}, Bytes(14, 'I')});
    Bytes withICC = {0xFF, 0xD8};
    Append(withICC, app2);
    withICC.insert(withICC.end(), plain.begin() + 2, plain.end());
    EXPECT_EQ(GetICCMarkerFromJPEGData(ByteView(withICC.data(), withICC.size())), app2);
    EXPECT_FALSE(GetICCMarkerFromJPEGData(ByteView(plain.data(), plain.size())));

    const auto merged = SetEXIFInJPEG(ByteView(plain.data(), plain.size()), ByteView(exif->data(), exif->size()),
                                      ByteView(app2.data(), app2.size()));
    ASSERT_TRUE(merged);
    // The result inserts Exif and then ICC right after SOI, ahead of the original segments.
    EXPECT_EQ(*merged, Concat({{0xFF, 0xD8}, *exif, app2, Bytes(plain.begin() + 2, plain.end())}));
    // Already carrying Exif, or an Exif segment too short: nothing.
    EXPECT_FALSE(SetEXIFInJPEG(ByteView(withExif.data(), withExif.size()), ByteView(exif->data(), exif->size()), {}));
    // 200 bytes are fewer than the segment's length field declares, so the merge is refused.
    EXPECT_FALSE(SetEXIFInJPEG(ByteView(plain.data(), plain.size()), ByteView(exif->data(), 200), {}));
}

TEST(JPEGHelpers, MetadataTransferFromARealFile) {
    const std::filesystem::path canon = std::filesystem::path(SILTRA_CORPUS) / "Canon.jpg";
    if (!std::filesystem::exists(canon)) GTEST_SKIP() << "corpus not present";
    TempDir dir;
    // The camera JPEG is copied under a raw extension so its metadata is read as that of the raw
    // file.
    const auto raw = dir.path() / "shot.nef";  // a file whose metadata exiv2 can read
    std::filesystem::copy_file(canon, raw);
    const Bytes preview = MakeJPEG(64, 64, false, 3);
    const Bytes withExif = WithExifThumbnail(MakeJPEG(40, 40, false, 4), MakeJPEG(16, 16, false, 5));

    // Opened from the window: largest-only for a raw extension.
    auto run = Scan(Concat({FillerBytes(50, 1), preview, FillerBytes(50, 2)}), raw.string(), false, false, true);
    ASSERT_EQ(run->progress.reports.size(), 1u);
    const Bytes& out = run->progress.reports[0].bytes;
    ASSERT_TRUE(RawEXIFFromData(ByteView(out.data(), out.size()), 67000)) << "Exif carried over";
    // The compressed image data is kept as it was.
    EXPECT_TRUE(std::equal(preview.begin() + 2, preview.end(), out.end() - static_cast<long>(preview.size() - 2)));

    auto kept = Scan(Concat({FillerBytes(50, 1), withExif}), raw.string(), false, false, true);
    ASSERT_EQ(kept->progress.reports.size(), 1u);
    EXPECT_EQ(kept->progress.reports[0].bytes, withExif) << "a preview with Exif stays unchanged";
    // Asked not to, the search leaves the preview as it is.
    ExtractorSettings fromWindow;
    fromWindow.runningFromCommandLine = false;
    RecordingProgress p;
    ExtractorCall call(p, CallSetup{.data = MakeBuffer(Concat({FillerBytes(50, 1), preview})), .from = raw.string(),
                                    .originally = raw.string(), .settings = &fromWindow});
    // The second argument false turns off the metadata transfer, so the preview comes back byte
    // for byte.
    EXPECT_EQ(quarneJPEG(call, false), 1);
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.reports[0].bytes, preview);
}

TEST(JPEG, RealFilesFromOtherProjects) {
    const std::filesystem::path corpus = SILTRA_CORPUS;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "corpus not present";
    struct Case {
        const char* file;
        size_t found;
        bool whole;  // the one find is the whole file
    };
    const Case cases[] = {
        {"flower.jpg", 1, true},          {"flower2.jpg", 1, true},   {"gen_flower2_progressive.jpg", 1, true},
        {"hopper.jpg", 1, true},          {"iptc.jpg", 1, true},      {"pil_sample_cmyk.jpg", 1, true},
        {"exif-72dpi-int.jpg", 1, true},  {"photoshop-200dpi.jpg", 1, true},
        {"sugarshack.mpo", 2, false},     // two views of a stereo photo
        {"gen_mjpeg.mov", 10, false},     // motion-JPEG frames
        {"Canon.jpg", 1, true},           // 8 x 8 pixels behind 2.6 KB of maker notes
    };
    for (const auto& c : cases) {
        const auto path = corpus / c.file;
        if (!std::filesystem::exists(path)) continue;
        const Bytes bytes = ReadFile(path);
        auto run = Scan(bytes);
        EXPECT_EQ(run->progress.reports.size(), c.found) << c.file;
        if (c.whole && run->progress.reports.size() == 1) {
            EXPECT_EQ(run->progress.reports[0].bytes, bytes) << c.file;
        }
        // Behind junk every offset moves by the junk's length, nothing else changes.
        auto shifted = Scan(Concat({RandomBytes(1237, 3), bytes}));
        ASSERT_EQ(shifted->progress.reports.size(), run->progress.reports.size()) << c.file;
        for (size_t i = 0; i < run->progress.reports.size(); ++i) {
            EXPECT_EQ(shifted->progress.reports[i].from, run->progress.reports[i].from + 1237) << c.file;
            EXPECT_EQ(shifted->progress.reports[i].bytes, run->progress.reports[i].bytes) << c.file;
        }
    }
}
