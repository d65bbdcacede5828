// Movies and Flash: real movies (the corpus and ones encoded here) found
// byte-exact between other bytes with their type and name, and the walks'
// ends: fragmented files, 64-bit sizes, end codes, index objects, OpenDML
// chunks, lengths that would not advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/shell_commands.h"
#include "engine/format_table.h"
#include "extractors/media/movies.h"
#include "fixtures.h"
#include "format_samples.h"
#include "movie_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// What a found movie must hold to count as one: libavformat opens it with a
// stream, or for an SWF its header records its length.
void ExpectPlayable(const Report& r, const std::string& name, const Bytes& source) {
    if (r.type == "swf") {
        ASSERT_GE(r.bytes.size(), 8u) << name;
        EXPECT_EQ(r.bytes[0], 'F') << name;
        EXPECT_EQ(uint32_t(r.bytes[4] | r.bytes[5] << 8 | r.bytes[6] << 16 | uint32_t(r.bytes[7]) << 24), r.bytes.size())
            << name;
        return;
    }
    if (r.type == "heic" || r.type == "avif" || r.type == "cr3") return;
    // The corpus's Windows Media file is a header object alone, stripped of
    // its data: libavformat opens no stream from it, found or not.
    if (name == "ASF.wmv") {
        EXPECT_EQ(StreamCount(source), 0) << name;
        return;
    }
    EXPECT_GE(StreamCount(r.bytes), 1) << name << " does not open as a movie";
}

struct Embedded {
    std::string name;
    std::string row;
    Bytes file;
    std::string type;
    std::string original = "/in/disk.img";  // the `original` reported
    Bytes find = {};                        // when the find differs from the file
};

std::vector<Embedded> CorpusMovies() {
    const fs::path corpus = SILTRA_CORPUS;
    std::vector<Embedded> c;
    auto add = [&](const char* file, const char* row, const char* type, const char* original = "/in/disk.img") {
        c.push_back({file, row, ReadFile(corpus / file), type, original});
    };
    add("QuickTime.mov", "mov", "mov");          // no file-type atom
    add("gen_mjpeg.mov", "mov", "mov");          // brand "qt  "
    add("gen_testsrc2.mp4", "mov", "mp4");       // movie atom after the media data
    add("mp4-with-audio.mp4", "mov", "mp4");
    add("no-tags.3g2", "mov", "mp4");            // ends with a fragment: moof and mdat
    add("covr-with-name.m4a", "mov", "mp4");     // brand "mp42"
    add("gen_testsrc.mpg", "mpg", "mpg", "/in/disk");
    add("gen_testsrc.avi", "avi", "avi");
    add("Flash.flv", "flv", "flv", "/in/disk");
    add("gen_smptebars.flv", "flv", "flv", "/in/disk");
    add("Flash.swf", "swf", "swf", "/in/disk");
    add("ASF.wmv", "wmv", "wmv");
    return c;
}

std::vector<Embedded> MadeMovies() {
    std::vector<Embedded> m;
    auto add = [&](std::string name, const char* row, Bytes file, const char* type, const char* original = "/in/disk.img") {
        EXPECT_FALSE(file.empty()) << name << " could not be made";
        m.push_back({std::move(name), row, std::move(file), type, original});
    };
    add("Motion-JPEG QuickTime", "mov", EncodeMovie("mov", "mjpeg", 4), "mov");
    add("MPEG-4 in MP4", "mov", EncodeMovie("mp4", "mpeg4", 6), "mp4");
    add("H.263 in 3GP", "mov", EncodeMovie("3gp", "h263", 6), "3gp");
    add("MPEG-1 program stream", "mpg", EncodeMovie("mpeg", "mpeg1video", 12), "mpg", "/in/disk");
    add("MPEG-4 in AVI", "avi", EncodeMovie("avi", "mpeg4", 6), "avi");
    add("Sorenson in FLV", "flv", EncodeMovie("flv", "flv", 6), "flv", "/in/disk");
    add("WMV2 in ASF", "wmv", EncodeMovie("asf", "wmv2", 6), "wmv", "/in/disk.2.img");
    add("SWF", "swf", MakeSWF(3), "swf", "/in/disk");
    // Compressed: found as the uncompressed movie.
    m.push_back({"CWS", "swf", MakeSWF(5, true), "swf", "/in/disk", MakeSWF(5)});
    return m;
}

void ExpectFoundBetweenRandomBytes(const Embedded& e) {
    SCOPED_TRACE(e.name);
    const Bytes data = Concat({RandomBytes(1'237, 21), e.file, RandomBytes(2'003, 22)});
    const auto reports = RunRow(e.row, data);
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    const Bytes& expected = e.find.empty() ? e.file : e.find;
    EXPECT_EQ(r.type, e.type);
    EXPECT_EQ(r.original, e.original);
    EXPECT_EQ(r.length, expected.size());
    EXPECT_TRUE(r.bytes == expected) << "found " << r.length << " bytes of " << e.file.size();
    if (e.find.empty()) {
        EXPECT_EQ(r.from, 1'237u);
    }
    ExpectPlayable(r, e.name, e.file);
}

}  // namespace

TEST(Movies, CorpusMoviesFoundWholeAtAnOddOffset) {
    if (!fs::exists(SILTRA_CORPUS)) GTEST_SKIP() << "corpus not present";
    for (const Embedded& e : CorpusMovies()) ExpectFoundBetweenRandomBytes(e);
}

TEST(Movies, EncodedMoviesFoundWholeAtAnOddOffset) {
    for (const Embedded& e : MadeMovies()) ExpectFoundBetweenRandomBytes(e);
}

TEST(Movies, FileTypeBrandsNameTheType) {
    const Bytes movie = EncodeMovie("mp4", "mpeg4", 3);
    ASSERT_GT(movie.size(), 100u);
    // The file-type atom is the first of an MP4: swap its brand.
    auto branded = [&](std::string_view brand) {
        Bytes b = movie;
        std::copy(brand.begin(), brand.end(), b.begin() + 8);
        return b;
    };
    const Bytes drms = Atom("free", Concat({BE32(16), Str("drms"), Bytes(8, 0)}));
    const struct {
        const char* name;
        Bytes file;
        const char* type;
    } cases[] = {
        {"QuickTime brand", branded("qt  "), "mov"},
        {"audio brand", branded("M4A "), "m4a"},
        {"audio brand with a DRM entry", Concat({branded("M4A "), drms}), "m4p"},
        {"3GPP brand", branded("3gp5"), "3gp"},
        {"other brand", branded("isom"), "mp4"},
        {"no file-type atom", Tail(movie, movie[3]), "mov"},
    };
    for (const auto& c : cases) {
        const auto reports = RunRow("mov", Concat({RandomBytes(501, 3), c.file, RandomBytes(3'500, 4)}));
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].type, c.type) << c.name;
        EXPECT_EQ(reports[0].bytes, c.file) << c.name;
    }
    // A DRM entry of a later file does not make this one protected.
    const auto later = RunRow("mov", Concat({RandomBytes(501, 3), branded("M4A "), RandomBytes(99, 5), drms,
                                             RandomBytes(4'000, 4)}));
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later[0].type, "m4a");
}

TEST(Movies, StillImagesOfTheSameBoxes) {
    // Image files have no movie atom: file type, metadata and media data.
    const Bytes meta = Atom("meta", Bytes(40, 0x11)), mdat = Atom("mdat", Bytes(300, 0x22));
    for (const auto& [brand, type] : {std::pair{"heic", "heic"}, {"mif1", "heic"}, {"avif", "avif"}, {"crx ", "cr3"}}) {
        const Bytes image = Concat({FtypAtom(brand), meta, mdat});
        const auto reports = RunRow("mov", Concat({RandomBytes(1'001, 6), image, RandomBytes(1'001, 7)}));
        ASSERT_EQ(reports.size(), 1u) << brand;
        EXPECT_EQ(reports[0].type, type) << brand;
        EXPECT_EQ(reports[0].bytes, image) << brand;
    }
}

TEST(Movies, AMovieAtTheStartOfItsInputKeepsItsTypeOrIsSavedAsDamaged) {
    const Bytes mp4 = EncodeMovie("mp4", "mpeg4", 3);
    const Bytes tail = RandomBytes(1'200, 8);
    // An MP4 input keeps its own type; "mov" stands in for a foreign extension.
    for (const auto& [path, type] : {std::pair{"/in/clip.mp4", "mp4"}, {"/in/clip.dat", "mp4"}}) {
        const auto reports = RunRow("mov", Concat({mp4, tail}), false, path);
        ASSERT_EQ(reports.size(), 1u) << path;
        EXPECT_EQ(reports[0].type, type) << path;
        EXPECT_EQ(reports[0].bytes, mp4);
        EXPECT_EQ(reports[0].subFolder, "");
    }
    // No file-type atom at the start of an input with another extension: "mov".
    const Bytes bare = Tail(mp4, 32);
    const auto bareReports = RunRow("mov", Concat({bare, tail}), false, "/in/clip.dat");
    ASSERT_EQ(bareReports.size(), 1u);
    EXPECT_EQ(bareReports[0].type, "mov");

    // A .mov whose movie atom opens with an unknown child: kept in "mov - damaged".
    const Bytes odd = Concat({Atom("moov", Atom("zzzz", Bytes(20, 1))), Atom("mdat", Bytes(900, 2))});
    const auto damaged = RunRow("mov", Concat({odd, tail}), false, "/in/clip.mov");
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].subFolder, "mov - damaged");
    EXPECT_EQ(damaged[0].bytes, odd);
    // A .mov whose movie header is there but that does not play: "mov - damaged" too.
    const Bytes unplayable = Concat({Atom("moov", Atom("mvhd", Bytes(20, 1))), Atom("mdat", Bytes(900, 2))});
    const auto broken = RunRow("mov", Concat({unplayable, tail}), false, "/in/clip.mov");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].subFolder, "mov - damaged");
    EXPECT_EQ(broken[0].bytes, unplayable);
    // A real one plays: no sub-folder.
    const Bytes mov = EncodeMovie("mov", "mjpeg", 3);
    const auto good = RunRow("mov", Concat({mov, tail}), false, "/in/clip.mov");
    ASSERT_EQ(good.size(), 1u);
    EXPECT_EQ(good[0].subFolder, "");
    EXPECT_EQ(good[0].bytes, mov);
    EXPECT_TRUE(IsPlayableMovie(ByteView(mov.data(), mov.size()), "/in/clip.mov"));
    EXPECT_FALSE(IsPlayableMovie(ByteView(unplayable.data(), unplayable.size()), "/in/clip.mov"));
    EXPECT_TRUE(IsPlayableMovie(ByteView(unplayable.data(), unplayable.size()), "/in/clip.mp4"));
}

TEST(Movies, AtomWalkEnds) {
    const Bytes moov = Atom("moov", Atom("mvhd", Bytes(100, 3)));
    const Bytes mdat = Atom("mdat", Bytes(500, 4));
    auto large = [](std::string_view type, uint64_t size, size_t payload) {
        Bytes b = Concat({BE32(1), Str(type), BE32(uint32_t(size >> 32)), BE32(uint32_t(size)), Bytes(payload, 5)});
        return b;
    };
    const struct {
        const char* name;
        Bytes file;     // found whole
        Bytes after;    // what follows it (not found)
    } cases[] = {
        {"fragmented: moof, mdat, mfra, sidx, styp, skip, pnot, pdin",
         Concat({FtypAtom("iso5"), Atom("styp", Str("msdh")), Atom("pdin", Bytes(8, 0)), Atom("pnot", Bytes(12, 0)),
                 moov, Atom("sidx", Bytes(24, 0)), Atom("moof", Bytes(60, 6)), mdat, Atom("skip", Bytes(4, 0)),
                 Atom("mfra", Bytes(16, 0))}),
         {}},
        {"64-bit media data size", Concat({FtypAtom("isom"), moov, large("mdat", 16 + 3'000, 3'000)}), {}},
        {"64-bit size below 16 ends the walk", Concat({FtypAtom("isom"), moov}), large("mdat", 12, 40)},
        {"size 4 ends the walk", Concat({FtypAtom("isom"), moov}), Concat({BE32(4), Str("free"), Bytes(40, 0)})},
        {"64-bit size that would wrap", Concat({FtypAtom("isom"), moov}), large("free", ~0ull - 8, 40)},
    };
    for (const auto& c : cases) {
        const Bytes data = Concat({RandomBytes(777, 9), c.file, c.after, RandomBytes(1'111, 10)});
        const auto reports = RunRow("mov", data);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].bytes, c.file) << c.name;
    }
    // Size 0: the last atom runs to the end of the buffer.
    const Bytes open = Concat({FtypAtom("isom"), moov, BE32(0), Str("mdat"), Bytes(2'000, 7)});
    const auto toEnd = RunRow("mov", Concat({RandomBytes(777, 9), open}));
    ASSERT_EQ(toEnd.size(), 1u);
    EXPECT_EQ(toEnd[0].bytes, open);
}

TEST(Movies, MPEGStreamsEndWhereTheyRecord) {
    // A program stream is measured by its packs and packets, its end code kept.
    const Bytes ps = MakeProgramStream(12'000);
    auto first = RunRow("mpg", Concat({RandomBytes(333, 11), ps, RandomBytes(5'000, 12)}));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bytes, ps);
    EXPECT_EQ(first[0].foundNo, 0);
    // Without end code it ends after its last packet, not at the buffer's end.
    const Bytes open = MakeProgramStream(12'000, false);
    first = RunRow("mpg", Concat({RandomBytes(333, 11), open, RandomBytes(5'000, 12)}));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bytes, open);
    // Too short to count.
    EXPECT_TRUE(RunRow("mpg", Concat({RandomBytes(333, 11), MakeProgramStream(9'000), RandomBytes(5'000, 12)})).empty());
    // Two streams: only the first is reported.
    const Bytes second = MakeProgramStream(15'000, true, 7);
    first = RunRow("mpg", Concat({RandomBytes(333, 11), ps, RandomBytes(500, 13), second, RandomBytes(500, 14)}));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bytes, ps);
    // An elementary stream ends after its sequence end code.
    Bytes es = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF};
    for (int i = 0; i < 12'000; ++i) es.push_back(uint8_t(0x80 | ((i * 29) & 0x7F)));
    Append(es, {0x00, 0x00, 0x01, 0xB7});
    first = RunRow("mpg", Concat({RandomBytes(333, 11), es, RandomBytes(5'000, 12)}));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bytes, es);
}

TEST(Movies, WindowsMediaLengths) {
    const Bytes asf = EncodeMovie("asf", "wmv2", 6);
    ASSERT_GT(asf.size(), 2'000u);
    // The File Properties object's file size; with the broadcast flag the
    // top-level objects are summed instead, which here is the same file.
    const Bytes fileProps = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const size_t props = size_t(std::search(asf.begin(), asf.end(), fileProps.begin(), fileProps.end()) - asf.begin());
    ASSERT_LT(props, asf.size());
    Bytes broadcast = asf;
    broadcast[props + 88] |= 1;
    Bytes wrongSize = asf;  // recorded larger than the buffer: the objects are summed
    wrongSize[props + 40 + 5] = 0x7F;
    // A recorded size past the objects (bytes the writer left): the recorded size wins.
    Bytes trailing = Concat({asf, Bytes(100, 0x5A)});
    const uint64_t longer = trailing.size();
    for (int i = 0; i < 8; ++i) trailing[props + 40 + size_t(i)] = uint8_t(longer >> (8 * i));
    for (const auto& [name, file] : {std::pair{"recorded size", asf}, {"broadcast", broadcast},
                                     {"size past the buffer", wrongSize}, {"recorded size past the objects", trailing}}) {
        const auto reports = RunRow("wmv", Concat({RandomBytes(1'001, 15), file, RandomBytes(3'001, 16)}), false,
                                    "/in/name.wmv");
        ASSERT_EQ(reports.size(), 1u) << name;
        EXPECT_EQ(reports[0].bytes, file) << name;
        EXPECT_EQ(reports[0].original, "/in/name.2.wmv") << name;  // a WMV2 stream
    }
    // A header cut short: the simple index object's start plus 2,000 bytes.
    const Bytes index = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
    Bytes cut = Concat({Head(asf, 16), LE32(0x7FFFFFFF), LE32(0), Bytes(1'500, 0x41), index, Bytes(2'100, 0x42)});
    auto reports = RunRow("wmv", Concat({RandomBytes(1'001, 15), cut, RandomBytes(1'001, 16)}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].length, 1'524u + 2'000u);
    // Neither a header that fits nor an index before the next file: nothing,
    // and the next file is found.
    const Bytes lost = Concat({Head(asf, 16), LE32(0x7FFFFFFF), LE32(0), Bytes(1'500, 0x41)});
    reports = RunRow("wmv", Concat({RandomBytes(1'001, 15), lost, asf, RandomBytes(1'001, 16)}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, asf);
    // WMV3 in the header names the find "name.3.wmv".
    Bytes wmv3 = asf;
    const auto tag = std::search(wmv3.begin(), wmv3.end(), std::begin("WMV2"), std::end("WMV2") - 1);
    ASSERT_NE(tag, wmv3.end());
    tag[3] = '3';
    reports = RunRow("wmv", Concat({RandomBytes(1'001, 15), wmv3, RandomBytes(1'001, 16)}), false, "/in/name.wmv");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].original, "/in/name.3.wmv");
}

TEST(Movies, AVIFiles) {
    const Bytes avi = EncodeMovie("avi", "mpeg4", 4);
    ASSERT_GT(avi.size(), 200u);
    // OpenDML: the RIFF "AVIX" chunks that follow belong to the file.
    const Bytes avix = Concat({Str("RIFF"), LE32(16), Str("AVIX"), Str("movi"), LE32(4), Str("abcd")});
    const Bytes openDML = Concat({avi, avix, avix});
    auto reports = RunRow("avi", Concat({RandomBytes(1'001, 17), openDML, RandomBytes(1'001, 18)}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, openDML);
    // A RIFF size one byte past the buffer: rejected.
    const Bytes data = Concat({RandomBytes(1'001, 17), avi});
    Bytes over = data;
    const uint32_t size = uint32_t(avi.size() - 8 + 1);
    for (int i = 0; i < 4; ++i) over[1'001 + 4 + size_t(i)] = uint8_t(size >> (8 * i));
    EXPECT_TRUE(RunRow("avi", over).empty());
    EXPECT_EQ(RunRow("avi", data).size(), 1u);
}

TEST(Movies, FlashVideo) {
    const Bytes flv = MakeFLV(3, 300);
    // The last tag cut by the buffer's end: the file ends before it.
    auto reports = RunRow("flv", Concat({RandomBytes(1'001, 19), Head(flv, flv.size() - 10)}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, MakeFLV(2, 300));
    // In a cache folder only the first 100 bytes are searched.
    const Bytes early = Concat({RandomBytes(99, 20), flv, RandomBytes(200, 21)});
    const Bytes late = Concat({RandomBytes(100, 20), flv, RandomBytes(200, 21)});
    EXPECT_EQ(RunRow("flv", early, false, "/var/folders/xy/cache.bin").size(), 1u);
    EXPECT_TRUE(RunRow("flv", late, false, "/var/folders/xy/cache.bin").empty());
    EXPECT_EQ(RunRow("flv", late).size(), 1u);
    // Two files back to back are both found.
    reports = RunRow("flv", Concat({RandomBytes(1'001, 22), flv, flv, RandomBytes(101, 23)}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].bytes, flv);
}

TEST(Movies, FlashMovies) {
    const Bytes pad = RandomBytes(1'001, 24);
    // Version 9 is not looked for.
    EXPECT_TRUE(RunRow("swf", Concat({pad, MakeSWF(2, false, 9), pad})).empty());
    // A declared length shorter than the header itself.
    Bytes tiny = MakeSWF(2);
    tiny[4] = 4, tiny[5] = tiny[6] = tiny[7] = 0;
    const Bytes withZeros = Concat({pad, tiny, Bytes(8, 0), pad});
    EXPECT_TRUE(RunRow("swf", withZeros).empty());
    // A compressed body longer than the declared length is not taken.
    Bytes understated = MakeSWF(40, true);
    understated[4] = uint8_t(understated[4] - 20);
    EXPECT_TRUE(RunRow("swf", Concat({pad, understated, pad})).empty());
    // A movie stripped of its End tag is whole when its tags fill its length.
    Bytes stripped = Head(MakeSWF(3), MakeSWF(3).size() - 2);
    stripped[4] = uint8_t(stripped[4] - 2);
    auto reports = RunRow("swf", Concat({pad, stripped, pad}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, stripped);
    // A movie at the input's start spanning it marks the whole input.
    const Bytes fws = MakeSWF(60);
    const auto run = Extract(quarneSWF, Concat({fws, Bytes(4, 0)}), "/in/a.swf");
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(run->progress.reports[0].bytes, fws);
    EXPECT_TRUE(run->progress.atomicFound);
}

TEST(Movies, StopRequestEndsEveryWalk) {
    const Bytes data = Concat({RandomBytes(2'000, 25), EncodeMovie("mov", "mjpeg", 2), MakeSWF(2), MakeFLV(2, 50)});
    for (const char* row : {"mov", "mpg", "avi", "flv", "swf", "wmv"}) {
        RecordingProgress progress;
        progress.stop = true;
        Quarner q(progress);
        const FormatRow* format = FindFormat(row);
        ASSERT_NE(format, nullptr);
        RunPasses(*format, progress, q, data, {.path = "/in/x"});
        EXPECT_TRUE(progress.reports.empty()) << row;
    }
}

TEST(Movies, SizesThatWouldNotAdvanceEndTheWalks) {
    // Units a walk reads over and over: whatever they yield, the finds take
    // no more bytes than the buffer holds, and the run ends.
    const struct {
        const char* row;
        Bytes unit;
    } cases[] = {
        {"mov", Concat({BE32(0), Str("free"), BE32(8), Str("moov")})},
        {"mov", Concat({BE32(1), Str("mdat"), BE32(0), BE32(0)})},
        {"mpg", Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0xBB, 0, 0}},
        {"avi", Concat({Str("RIFF"), LE32(0xFFFFFFF8), Str("AVI ")})},
        {"flv", Concat({Str("FLV"), {1, 1}, BE32(0xFFFFFFFF), {9, 0, 0, 0}})},
        {"swf", Concat({Str("CWS"), {6}, LE32(0xFFFFFFFF), {0x78, 0x9C}})},
        // Movies without End tag whose lengths reach over the ones after them.
        {"swf", Concat({Str("FWS"), {6}, LE32(1 << 20), {0x00, 0x00, 0x0C, 0x01, 0x00, 0x40, 0x00}})},
        {"wmv", Concat({Bytes{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
                        LE32(30), LE32(0), LE32(0), {1, 2}})},
    };
    for (const auto& c : cases) {
        Bytes data;
        while (data.size() < (1u << 20)) Append(data, c.unit);
        uint64_t taken = 0;
        for (const Report& r : RunRow(c.row, data)) taken += r.length;
        EXPECT_LE(taken, data.size()) << c.row;
    }
}

TEST(Movies, EndToEndFromADiskImage) {
    if (!fs::exists(SILTRA_CORPUS)) GTEST_SKIP() << "corpus not present";
    TempDir dir;
    struct Expected {
        Bytes bytes;
        std::string folder;
        bool opens;  // libavformat opens it (not the SWF, nor the stripped ASF header)
    };
    std::vector<Expected> expected;
    Bytes disk = RandomBytes(4'097, 30);
    uint32_t seed = 31;
    std::vector<Embedded> movies = CorpusMovies();
    movies.push_back({"WMV2 in ASF", "wmv", EncodeMovie("asf", "wmv2", 4), "wmv"});
    for (const Embedded& e : movies) {
        if (e.row == "mpg") continue;  // one MPEG per buffer: it comes last
        Append(disk, e.file);
        Append(disk, RandomBytes(1'001 + seed, seed));
        ++seed;
        expected.push_back({e.file, e.type, e.type != "swf" && e.name != "ASF.wmv"});
    }
    const Bytes mpeg = ReadFile(fs::path(SILTRA_CORPUS) / "gen_testsrc.mpg");
    Append(disk, mpeg);
    Append(disk, RandomBytes(999, 50));
    expected.push_back({mpeg, "mpg", true});
    const std::string input = dir.str() + "/card.img";
    WriteFile(input, disk);
    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run(
        {SILTRA_BINARY, "-fileTypes", "mov,mpg,avi,flv,swf,wmv", "-saveFolder", save, input});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string out = save + "/card Quarne";
    EXPECT_EQ(r.output, out + "\n");
    std::vector<std::pair<Bytes, std::string>> written;
    for (const auto& f : fs::recursive_directory_iterator(out))
        if (f.is_regular_file() && f.path().extension() != ".html")
            written.push_back({ReadFile(f.path()), f.path().parent_path().filename().string()});
    for (const Expected& e : expected) {
        const auto it = std::find_if(written.begin(), written.end(), [&](const auto& w) { return w.first == e.bytes; });
        ASSERT_NE(it, written.end()) << e.folder << " file of " << e.bytes.size() << " bytes not written";
        EXPECT_EQ(it->second, e.folder);
        if (e.opens) {
            EXPECT_GE(StreamCount(it->first), 1) << e.folder;
        }
    }
    EXPECT_EQ(written.size(), expected.size());
}
