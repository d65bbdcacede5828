// JPEG 2000 files whose codestream box runs "to the end of the file", found
// inside other bytes and measured by their own segment and tile-part lengths.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <vips/vips.h>

#include "extractors/media/still_images.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// Random bytes as a disk image goes on after a file, with an FF D9 pair at
// 64: the first where an open codestream used to end. Byte 0 is no marker and
// bytes 4-7 no box type, so every walk stops at the file's end.
constexpr size_t kFirstEndPair = 64;
Bytes After(size_t n, uint32_t seed) {
    Bytes t = RandomBytes(n, seed);
    for (size_t i = 0; i < kFirstEndPair; ++i)
        if (t[i] == 0xFF) t[i] = 0x7F;
    t[0] = 0x00;
    for (size_t i = 4; i < 8; ++i) t[i] = 0x01;
    t[kFirstEndPair] = 0xFF;
    t[kFirstEndPair + 1] = 0xD9;
    return t;
}

std::unique_ptr<ExtractorRun> FindJP2(const Bytes& data) { return Extract(quarneJP2, data, "/in/disk.img"); }


TEST(JP2Walk, OpenCodestreamEndsWhereItsOwnLengthsSay) {
    const Bytes tiles = Concat({TilePart(0, 300, 11), TilePart(1, 517, 12)});
    const Bytes comment = Segment(0xFF64, Concat({BE16(0), {'a', 0xFF, 0xD9, 'b'}}));  // binary comment holding FF D9
    const Bytes noEnd = OpenJP2(Concat({MainHeader(), tiles}));
    struct Case {
        const char* name;
        Bytes file;         // as embedded
        bool endsBuffer;    // nothing follows it
        size_t takenAfter;  // bytes after the file the find takes too
    };
    const Case cases[] = {
        {"end marker", OpenJP2(Concat({MainHeader(), tiles, kEOC})), false, 0},
        {"no end marker: after the last tile-part", noEnd, false, 0},
        {"no tile-part: after the main header", OpenJP2(MainHeader(Segment(0xFF64, Concat({BE16(1), Str("stripped")})))), false, 0},
        {"last tile-part open to the end marker",
         OpenJP2(Concat({MainHeader(), TilePart(0, 300, 11), TilePart(1, 517, 12, 0), kEOC})), false, 0},
        {"FF D9 inside a header segment", OpenJP2(Concat({MainHeader(comment), tiles, kEOC})), false, 0},
        {"64-bit box length", OpenJP2(Concat({MainHeader(), tiles, kEOC}), true), false, 0},
        {"tile-part cut by the buffer's end", Head(noEnd, noEnd.size() - 40), true, 0},
        {"SOT cut by the buffer's end", Concat({noEnd, {0xFF, 0x90, 0x00, 0x0A, 0x00}}), true, 0},
        // Walks that fail leave the end to the search for FF D9.
        {"no SOC", OpenJP2(Concat({Tail(MainHeader(), 2), tiles})), false, kFirstEndPair + 2},
        {"Psot below 14", OpenJP2(Concat({MainHeader(), TilePart(0, 300, 11, 13)})), false, kFirstEndPair + 2},
        // SOC, SIZ and filler whose length field (4369) lands inside the buffer.
        {"SIZ length not that of its components", OpenJP2(Concat({{0xFF, 0x4F, 0xFF, 0x51}, Bytes(40, 0x11)})), false,
         kFirstEndPair + 2},
    };
    const Bytes before = RandomBytes(1001, 7);  // an odd offset
    for (const auto& c : cases) {
        const Bytes after = c.endsBuffer ? Bytes() : After(8000, 8);
        auto run = FindJP2(Concat({before, c.file, after}));
        EXPECT_EQ(run->returned, 0) << c.name;
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        const Report& r = run->progress.reports[0];
        EXPECT_EQ(r.from, before.size()) << c.name;
        EXPECT_EQ(r.foundNo, 0) << c.name;
        const Bytes expected = Concat({c.file, Head(after, c.takenAfter)});
        EXPECT_EQ(r.length, expected.size()) << c.name;
        EXPECT_EQ(r.bytes, expected) << c.name;
        if (c.endsBuffer) {
            EXPECT_EQ(r.from + r.length, before.size() + c.file.size()) << c.name;
        }
    }
}

TEST(JP2Walk, CutAnywhereGivesAPrefixOfTheFile) {
    const Bytes file = OpenJP2(Concat({MainHeader(), TilePart(0, 100, 61), TilePart(1, 90, 62), kEOC}));
    const Bytes before = RandomBytes(101, 63);
    for (size_t cut = 1; cut <= file.size(); ++cut) {
        auto run = FindJP2(Concat({before, Head(file, cut)}));
        ASSERT_LE(run->progress.reports.size(), 1u) << cut;
        if (run->progress.reports.empty()) continue;
        const Report& r = run->progress.reports[0];
        EXPECT_EQ(r.from, before.size()) << cut;
        ASSERT_LE(r.length, cut) << cut;
        EXPECT_EQ(r.bytes, Head(file, r.length)) << cut;
    }
}

TEST(JP2Walk, BrokenCandidateHidesNoLaterFile) {
    const Bytes second = OpenJP2(Concat({MainHeader(), TilePart(0, 200, 21), kEOC}));
    const Bytes third = OpenJP2(Concat({MainHeader(), TilePart(0, 250, 22)}));
    // A damaged file whose one box claims the next file as its contents and
    // then meets no box: its walk stops between the second and third files.
    const Bytes broken = Concat({BE32(12), Str("jP  "), {0x0D, 0x0A, 0x87, 0x0A}, BE32(20), Str("ftypjp2 "), BE32(0),
                                 Str("jp2 "), BE32(uint32_t(8 + second.size())), Str("free")});
    const Bytes gap(8, 0x01);  // neither a box nor a marker
    const Bytes before = RandomBytes(333, 31);
    auto run = FindJP2(Concat({before, broken, second, gap, third, After(500, 32)}));
    EXPECT_EQ(run->returned, 0);
    ASSERT_EQ(run->progress.reports.size(), 2u);
    EXPECT_EQ(run->progress.reports[0].from, before.size() + broken.size());
    EXPECT_EQ(run->progress.reports[0].length, second.size());
    EXPECT_EQ(run->progress.reports[0].bytes, second);
    EXPECT_EQ(run->progress.reports[1].from, before.size() + broken.size() + second.size() + gap.size());
    EXPECT_EQ(run->progress.reports[1].bytes, third);
}

TEST(JP2Walk, FilesBackToBackAreAllFound) {
    const Bytes files[] = {
        SizedJP2(Concat({MainHeader(), TilePart(0, 90, 41), kEOC})),
        OpenJP2(Concat({MainHeader(), TilePart(0, 60, 42), kEOC})),
        OpenJP2(MainHeader()),
        OpenJP2(Concat({MainHeader(), TilePart(0, 70, 43)})),
    };
    const Bytes before = RandomBytes(77, 40);
    Bytes data = before;
    for (const auto& f : files) Append(data, f);
    Append(data, After(300, 44));
    auto run = FindJP2(data);
    ASSERT_EQ(run->progress.reports.size(), std::size(files));
    uint64_t at = before.size();
    for (size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(run->progress.reports[i].from, at) << i;
        EXPECT_EQ(run->progress.reports[i].length, files[i].size()) << i;
        EXPECT_EQ(run->progress.reports[i].bytes, files[i]) << i;
        EXPECT_EQ(run->progress.reports[i].foundNo, 0) << i;
        at += files[i].size();
    }
}

// The image size the ihdr box gives, width first.
std::pair<int, int> IhdrSize(const Bytes& file) {
    const ByteView v(file.data(), file.size());
    const size_t at = v.find("ihdr").value_or(file.size());
    return {int(v.u32be(at + 8).value_or(0)), int(v.u32be(at + 4).value_or(0))};
}

// libvips opens `file` from memory at the size its ihdr box gives; with
// `decode`, every pixel is decoded too.
::testing::AssertionResult OpensInVips(const Bytes& file, bool decode) {
    static std::once_flag once;
    std::call_once(once, [] { (void)VIPS_INIT("siltra-tests"); });
    auto failure = [](const char* what) {
        const std::string why = vips_error_buffer();
        vips_error_clear();
        return ::testing::AssertionFailure() << what << ": " << why;
    };
    VipsImage* image = vips_image_new_from_buffer(file.data(), file.size(), "", nullptr);
    if (!image) return failure("not opened");
    const std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
    double mean = 0;
    const bool decoded = !decode || vips_avg(image, &mean, nullptr) == 0;
    g_object_unref(image);
    if (!decoded) return failure("not decoded");
    if (size != IhdrSize(file))
        return ::testing::AssertionFailure() << "opened at " << size.first << " x " << size.second;
    return ::testing::AssertionSuccess();
}

TEST(JP2Walk, RealFilesInsideRandomBytesAreExactAndOpen) {
    const std::filesystem::path corpus = SILTRA_CORPUS;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "corpus not present";
    struct Case {
        const char* file;
        // The balloon is stripped of its tile-parts, and a decoder will not
        // open a codestream that ends before its first tile-part ("stream too
        // short"): an empty tile-part and EOC put after the find show that
        // the header it holds is whole.
        bool stripped;
    };
    const Case cases[] = {{"balloon_eciRGBv2_aware.jp2", true}, {"test-card-lossy-tiled.jp2", false}};
    int seen = 0;
    for (const auto& c : cases) {
        if (!std::filesystem::exists(corpus / c.file)) continue;
        ++seen;
        const Bytes file = ReadFile(corpus / c.file);
        const Bytes before = RandomBytes(4097, 51);
        auto run = FindJP2(Concat({before, file, After(70'000, 52)}));
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.file;
        const Report& found = run->progress.reports[0];
        EXPECT_EQ(found.from, before.size()) << c.file;
        EXPECT_EQ(found.length, file.size()) << c.file;
        EXPECT_EQ(found.bytes, file) << c.file;
        if (c.stripped)
            EXPECT_TRUE(OpensInVips(Concat({found.bytes, TilePart(0, 0, 0), kEOC}), false)) << c.file;
        else
            EXPECT_TRUE(OpensInVips(found.bytes, true)) << c.file;
    }
    if (seen == 0) GTEST_SKIP() << "no JPEG 2000 file in the corpus";
}

}  // namespace
