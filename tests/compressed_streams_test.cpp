// zlib, bzip2 and gzip streams: the decoders' lengths and caps, the search
// for streams inside other bytes, and gzip members at their exact length.
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/limits.h"
#include "extractors/archives/archives.h"
#include "extractors/archives/decompress.h"
#include "archive_samples.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;

namespace {

Bytes Bytes0(const BufferPtr& b) { return b ? Bytes(b->data(), b->data() + b->size()) : Bytes(); }

// The deflate search over `data` named `from`, from the input `originally`
// (the same unless given), on the row's explicit run or its silent one.
std::unique_ptr<ExtractorRun> Deflate(const Bytes& data, const std::string& from = "/in/disk.img",
                                      bool explicitRun = true, std::string originally = {}) {
    auto run = std::make_unique<ExtractorRun>();
    Quarner q(run->progress);
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = MakeBuffer(data), .from = from, .originally = originally.empty() ? from : originally});
    ExtractorCall call(run->progress, &q, setup, CallRange{.explicitRun = explicitRun});
    run->returned = quarneDeflate(call);
    return run;
}

std::unique_ptr<ExtractorRun> GZipScan(const Bytes& data, const std::string& path = "/in/disk.img") {
    return Extract(quarneGZip, data, path);
}

}  // namespace

TEST(Decompress, StreamsEndWhereTheirFormatSays) {
    const Bytes payload = MakeBMP(30, 30);
    struct Case {
        const char* name;
        Bytes stream;
        bool bzip2;
    };
    const Case cases[] = {{"zlib", Zlib(payload), false}, {"bzip2", BZip2(payload), true}};
    for (const auto& c : cases) {
        // At an odd offset, with more bytes after the stream.
        const Bytes data = Concat({RandomBytes(1234, 1), c.stream, RandomBytes(999, 2)});
        uint64_t consumed = 0;
        const BufferPtr out = c.bzip2 ? DecompressBZ2(ByteView(data.data(), data.size()), 1234, consumed)
                                      : Inflate(ByteView(data.data(), data.size()), 1234, consumed);
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(Bytes0(out), payload) << c.name;
        EXPECT_EQ(consumed, c.stream.size()) << c.name;
    }
}

TEST(Decompress, TruncatedDamagedAndOversizedStreamsGiveNothing) {
    const Bytes payload = RandomBytes(200'000, 3);  // several bzip2 blocks' worth of work
    const Bytes bz = BZip2(payload);
    const Bytes z = Zlib(payload);
    Bytes damaged = z;
    damaged[damaged.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        Bytes data;
        bool bzip2;
        DecompressStatus status;
    };
    const Case cases[] = {
        // libbz2 answers "OK" for ever on a cut stream: the loop must end.
        {"bzip2 cut short", Head(bz, bz.size() - 100), true, DecompressStatus::Truncated},
        {"zlib cut short", Head(z, z.size() - 100), false, DecompressStatus::Truncated},
        {"zlib damaged", damaged, false, DecompressStatus::Corrupt},
        {"not a stream", RandomBytes(5000, 4), false, DecompressStatus::Corrupt},
    };
    for (const auto& c : cases) {
        const ByteView v(c.data.data(), c.data.size());
        const Decompressed d = c.bzip2 ? DecompressBZ2At(v, 0, 1 << 30) : InflateAt(v, 0, DeflateWrapper::Zlib, 1 << 30);
        EXPECT_EQ(d.status, c.status) << c.name;
        uint64_t consumed = 0;
        EXPECT_FALSE(c.bzip2 ? DecompressBZ2(v, 0, consumed) : Inflate(v, 0, consumed)) << c.name;
    }
    // 40 times a small buffer is the most a stream may give.
    const Bytes zeros = ZerosStream(4 << 20);
    const Bytes small = Concat({zeros, Bytes(20'000, 0)});
    EXPECT_LT(small.size(), 200'000u);
    EXPECT_EQ(InflateAt(ByteView(small.data(), small.size()), 0, DeflateWrapper::Zlib,
                        limits::DecompressedOutputCap(small.size())).status,
              DecompressStatus::OverCap);
}

TEST(Decompress, LargeOutputMovesToDiskAndStaysWhole) {
    // Past the memory threshold the output lives in an unnamed file.
    const uint64_t n = limits::kSpillToDiskAbove + (5 << 20);
    const Bytes z = ZerosStream(n);
    const Decompressed d = InflateAt(ByteView(z.data(), z.size()), 0, DeflateWrapper::Zlib, n);
    ASSERT_TRUE(d.complete());
    ASSERT_EQ(d.data->size(), n);
    const ByteView out = d.data->view();
    EXPECT_EQ(out.at(0, 1), 0);
    EXPECT_EQ(out.at(n - 1, 1), 0);
    EXPECT_EQ(d.consumed, z.size());
    // One byte less is over the cap.
    EXPECT_EQ(InflateAt(ByteView(z.data(), z.size()), 0, DeflateWrapper::Zlib, n - 1).status, DecompressStatus::OverCap);
}

TEST(DeflateScan, StreamsInsideOtherBytesAreScannedAndSaved) {
    const Bytes tiff = MakeTIFF(false, 40, 30);
    const Bytes bmp = MakeBMP(30, 30);
    const Bytes unknown(400, 0x01);  // of no kind the sniffer knows
    const Bytes z = Zlib(tiff), bz = BZip2(bmp), plain = Zlib(unknown);
    // A false zlib header a few bytes before the real stream must not hide it.
    const Bytes data = Concat({RandomBytes(1001, 5), Bytes{0x78, 0x9C, 0x05}, RandomBytes(4, 6), z,
                               RandomBytes(333, 7), bz, RandomBytes(100, 8), plain, RandomBytes(500, 9)});
    const size_t zAt = 1001 + 3 + 4, bzAt = zAt + z.size() + 333, plainAt = bzAt + bz.size() + 100;
    const auto s = Deflate(data);
    const auto& handed = s->progress.handedBack;
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].bytes, tiff);
    EXPECT_EQ(handed[0].from, "/in/disk[" + std::to_string(zAt) + "]-inflated");
    EXPECT_EQ(handed[0].recursionLevel, 1);
    EXPECT_EQ(handed[1].bytes, bmp);
    EXPECT_EQ(handed[1].from, "/in/disk[" + std::to_string(bzAt) + "]-un-bzip2ed");
    EXPECT_EQ(handed[2].bytes, unknown);
    // Saved as what they hold; a stream of no known kind as "inflated".
    const auto& r = s->progress.reports;
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].type, "tif");
    EXPECT_EQ(r[0].bytes, tiff);
    EXPECT_EQ(r[0].original, "/in/disk[" + std::to_string(zAt) + "]");
    EXPECT_EQ(r[1].type, "bmp");
    EXPECT_EQ(r[2].type, "inflated");
    EXPECT_EQ(r[2].original, "/in/disk[" + std::to_string(plainAt) + "]");
    EXPECT_EQ(s->returned, 3);
}

TEST(DeflateScan, WhatIsSavedDependsOnTheInputAndThePass) {
    const Bytes unknown(400, 0x01);  // of no kind the sniffer knows
    const Bytes tiny(200, 'b');  // 250 bytes or less: ignored
    Bytes ole = Concat({Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, Bytes(2000, 0)});
    for (size_t i = 512; i < 516; ++i) ole[i] = i == 512 ? 0xFD : 0xFF;  // a workbook's first record
    const Bytes data = Concat({RandomBytes(500, 10), Zlib(unknown), RandomBytes(50, 11), Zlib(tiny),
                               RandomBytes(50, 12), Zlib(MakeTIFF(false, 20, 20)), RandomBytes(500, 13)});
    struct Case {
        const char* name;
        std::string from, originally;
        bool explicitRun;
        std::vector<std::string> savedTypes;
    };
    const Case cases[] = {
        {"explicit pass", "/in/disk.img", "", true, {"inflated", "tif"}},
        {"silent pass", "/in/disk.img", "", false, {"tif"}},
        {"an input of compressed streams", "/in/a.docx", "", true, {"tif"}},
        {"PDF content streams", "/in/doc.PDF", "", true, {}},
        {"PDF content streams, saved", "/in/doc.pdf", "/in/archive.zip", true, {"inflated", "inflated"}},
    };
    for (const auto& c : cases) {
        const auto s = Deflate(data, c.from, c.explicitRun, c.originally);
        std::vector<std::string> types;
        for (const auto& r : s->progress.reports) types.push_back(r.type);
        EXPECT_EQ(types, c.savedTypes) << c.name;
        EXPECT_EQ(s->progress.handedBack.size(), 2u) << c.name;  // every stream over 250 bytes
    }
    // A compressed spreadsheet (a compound file) is saved as a storage.
    const auto s = Deflate(Concat({RandomBytes(300, 14), Zlib(ole), RandomBytes(300, 15)}));
    ASSERT_EQ(s->progress.reports.size(), 1u);
    EXPECT_EQ(s->progress.reports[0].type, "ms-ole-storage");
}

TEST(DeflateScan, ABombIsDroppedWithALineInTheErrorLog) {
    const Bytes bomb = ZerosStream(1ull << 30);  // about a megabyte
    const Bytes after = Zlib(MakeBMP(20, 20));
    const auto s = Deflate(Concat({RandomBytes(100, 16), bomb, RandomBytes(100, 17), after, RandomBytes(100, 18)}));
    ASSERT_EQ(s->progress.errors.size(), 1u);
    EXPECT_NE(s->progress.errors[0].find("expands to more than"), std::string::npos);
    ASSERT_EQ(s->progress.reports.size(), 1u);  // the job goes on: the stream after it is found
    EXPECT_EQ(s->progress.reports[0].type, "bmp");
}

TEST(GZipScan, MembersAreSavedAtTheirExactLength) {
    const Bytes jpeg = MakeJPEG(40, 30, false, 1);
    const Bytes bmp = MakeBMP(16, 16);
    // A modern time stamp, the "unknown" system 255, a hostile stored name.
    const Bytes a = GZip(jpeg, {.mtime = 1'790'000'000, .os = 255, .name = "../../x"});
    const Bytes b1 = GZip(Head(bmp, 100)), b2 = GZip(Tail(bmp, 100));  // two members of one file
    Bytes broken = GZip(jpeg);
    broken[broken.size() - 6] ^= 1;  // its CRC no longer holds
    const Bytes data = Concat({RandomBytes(777, 20), a, RandomBytes(400, 21), b1, b2, RandomBytes(400, 22), broken,
                               RandomBytes(400, 23)});
    const auto s = GZipScan(data);
    const auto& r = s->progress.reports;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].from, 777u);
    EXPECT_EQ(r[0].bytes, a);
    EXPECT_EQ(r[0].type, "gz");
    EXPECT_EQ(r[1].bytes, Concat({b1, b2}));
    const auto& h = s->progress.handedBack;
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].bytes, jpeg);
    EXPECT_EQ(h[0].from, "/in/disk[777]");
    EXPECT_EQ(h[0].recursionLevel, 1);
    EXPECT_EQ(h[1].bytes, bmp);  // joined
    EXPECT_EQ(s->returned, 2);
}

TEST(GZipScan, AMemberCutByTheBufferKeepsItsBeginning) {
    const Bytes member = GZip(RandomBytes(100'000, 24));
    const Bytes data = Concat({RandomBytes(500, 25), Head(member, 60'000)});
    const auto s = GZipScan(data);
    ASSERT_EQ(s->progress.reports.size(), 1u);
    EXPECT_EQ(s->progress.reports[0].from, 500u);
    EXPECT_EQ(s->progress.reports[0].length, 60'000u);
    ASSERT_EQ(s->progress.handedBack.size(), 1u);  // what decoded of it is scanned
    EXPECT_GT(s->progress.handedBack[0].bytes.size(), 0u);
}

TEST(GZipScan, AGZipFileIsSavedWholeAndItsContentsScanned) {
    const Bytes tiff = MakeTIFF(false, 30, 30);
    const Bytes file = GZip(tiff);
    const auto s = GZipScan(file, "/in/picture.tif.gz");
    ASSERT_EQ(s->progress.reports.size(), 1u);
    EXPECT_EQ(s->progress.reports[0].bytes, file);
    EXPECT_EQ(s->progress.reports[0].original, "/in/picture.tif");
    ASSERT_EQ(s->progress.handedBack.size(), 1u);
    EXPECT_EQ(s->progress.handedBack[0].bytes, tiff);
    EXPECT_EQ(s->progress.handedBack[0].from, "/in/picture.tif");

    // Cut short: saved whole, what decodes is scanned, and the log says so.
    const auto cut = GZipScan(Head(file, file.size() - 20), "/in/picture.tif.gz");
    ASSERT_EQ(cut->progress.reports.size(), 1u);
    EXPECT_EQ(cut->progress.reports[0].length, file.size() - 20);
    EXPECT_EQ(cut->progress.errors, std::vector<std::string>{"Could not gunzip data\n"});

    // A bomb: 4 GiB of zeros in a few megabytes. Saved, not unpacked, noted.
    const Bytes bomb = ZerosStream(4ull << 30, true);
    const auto b = GZipScan(bomb, "/in/bomb.gz");
    ASSERT_EQ(b->progress.reports.size(), 1u);
    EXPECT_EQ(b->progress.reports[0].length, bomb.size());
    EXPECT_TRUE(b->progress.handedBack.empty());
    ASSERT_EQ(b->progress.errors.size(), 1u);
}

TEST(InstallerCreatorDir, EntriesAreReadWithinTheirBounds) {
    // One file entry of the second layout, named at 64 (byte 63 is 1).
    Bytes entry(80, 0);
    entry[0] = 80;
    entry[8] = 0x08, entry[9] = 0xE0, entry[10] = 0x07;  // 516104
    entry[24] = 100;                                      // decompressed size
    entry[28] = 16;                                       // offset
    entry[32] = 40;                                       // compressed size
    entry[63] = 1;
    const std::string name = "pic.jpg";
    std::copy(name.begin(), name.end(), entry.begin() + 64);
    const Bytes dir = Concat({Bytes{1, 0, 0, 0}, entry, Bytes(20, 0)});
    const auto entries = ParseInstallerCreatorDir(ByteView(dir.data(), dir.size()));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "pic.jpg");
    EXPECT_EQ((*entries)[0].offset, 16u);
    EXPECT_EQ((*entries)[0].compressedSize, 40u);
    // An entry size of 0, or one far past the data, makes the directory malformed.
    Bytes zero = dir;
    zero[4] = 0;
    EXPECT_FALSE(ParseInstallerCreatorDir(ByteView(zero.data(), zero.size())));
    Bytes far = dir;
    far[4] = 0xFF, far[5] = 0xFF;
    EXPECT_FALSE(ParseInstallerCreatorDir(ByteView(far.data(), far.size())));
    // A name that runs to the end of the data stays inside it.
    Bytes open = Head(dir, 4 + 64 + 3);
    open.resize(90, 'x');
    EXPECT_NO_FATAL_FAILURE(ParseInstallerCreatorDir(ByteView(open.data(), open.size())));
}

TEST(InstallShield, OnlyCabinetsAreOpenedAndDamagedOnesGiveNothing) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"not a cabinet", RandomBytes(5000, 30)},
        {"a signature and nothing else", Concat({Str("ISc("), RandomBytes(5000, 31)})},
        {"a signature and zeros", Concat({Str("ISc("), Bytes(5000, 0)})},
    };
    for (const auto& c : cases) {
        const std::string path = dir.str() + "/data1.cab";
        WriteFile(path, c.data);
        const auto run = Extract(quarneInstallShieldCAB, c.data, path);
        EXPECT_EQ(run->returned, 0) << c.name;
        EXPECT_TRUE(run->progress.reports.empty()) << c.name;
    }
}

TEST(HostileStreams, BrokenAndExpandingCandidatesCostBoundedWork) {
    // gzip members cut short, 300 bytes apart: each would run to the end of
    // the buffer, so each saved as a beginning would take the rest of it.
    Bytes cutMembers;
    const Bytes member = GZip(RandomBytes(5000, 60));
    while (cutMembers.size() < (1 << 20)) Append(cutMembers, Head(member, 300));
    const auto g = GZipScan(cutMembers);
    uint64_t saved = 0;
    for (const auto& r : g->progress.reports) saved += r.length;
    EXPECT_LE(saved, cutMembers.size());

    // Small bzip2 streams that each expand far beyond what the buffer may
    // give: the search stops once its decoding work is spent, saying so once.
    const Bytes bomb = BZip2(Bytes(8 << 20, 0));
    Bytes bombs;
    while (bombs.size() < 100'000) Append(bombs, Concat({bomb, RandomBytes(50, uint32_t(bombs.size()))}));
    const auto d = Deflate(bombs);
    EXPECT_TRUE(d->progress.handedBack.empty());
    ASSERT_FALSE(d->progress.errors.empty());
    EXPECT_LE(d->progress.errors.size(), size_t(limits::kMaxErrorLinesPerRun) + 1);
    EXPECT_NE(d->progress.errors.back().find("are not listed"), std::string::npos) << d->progress.errors.back();
}

TEST(HostileStreams, ABufferThatOnlyBeginsLikeGZipIsSearchedNotSavedWhole) {
    const Bytes jpeg = MakeJPEG(30, 20, false, 61);
    const Bytes data = Concat({Bytes{0x1F, 0x8B, 0x08, 0x00}, RandomBytes(2000, 62), GZip(jpeg), RandomBytes(500, 63)});
    const auto s = GZipScan(data);
    ASSERT_EQ(s->progress.reports.size(), 1u);
    EXPECT_EQ(s->progress.reports[0].from, 2004u);
    ASSERT_EQ(s->progress.handedBack.size(), 1u);
    EXPECT_EQ(s->progress.handedBack[0].bytes, jpeg);
}
