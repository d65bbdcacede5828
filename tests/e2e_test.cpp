// The siltra program on a made-up disk image: every JPEG cut out byte-exact,
// sorted, logged and deduplicated, and the output folder printed.
#include <gtest/gtest.h>

#include <sstream>

#include "app/shell_commands.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// The tables and the image part of a JPEG, as an SWF stores them.
void SplitForSwf(const Bytes& jpeg, Bytes& tables, Bytes& image) {
    // Both outputs start with the same two bytes. Each segment is copied whole into one of them:
    // markers 0xC0 and 0xDA go to the image, 0xE0 is dropped, and every other marker goes to the
    // tables, which end with {0xFF, 0xD9}.
    tables = {0xFF, 0xD8};
    image = {0xFF, 0xD8};
    size_t p = 2;
    // Four bytes are needed to read a marker pair and its two length bytes.
    while (p + 4 <= jpeg.size()) {
        const uint8_t m = jpeg[p + 1];
        // The length is read big-endian from the two bytes after the marker, and a segment spans
        // the marker pair plus len more bytes. For example, at p = 2 with length bytes 0x00 0x10,
        // the segment covers bytes 2 to 19 and the next one starts at 20. A 0xDA segment instead
        // runs to the end of the input, and the loop stops after it.
        const size_t len = m == 0xDA ? jpeg.size() - p - 2 : (size_t(jpeg[p + 2]) << 8 | jpeg[p + 3]);
        Bytes seg(jpeg.begin() + long(p), jpeg.begin() + long(p + 2 + len));
        if (m == 0xC0 || m == 0xDA) Append(image, seg);
        else if (m != 0xE0) Append(tables, seg);
        if (m == 0xDA) break;
        p += 2 + len;
    }
    Append(tables, {0xFF, 0xD9});
}

}  // namespace

// A disk image interleaves filler with a baseline, a progressive and an Exif-thumbnail JPEG, a
// repeat of the baseline, two SWF-style records and a truncated JPEG, recording the offsets of
// some of them. The test then checks the printed folder, each saved file byte for byte, the index
// pages and the fields of the results log.
TEST(EndToEnd, EveryKindOfJPEGFromADiskImage) {
    TempDir dir;
    const Bytes baseline = MakeJPEG(120, 90, false, 1);
    const Bytes progressive = MakeJPEG(100, 80, true, 2);
    const Bytes withThumb = WithExifThumbnail(MakeJPEG(160, 120, false, 3), MakeJPEG(40, 30, false, 4));
    Bytes tables, swfImage;
    SplitForSwf(MakeJPEG(64, 48, false, 5), tables, swfImage);
    // The expected joined stream is the tables without their last two bytes, followed by the image
    // without its first two.
    Bytes swfJoined(tables.begin(), tables.end() - 2);
    swfJoined.insert(swfJoined.end(), swfImage.begin() + 2, swfImage.end());
    const Bytes truncatedWhole = MakeJPEG(200, 150, false, 6);
    const Bytes truncated(truncatedWhole.begin(), truncatedWhole.end() - 700);

    Bytes disk = FillerBytes(4096, 10);
    const size_t atBaseline = disk.size();
    Append(disk, baseline);
    Append(disk, FillerBytes(777, 11));
    Append(disk, progressive);
    Append(disk, FillerBytes(1234, 12));
    Append(disk, withThumb);
    Append(disk, FillerBytes(512, 13));
    const size_t atDuplicate = disk.size();
    Append(disk, baseline);
    Append(disk, FillerBytes(99, 14));
    // Each record opens with a two-byte code and a little-endian 32-bit length. The second length
    // also counts the two bytes {1, 0} that come before the image.
    Append(disk, {0x3F, 0x02});
    Append(disk, LE32(uint32_t(tables.size())));
    Append(disk, tables);
    Append(disk, {0xBF, 0x01});
    Append(disk, LE32(uint32_t(swfImage.size() + 2)));
    Append(disk, {1, 0});
    Append(disk, swfImage);
    Append(disk, FillerBytes(300, 15));
    // The truncated JPEG, missing its last 700 bytes, ends the disk, so nothing follows it.
    const size_t atTruncated = disk.size();
    Append(disk, truncated);
    const std::string input = dir.str() + "/card.img";
    WriteFile(input, disk);

    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run({SILTRA_BINARY, "-saveFolder", save, input});
    ASSERT_EQ(r.status, 0) << r.errors;
    // The output folder is the input's stem followed by " Quarne". The program prints exactly that
    // path and a newline.
    const std::string out = save + "/card Quarne";
    EXPECT_EQ(r.output, out + "\n");

    // The expected names run card, card-1, card-2, card-4 in the jpg folder, and card-5 in Partial
    // JPEG.
    EXPECT_EQ(ReadFile(out + "/jpg/card.jpg"), baseline);
    EXPECT_EQ(ReadFile(out + "/jpg/card-1.jpg"), progressive);
    EXPECT_EQ(ReadFile(out + "/jpg/card-2.jpg"), withThumb);
    EXPECT_EQ(ReadFile(out + "/jpg/card-4.jpg"), swfJoined);
    EXPECT_EQ(ReadFile(out + "/Partial JPEG/card-5.jpg"), truncated);
    size_t images = 0;
    // The recursive walk also counts the Partial JPEG folder, so five .jpg files means exactly the
    // files checked above.
    for (const auto& e : fs::recursive_directory_iterator(out)) images += e.path().extension() == ".jpg";
    EXPECT_EQ(images, 5u) << "the duplicate and the Exif thumbnail are not written";
    // Index pages: all images, and the jpg folder's own.
    EXPECT_NE(ReadText(out + "/index.html").find("Partial%20JPEG/card-5.jpg"), std::string::npos);
    EXPECT_NE(ReadText(out + "/jpg/index.html").find("src=\"card-1.jpg\""), std::string::npos);

    const std::string log = ReadText(std::string(getenv("XDG_STATE_HOME")) + "/siltra/logs/SiltraResults.log");
    const auto lines = Lines(log);
    // The lines checked are 1 for the first baseline copy, 4 for its repeat, 5 for the joined SWF
    // image, 6 for the truncated JPEG, and 7, the last line, which is OK.
    ASSERT_EQ(lines.size(), 8u) << log;
    // Returns the n-th tab-separated field, counted from zero, by reading n + 1 fields in turn.
    auto field = [](const std::string& line, int n) {
        std::istringstream in(line);
        std::string f;
        for (int i = 0; i <= n; ++i) std::getline(in, f, '\t');
        return f;
    };
    // Field 0 is the offset in the input, field 1 the size, field 4 the stem and field 5 the input
    // path. The repeat must match the first copy in field 6 and carry "duplicate" in field 7.
    EXPECT_EQ(field(lines[1], 0), std::to_string(atBaseline));
    EXPECT_EQ(field(lines[1], 1), std::to_string(baseline.size()));
    EXPECT_EQ(field(lines[1], 4), "card");
    EXPECT_EQ(field(lines[1], 5), input);
    EXPECT_EQ(field(lines[4], 0), std::to_string(atDuplicate));
    EXPECT_EQ(field(lines[4], 6), field(lines[1], 6));
    EXPECT_EQ(field(lines[4], 7), "duplicate");
    EXPECT_EQ(field(lines[5], 0), "0");  // the joined SWF image is a new buffer
    EXPECT_EQ(field(lines[5], 1), std::to_string(swfJoined.size()));
    EXPECT_EQ(field(lines[6], 0), std::to_string(atTruncated));
    EXPECT_EQ(lines[7], "OK");
}

// Missing input and an unknown type both end with status 2 and an error message, and print no
// output folder. --help ends with status 0, and a save folder that cannot be made ends with status
// 1.
TEST(EndToEnd, CommandLineErrorsAndExitStatus) {
    TempDir dir;
    auto missing = ShellCommands::run({SILTRA_BINARY, dir.str() + "/nothing-here"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.errors.find("nothing-here: no such file or folder"), std::string::npos);
    EXPECT_TRUE(missing.output.empty());

    WriteFile(dir.path() / "in.bin", MakeJPEG(64, 64, false, 1));
    auto unknownType = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "jpg,pdf", dir.str() + "/in.bin"});
    EXPECT_EQ(unknownType.status, 2);
    EXPECT_NE(unknownType.errors.find("no extractor handles the type \"pdf\"; the known types are "), std::string::npos)
        << unknownType.errors;
    // "bmp," must appear, so bmp is listed with a comma after it among the known types.
    EXPECT_NE(unknownType.errors.find("bmp,"), std::string::npos) << unknownType.errors;
    EXPECT_TRUE(unknownType.output.empty()) << "no job ran, so no output folder is printed";

    auto help = ShellCommands::run({SILTRA_BINARY, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Siltra usage"), std::string::npos);

    // An output folder that cannot be made: the job error and status 1.
    WriteFile(dir.path() / "blocker", {1});
    // A regular file named blocker makes blocker/sub impossible to create, because one of its path
    // parts is not a folder.
    auto blocked = ShellCommands::run({SILTRA_BINARY, "-saveFolder", dir.str() + "/blocker/sub", dir.str() + "/in.bin"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.errors.find("Could not make a new folder for the quarned files"), std::string::npos);
}

// The large JPEG comes first in the input, so its write is the one that goes over the limit. The
// job must end with status 1 and the disk-space message. The log must still list both finds and
// end with OK, and in.jpg must not exist.
TEST(EndToEnd, AFullDiskStopsTheJobAndKeepsWhatWasWritten) {
    TempDir dir;
    // A file-size limit makes every write above 8 KiB fail as a full disk would.
    const Bytes small = MakeJPEG(40, 40, false, 1), large = MakeJPEG(400, 300, false, 2, 95);
    ASSERT_LT(small.size(), 8192u);
    ASSERT_GT(large.size(), 8192u);
    Bytes input = FillerBytes(100, 1);
    Append(input, large);
    Append(input, FillerBytes(100, 2));
    Append(input, small);
    WriteFile(dir.path() / "in.bin", input);
    const std::string save = dir.str() + "/results";
    // The shell sets the limit and then execs the program, so the program runs under it. "$0",
    // "$1" and "$2" take the binary, the save folder and the input from the arguments after the
    // script.
    const auto r = ShellCommands::run({"sh", "-c", "ulimit -f 8; exec \"$0\" -saveFolder \"$1\" \"$2\"", SILTRA_BINARY,
                                       save, dir.str() + "/in.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("Could not save a found file. Check for disk space"), std::string::npos) << r.errors;
    // Both finds are in the results log, which ends with OK.
    const std::string log = ReadText(std::string(getenv("XDG_STATE_HOME")) + "/siltra/logs/SiltraResults.log");
    // Each find is matched by its tab-delimited type, then 0 or 1, then the stem "in".
    EXPECT_NE(log.find("\tjpg\t0\tin\t"), std::string::npos);
    EXPECT_NE(log.find("\tjpg\t1\tin\t"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 3), "OK\n");
    EXPECT_FALSE(fs::exists(save + "/in Quarne/jpg/in.jpg"));
}

// Each still format is placed once in one input, together with a half PNG, a BMP whose size field
// claims 21,000,000 bytes, and an EPS with no trailer, and every type is enabled. Only the BMP's
// first 20,000,000 bytes are expected back. The half PNG must not be saved.
TEST(EndToEnd, EveryStillImageFormat) {
    TempDir dir;
    // Encoder output: PNG from libpng (through the CgBI converter's writer), JPEG from libjpeg.
    Bytes rgb(30 * 20 * 3);
    // The pixel bytes cycle through i * 13 modulo 256, so the image is not flat.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
    const Bytes png = MakePNG(30, 20, rgb);

    const Bytes gif = Concat({Str("GIF89a"), LE16(2), LE16(2), {0x80, 0, 0}, {0, 0, 0, 255, 255, 255},
                              {0x21, 0xFE, 3, 'a', 'b', 'c', 0}, {0x2C}, LE16(0), LE16(0), LE16(2), LE16(2), {0},
                              {2, 2, 0x44, 0x01, 0}, {0x3B}});
    Bytes bmp = Concat({Str("BM"), {70, 0, 0, 0}, Bytes(8, 0), {40, 0, 0, 0}});
    bmp.resize(70, 0x33);
    Bytes pict = Concat({{0, 60}, Bytes(8, 0), {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}});
    pict.resize(58, 0x22);
    // With these two bytes the PICT sample ends at 60 bytes, matching its first two bytes read
    // big-endian.
    Append(pict, {0x00, 0xFF});
    const Bytes records = Concat({{4, 0, 0, 0}, LE16(0x0103), LE16(8), {3, 0, 0, 0}, LE16(0)});
    // The records are 14 bytes, so the field becomes (18 + 14) / 2 = 16.
    const Bytes wmf = Concat({{0xD7, 0xCD, 0xC6, 0x9A}, Bytes(18, 0x01), LE16(1), LE16(9), LE16(0x0300),
                              {uint8_t((18 + records.size()) / 2), 0, 0, 0}, LE16(1), {4, 0, 0, 0}, LE16(0), records});
    Bytes emf = Concat({{1, 0, 0, 0}, {108, 0, 0, 0}});
    emf.resize(40, 0x03);
    Append(emf, Str(" EMF"));
    Append(emf, {0, 0, 1, 0, 120, 0, 0, 0});
    // The sample is padded to 120 bytes, the same value written after " EMF".
    emf.resize(120, 0x04);
    const Bytes eps = Str("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n%%Trailer\n%%EOF\n");
    const Bytes jp2 = Concat({BE32(12), Str("jP  "), {0x0D, 0x0A, 0x87, 0x0A}, BE32(20), Str("ftypjp2 "), BE32(0),
                              Str("jp2 "), BE32(22), Str("jp2h"), BE32(14), Str("ihdr"), Bytes(6, 1), BE32(0),
                              Str("jp2c"), {0xFF, 0x4F, 0xFF, 0x51}, Bytes(20, 0x11), {0xFF, 0xD9}});
    const Bytes truncatedPNG(png.begin(), png.begin() + long(png.size() / 2));
    Bytes bigBMP = Concat({Str("BM"), {0x40, 0x6F, 0x40, 0x01}, Bytes(8, 0), {40, 0, 0, 0}});  // 21,000,000 bytes
    bigBMP.resize(21'000'000, 0x44);
    const Bytes openEPS = Str("%!PS-Adobe-3.0\n%%Title: unfinished\nshowpage\n");

    Bytes disk = FillerBytes(3000, 1);
    std::vector<std::pair<size_t, size_t>> at;
    // Filler follows each part except the two EPS samples. Three binary bytes follow the complete
    // EPS, and the unfinished EPS ends the disk.
    for (const Bytes* part : std::initializer_list<const Bytes*>{&png, &gif, &bmp, &pict, &wmf, &emf, &eps, &jp2, &truncatedPNG, &bigBMP, &openEPS}) {
        at.emplace_back(disk.size(), part->size());
        Append(disk, *part);
        // Seeding the filler with the current disk size gives each gap different bytes.
        if (part != &openEPS && part != &eps) Append(disk, FillerBytes(777, uint32_t(disk.size())));
        if (part == &eps) Append(disk, {0x80, 0x81, 0x82});  // binary after the document
    }
    const std::string input = dir.str() + "/mix.bin";
    WriteFile(input, disk);

    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "all", "-saveFolder", save, input});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string out = save + "/mix Quarne";
    EXPECT_EQ(ReadFile(out + "/png/mix.png"), png);
    EXPECT_EQ(ReadFile(out + "/gif/mix.gif"), gif);
    EXPECT_EQ(ReadFile(out + "/bmp/mix.bin.bmp"), bmp);
    // The saved PICT carries 512 zero bytes ahead of the bytes found on the disk.
    EXPECT_EQ(ReadFile(out + "/pct/mix.bin.pct"), Concat({Bytes(512, 0), pict}));
    EXPECT_EQ(ReadFile(out + "/wmf/mix.bin.wmf"), wmf);
    EXPECT_EQ(ReadFile(out + "/emf/mix.bin-1.emf"), emf);
    EXPECT_EQ(ReadFile(out + "/eps/mix.bin.eps"), eps);
    // The EPS with no trailer is still saved, under a name that says none was found.
    EXPECT_EQ(ReadFile(out + "/eps/mix-no-trailer-found-1.eps"), openEPS);
    EXPECT_EQ(ReadFile(out + "/jp2/mix.bin.jp2"), jp2);
    const Bytes cut = ReadFile(out + "/bmp/mix.bin-1.bmp");
    EXPECT_EQ(cut.size(), 20'000'000u);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), bigBMP.begin()));
    EXPECT_FALSE(fs::exists(out + "/png/mix-1.png")) << "the truncated PNG is not saved";
    EXPECT_TRUE(fs::exists(out + "/index.html"));
    EXPECT_TRUE(fs::exists(out + "/png/index.html"));
}

// A little-endian and a big-endian TIFF and an MRW sit in a disk image. A cache file of ten 42 x
// 30 pictures sits beside it in the input folder, which is passed as a whole. Ten files starting
// "F1009_1" are expected in the tiff folder.
TEST(EndToEnd, TIFFsRawFilesAndThumbnailCaches) {
    TempDir dir;
    const Bytes little = MakeTIFF(false, 24, 16), big = MakeTIFF(true, 24, 16), mrw = MakeMRW('Y');
    const Bytes disk = Concat({FillerBytes(2048, 1), little, FillerBytes(999, 2), big, FillerBytes(999, 3), mrw,
                               FillerBytes(999, 4)});
    WriteFile(dir.path() / "in" / "card.img", disk);
    // A thumbnail cache of ten 42 x 30 pictures.
    Bytes cache;
    for (int i = 0; i < 10; ++i)
        for (int p = 0; p < 42 * 30; ++p) Append(cache, {0x00, uint8_t(0x10 * (i + 1))});
    WriteFile(dir.path() / "in" / "F1009_1.ithmb", cache);

    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "tiff,raw", "-saveFolder", save, dir.str() + "/in"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string out = save + "/in Quarne";
    EXPECT_EQ(r.output, out + "\n");
    EXPECT_EQ(ReadFile(out + "/tiff/card.tiff"), little);
    EXPECT_EQ(ReadFile(out + "/tiff/card-1.tiff"), big);
    EXPECT_EQ(ReadFile(out + "/mrw/card.mrw"), mrw);
    size_t thumbs = 0;
    // rfind with position 0 is a starts-with test on the file name.
    for (const auto& e : fs::directory_iterator(out + "/tiff")) thumbs += e.path().filename().string().rfind("F1009_1", 0) == 0;
    EXPECT_EQ(thumbs, 10u);
}

// Half a PNG at 1 MiB must not stop the PNGs at 20 and 30 MiB from being found, saved in order as
// disk and disk-1.
TEST(EndToEnd, ABrokenPNGHidesNoLaterOnesInADiskImage) {
    TempDir dir;
    // 40 MB of other data; a PNG cut in half at 1 MB, complete ones at 20 and 30 MB.
    Bytes disk = RandomBytes(40u << 20, 1);
    const Bytes first = PatternPNG(300, 200, 1), second = PatternPNG(200, 100, 2), cut = PatternPNG(300, 200, 3);
    // Overwrites bytes in place, so the disk stays 40 MiB and the files keep the offsets given.
    auto place = [&](const Bytes& file, size_t at) { std::copy(file.begin(), file.end(), disk.begin() + long(at)); };
    place(Bytes(cut.begin(), cut.begin() + long(cut.size() / 2)), 1u << 20);
    place(first, 20u << 20);
    place(second, 30u << 20);
    WriteFile(dir.path() / "disk.img", disk);
    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "png", "-saveFolder", save, dir.str() + "/disk.img"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(ReadFile(save + "/disk Quarne/png/disk.png"), first);
    EXPECT_EQ(ReadFile(save + "/disk Quarne/png/disk-1.png"), second);
}

// The program runs twice from the input's folder, first without and then with
// SILTRA_DUMP_SEGMENTS=1. Each run must leave the work folder untouched, and must have segment
// dumps under the results' Logs/Dumps only when they were requested.
TEST(EndToEnd, SegmentDumpsOnlyOnRequestAndOnlyIntoTheLogFolder) {
    TempDir dir;
    WriteFile(dir.path() / "work" / "dumpme.jpg", MakeJPEG(32, 32, false, 1));
    for (bool requested : {false, true}) {
        const std::string save = dir.str() + (requested ? "/asked" : "/plain");
        // Run from the input's folder, where such dumps used to land.
        std::vector<std::string> command = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.str() + "/work"};
        // env sets the variable for the program alone.
        if (requested) command.insert(command.end(), {"env", "SILTRA_DUMP_SEGMENTS=1"});
        command.insert(command.end(), {SILTRA_BINARY, "-saveFolder", save, "-placeLogFilesWithResults", "dumpme.jpg"});
        const auto r = ShellCommands::run(command);
        ASSERT_EQ(r.status, 0) << r.errors;
        std::vector<std::string> inWork;
        for (const auto& e : fs::directory_iterator(dir.path() / "work")) inWork.push_back(e.path().filename().string());
        EXPECT_EQ(inWork, std::vector<std::string>{"dumpme.jpg"}) << "nothing written beside the input";
        const fs::path dumps = save + "/dumpme Quarne/Logs/Dumps";
        std::vector<std::string> dumped;
        // Without a request the dumps folder may not exist, and the list then stays empty.
        if (fs::exists(dumps))
            for (const auto& e : fs::directory_iterator(dumps)) dumped.push_back(e.path().filename().string());
        auto has = [&](std::string_view prefix) {
            return std::any_of(dumped.begin(), dumped.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(has("JPEGTag-0xdb at "), requested);
        EXPECT_EQ(has("Start Of Scan at "), requested);
    }
}
