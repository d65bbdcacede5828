// Version 2 PICT pictures measured by walking their opcodes: built here
// opcode by opcode, found byte-exact inside other bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "extractors/media/still_images.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;

namespace {

std::unique_ptr<ExtractorRun> FindPICT(const Bytes& data) { return Extract(quarnePICT, data, "/in/disk.img"); }

Bytes WithFileHeader(const Bytes& picture) { return Concat({Bytes(512, 0), picture}); }


// A picture with pixel data of every kind and 00 FF inside its data.
Bytes PackedPicture() {
    PictWriter w;
    w.op(0x0098).word(0x8000 | 16).rect(0, 0, 3, 30).pixMapRest(0, 4).colourTable(2)
        .rect(0, 0, 3, 30).rect(0, 0, 3, 30).word(0).countedRows(3, false, 9);
    w.op(0x00A1).word(100).word(5).bytes({0x00, 0xFF, 0x00, 0xFF, 0x00});
    return w.end();
}

}  // namespace

TEST(PictWalk, PicturesAreCutAtTheirEndOpcode) {
    struct Case {
        const char* name;
        std::function<Bytes()> picture;
    };
    const Case cases[] = {
        {"fixed-length opcodes and the pad after odd data", [] {
             PictWriter w;
             w.op(0x001E).op(0x0001).region().op(0x0003).word(21).op(0x0004).byte(1)  // TxFace: one byte, a pad
                 .op(0x000D).word(12).op(0x001A).word(0xFFFF).word(0).word(0x00FF).op(0x0007).word(1).word(1)
                 .op(0x0020).rect(1, 2, 3, 4).op(0x0022).word(5).word(6).byte(1).byte(0xFF).op(0x0034).rect(0, 0, 10, 10)
                 .op(0x003C).op(0x0044).rect(0, 0, 9, 9).op(0x0061).rect(0, 0, 5, 5).word(0).word(90)
                 .op(0x006A).word(0).word(180).op(0x0015).word(0x8000).op(0x0017).op(0x0200).bytes(BE32(0x00FF00FF))
                 .op(0x00A0).word(130).op(0x0081).region().op(0x008C).op(0x00B7).op(0x02FF).word(0x0002);
             return w.end();
         }},
        {"text with odd counts", [] {
             PictWriter w;
             w.op(0x0028).word(10).word(20).bytes({2, 0x00, 0xFF});  // txLoc, a count, the text: 7 bytes, padded
             w.op(0x0029).byte(4).bytes({3, 'b', 0xFF, 0x00}).op(0x002B).byte(1).byte(2).bytes({4, 0, 0xFF, 0, 0xFF});
             w.op(0x002C).word(6).word(3).bytes({3, 'F', 'o', 'o'});  // data length, font ID, name
             return w.end();
         }},
        {"packed bits with byte counts", PackedPicture},
        {"packed bits with word counts", [] {
             PictWriter w;  // rowBytes 300: counts are words
             w.op(0x0098).word(0x8000 | 300).rect(0, 0, 4, 300).pixMapRest(0, 8).colourTable(256)
                 .rect(0, 0, 4, 300).rect(0, 0, 4, 300).word(0).countedRows(4, true, 259);
             return w.end();
         }},
        {"packed bits of a bitmap through a region", [] {
             PictWriter w;  // high bit clear: a BitMap of bounds only
             w.op(0x0099).word(10).rect(0, 0, 5, 80).rect(0, 0, 5, 80).rect(0, 0, 5, 80).word(1).region()
                 .countedRows(5, false, 7);
             return w.end();
         }},
        {"unpacked bits whatever their rowBytes", [] {
             PictWriter w;  // BitsRect: 3 rows of 12 bytes, no counts
             w.op(0x0090).word(12).rect(0, 0, 3, 96).rect(0, 0, 3, 96).rect(0, 0, 3, 96).word(0)
                 .bytes(PictWriter::Scribble(36, 1));
             w.op(0x0090).word(12).rect(4, 0, 4, 96).rect(0, 0, 3, 96).rect(0, 0, 3, 96).word(0);  // no rows, no data
             w.op(0x0098).word(0x8000 | 4).rect(0, 0, 2, 8).pixMapRest(0, 4).colourTable(16).rect(0, 0, 2, 8)
                 .rect(0, 0, 2, 8).word(0).bytes(PictWriter::Scribble(8, 2));  // rowBytes below 8: unpacked
             return w.end();
         }},
        {"direct bits packed by component", [] {
             PictWriter w;  // base address, then a 32-bit PixMap without colour table
             w.op(0x009A).bytes(BE32(0xFF)).word(0x8000 | 400).rect(0, 0, 3, 100).pixMapRest(4, 32)
                 .rect(0, 0, 3, 100).rect(0, 0, 3, 100).word(0x40).countedRows(3, true, 301);
             return w.end();
         }},
        {"direct bits without pad bytes or packing", [] {
             PictWriter w;
             w.op(0x009A).bytes(BE32(0xFF)).word(0x8000 | 40).rect(0, 0, 2, 10).pixMapRest(2, 32)
                 .rect(0, 0, 2, 10).rect(0, 0, 2, 10).word(0).bytes(PictWriter::Scribble(60, 3));  // 2 x 10 x 3
             w.op(0x009B).bytes(BE32(0xFF)).word(0x8000 | 20).rect(0, 0, 3, 10).pixMapRest(1, 16)
                 .rect(0, 0, 3, 10).rect(0, 0, 3, 10).word(0).region().bytes(PictWriter::Scribble(60, 4));
             return w.end();
         }},
        {"pixel patterns", [] {
             PictWriter w;  // a full 8 x 8 pattern of 2 bytes a row, then an RGB one
             w.op(0x0014).word(1).bytes(Bytes(8, 0xAA)).word(0x8000 | 2).rect(0, 0, 8, 8).pixMapRest(0, 2)
                 .colourTable(4).bytes(PictWriter::Scribble(16, 5));
             w.op(0x0012).word(2).bytes(Bytes(8, 0x55)).word(0x1234).word(0x00FF).word(0xFF00);
             return w.end();
         }},
        {"comments, QuickTime and reserved long data", [] {
             PictWriter w;
             w.op(0x00A1).word(4000).word(7).bytes(PictWriter::Scribble(7, 6));  // odd size, padded
             w.op(0x8200).bytes(BE32(21)).bytes(PictWriter::Scribble(21, 7)).op(0x8000).op(0x00D3)
                 .bytes(BE32(3)).bytes({0x00, 0xFF, 0x00}).op(0x00A5).word(2).word(0x00FF).op(0x0C01)
                 .bytes(PictWriter::Scribble(24, 8));
             return w.end();
         }},
        {"a size word that points at a false end", [] {
             PictWriter w(50);  // 00 FF at 48: the comment's data starts at 46
             w.op(0x00A1).word(100).word(6).bytes({1, 2, 0x00, 0xFF, 5, 6});
             w.op(0x0031).rect(0, 0, 4, 4);
             return w.end();
         }},
    };
    for (const auto& c : cases) {
        const Bytes picture = c.picture();
        auto run = FindPICT(Concat({RandomBytes(1001, 3), picture, RandomBytes(777, 4)}));
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        EXPECT_EQ(run->returned, 1) << c.name;
        EXPECT_EQ(run->progress.reports[0].type, "pct") << c.name;
        EXPECT_EQ(run->progress.reports[0].bytes, WithFileHeader(picture)) << c.name;
    }
}

TEST(PictWalk, CutShortAtTheEndOfTheBuffer) {
    const Bytes picture = PackedPicture();
    // Cut in the header, in the colour table, in a row, before the end opcode
    // and inside it: the find runs to the end of the buffer and no further.
    for (const size_t keep : {size_t(30), size_t(120), picture.size() - 20, picture.size() - 2, picture.size() - 1}) {
        const Bytes cut(picture.begin(), picture.begin() + long(keep));
        auto run = FindPICT(Concat({RandomBytes(333, 5), cut}));
        ASSERT_EQ(run->progress.reports.size(), 1u) << keep;
        EXPECT_EQ(run->progress.reports[0].bytes, WithFileHeader(cut)) << keep;
    }
}

TEST(PictWalk, ADamagedPictureHidesNoCompleteOnesAfterIt) {
    struct Damage {
        const char* name;
        std::function<void(PictWriter&)> write;
    };
    const Damage damages[] = {
        {"a region smaller than its bounds", [](PictWriter& w) { w.op(0x0001).word(4).word(0); }},
        {"long data past the end", [](PictWriter& w) { w.op(0x8201).bytes(BE32(0x7FFFFFFF)); }},
        {"rows without row bytes", [](PictWriter& w) {
             w.op(0x0098).word(0).rect(0, 0, 5, 5).rect(0, 0, 5, 5).rect(0, 0, 5, 5).word(0);
         }},
        {"bounds upside down", [](PictWriter& w) {
             w.op(0x0090).word(2).rect(9, 0, 5, 5).rect(0, 0, 5, 5).rect(0, 0, 5, 5).word(0);
         }},
        {"an unknown pattern type", [](PictWriter& w) { w.op(0x0013).word(7).bytes(Bytes(8, 0)); }},
        {"a colour table of 4,096 entries", [](PictWriter& w) {
             w.op(0x0098).word(0x8000 | 16).rect(0, 0, 2, 30).pixMapRest(0, 8).bytes(BE32(0)).word(0).word(4095);
         }},
        {"a row count PackBits cannot make", [](PictWriter& w) {
             w.op(0x0098).word(20).rect(0, 0, 2, 160).rect(0, 0, 2, 160).rect(0, 0, 2, 160).word(0)
                 .byte(200).bytes(Bytes(200, 0x11)).byte(5).bytes(Bytes(5, 0x11));
         }},
    };
    const Bytes a = PackedPicture();
    PictWriter second(0x1234);
    second.op(0x0051).rect(0, 0, 8, 8).op(0x00A1).word(1).word(3).bytes({0x00, 0xFF, 0x00});
    const Bytes b = second.end();
    for (const auto& d : damages) {
        PictWriter w;
        w.op(0x0003).word(4);
        d.write(w);
        const Bytes damaged = w.op(0x0030).rect(0, 0, 1, 1).end();  // complete but for the damage
        const Bytes before = RandomBytes(501, 6);
        const Bytes buffer = Concat({before, damaged, RandomBytes(100, 7), a, RandomBytes(64, 8), b, RandomBytes(99, 9)});
        auto run = FindPICT(buffer);
        ASSERT_EQ(run->progress.reports.size(), 3u) << d.name;
        // Its size word is 0: the damaged one is guessed to run up to the next picture.
        const Bytes guess(buffer.begin() + long(before.size()), buffer.begin() + long(before.size() + damaged.size() + 100));
        EXPECT_EQ(run->progress.reports[0].bytes, WithFileHeader(guess)) << d.name;
        EXPECT_EQ(run->progress.reports[1].bytes, WithFileHeader(a)) << d.name;
        EXPECT_EQ(run->progress.reports[1].foundNo, 1) << d.name;
        EXPECT_EQ(run->progress.reports[2].bytes, WithFileHeader(b)) << d.name;
        EXPECT_EQ(run->progress.reports[2].foundNo, 2) << d.name;
    }
}

TEST(PictWalk, GuessesForUnwalkablePicturesStopAtTwentyMillionBytes) {
    // A damaged picture: its Clip region is absurd.
    auto damaged = [](uint16_t sizeWord) { return PictWriter(sizeWord).op(0x0001).word(2).end(); };
    struct Case {
        const char* name;
        Bytes picture;  // followed by filler to `total` bytes
        size_t endAt;   // where 00 FF is planted after the picture's start, or 0
        size_t total;
        uint64_t expected;
    };
    const Case cases[] = {
        {"no size: the rest of the buffer", damaged(0), 0, 3'000, 3'000},
        {"no size: the rest of a big buffer, cut", damaged(1), 0, 25'000'000, 20'000'000},
        {"the size word's third wrap", damaged(1000), 1000 + 3 * 65'536, 400'000, 1000 + 3 * 65'536},
        {"a wrap beyond the bound", damaged(1000), 1000 + 320 * 65'536, 22'000'000, 20'000'000},
    };
    for (const auto& c : cases) {
        Bytes buffer = c.picture;
        buffer.resize(c.total, 0x22);
        if (c.endAt) {
            buffer[c.endAt - 2] = 0x00;
            buffer[c.endAt - 1] = 0xFF;
        }
        auto run = FindPICT(buffer);
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        EXPECT_EQ(run->progress.reports[0].length, 512 + c.expected) << c.name;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + long(c.expected), run->progress.reports[0].bytes.begin() + 512))
            << c.name;
    }
    // A walk through a run of zero bytes (each a NOP) gives up long before its end.
    PictWriter nops;
    nops.bytes(Bytes(34'000'000, 0));
    auto run = FindPICT(nops.end());
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].length, 512u + 20'000'000);
}

TEST(PictWalk, RealPictureInsideOtherBytes) {
    const std::filesystem::path file = std::filesystem::path(SILTRA_CORPUS) / "cow.pict";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus not present";
    // The file is a 512-byte zero header and the picture: the find is the file.
    const Bytes cow = ReadFile(file);
    auto run = FindPICT(Concat({RandomBytes(777, 10), cow, RandomBytes(555, 11)}));
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, cow);
}
