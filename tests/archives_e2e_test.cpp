// The siltra program on inputs that carry pictures inside compressed
// streams and archives: every picture and every archive is cut out
// byte-exact, and hostile archives write nothing outside the output folder
// and stay within their budget.
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "app/shell_commands.h"
#include "archive_samples.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// A zip whose central directory names `count` entries that all point at one
// local member: a raw deflate stream of `size` bytes.
Bytes SharedMemberZip(const Bytes& raw, uint32_t size, int count) {
    const auto common = [&](const std::string& name) {
        return Concat({LE16(20), LE16(0), LE16(8), LE16(0), LE16(0x21), LE32(0), LE32(uint32_t(raw.size())), LE32(size),
                       LE16(uint16_t(name.size())), LE16(0)});
    };
    Bytes zip = Concat({Str("PK\x03\x04"), common("zeros.bin"), Str("zeros.bin"), raw});
    const size_t centralAt = zip.size();
    for (int i = 0; i < count; ++i) {
        const std::string name = "zeros-" + std::to_string(i) + ".bin";
        Append(zip, Concat({Str("PK\x01\x02"), LE16(20), common(name), LE16(0), LE16(0), LE16(0), LE32(0), LE32(0),
                            Str(name)}));
    }
    Append(zip, Concat({Str("PK\x05\x06"), LE16(0), LE16(0), LE16(uint16_t(count)), LE16(uint16_t(count)),
                        LE32(uint32_t(zip.size() - centralAt)), LE32(uint32_t(centralAt)), LE16(0)}));
    return zip;
}


}  // namespace

TEST(ArchivesEndToEnd, PicturesInsideStreamsAndArchivesAreFoundByteExact) {
    TempDir dir;
    const Bytes jpeg = MakeJPEG(90, 60, false, 41);
    const Bytes bmp = MakeBMP(24, 24);
    const Bytes tiff = MakeTIFF(false, 32, 24);
    const Bytes storedPNG = PatternPNG(30, 20, 42), deflatedJPEG = MakeJPEG(70, 50, false, 43);
    const Bytes docxPNG = PatternPNG(26, 26, 44);

    const Bytes gz = GZip(jpeg);
    const Bytes bz = BZip2(bmp);
    const Bytes z = Zlib(tiff);
    const Bytes zip = MakeZip({{"pictures/stored.png", storedPNG, false}, {"pictures/deflated.jpg", deflatedJPEG}});
    const Bytes docx = MakeZip({{"[Content_Types].xml", Str("<?xml version=\"1.0\"?><Types/>")},
                                {"word/document.xml", Str("<w:document/>")},
                                {"word/media/image1.png", docxPNG}});
    Bytes disk = RandomBytes(3000, 45);
    for (const Bytes* part : {&gz, &bz, &z, &zip, &docx}) {
        Append(disk, *part);
        Append(disk, RandomBytes(1001, uint32_t(part->size())));  // odd offsets
    }
    const std::string input = dir.str() + "/card.img";
    WriteFile(input, disk);
    // A self-extracting program carrying a cabinet, and a compiled-help file.
    const Bytes cabJPEG = MakeJPEG(60, 40, false, 46), cabPNG = PatternPNG(18, 18, 47), helpPNG = PatternPNG(22, 14, 48);
    const Bytes cab = MakeCab({{kMSZip}, {{"pics\\a.jpg", cabJPEG}, {"b.png", cabPNG}}});
    const std::string setup = dir.str() + "/setup.exe", help = dir.str() + "/help.chm";
    WriteFile(setup, Executable(cab));
    WriteFile(help, MakeCHM({{"/", {}}, {"/images/", {}}, {"/images/pic.png", helpPNG}}));

    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "all", "-saveFolder", save, input, setup, help});
    ASSERT_EQ(r.status, 0) << r.errors;
    ASSERT_FALSE(r.output.empty());
    const auto files = FilesBelow(r.output.substr(0, r.output.size() - 1));  // the folder it printed
    struct Expected {
        const char* what;
        const Bytes& bytes;
    };
    const Expected expected[] = {
        {"JPEG in a gzip member", jpeg},     {"the gzip member", gz},
        {"BMP in a bzip2 stream", bmp},      {"TIFF in a zlib stream", tiff},
        {"PNG stored in a zip", storedPNG},  {"JPEG deflated in a zip", deflatedJPEG},
        {"the zip", zip},                    {"PNG in a docx", docxPNG},
    };
    for (const auto& e : expected) EXPECT_FALSE(Holding(files, e.bytes).empty()) << e.what;
    // The zip measured exactly (not to the end of the disk image), and the
    // cabinet cut out of its program at the size it records.
    for (const auto& name : Holding(files, zip)) EXPECT_EQ(name.rfind("zip/", 0), 0u) << name;
    EXPECT_FALSE(Holding(files, cab).empty()) << "the cabinet";
    EXPECT_FALSE(Holding(files, cabJPEG).empty()) << "JPEG in the cabinet";
    EXPECT_FALSE(Holding(files, cabPNG).empty()) << "PNG in the cabinet";
    EXPECT_FALSE(Holding(files, helpPNG).empty()) << "PNG in the compiled help";

    // This help file stores its members uncompressed, so the PNG search may
    // meet its picture first; searched for archives alone, the member lands
    // in the sub-folder of its path.
    const auto archivesOnly = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "zip", "-saveFolder", save + "-help", help});
    ASSERT_EQ(archivesOnly.status, 0) << archivesOnly.errors;
    const auto helpFiles = FilesBelow(archivesOnly.output.substr(0, archivesOnly.output.size() - 1));
    const auto inHelp = Holding(helpFiles, helpPNG);
    ASSERT_EQ(inHelp.size(), 1u);
    EXPECT_NE(inHelp[0].find("images/pic.png"), std::string::npos) << inHelp[0];
}

TEST(ArchivesEndToEnd, HostileArchivesStayInsideTheOutputFolderAndTheirBudget) {
    TempDir dir;
    const Bytes jpeg = MakeJPEG(50, 40, false, 51);
    // Names that try to leave the output folder, and a link.
    const Bytes escaping = MakeZip({{"../../x.jpg", jpeg}, {"/tmp/x-siltra-test.jpg", jpeg},
                                    {"..\\..\\x.jpg", jpeg}, {"link.jpg", {}, true, true}});
    // A gigabyte of zeros in about a megabyte, a thousand entries that share
    // a 100 MiB member, four gibibytes of zeros in a gzip file.
    const Bytes gigabyte = ZerosStream(1u << 30), hundred = ZerosStream(100u << 20);
    const Bytes bomb = SharedMemberZip(Bytes(gigabyte.begin() + 2, gigabyte.end() - 4), 1u << 30, 1);
    const Bytes shared = SharedMemberZip(Bytes(hundred.begin() + 2, hundred.end() - 4), 100u << 20, 1000);
    const Bytes gzipBomb = ZerosStream(4ull << 30, true);
    // A picture three containers down, a help file and a gzip member whose
    // stored names lead out.
    const Bytes deepJPEG = MakeJPEG(44, 33, false, 52);
    const Bytes nested = GZip(MakeZip({{"inner.zip", MakeZip({{"deep/picture.jpg", deepJPEG}})}}));
    const Bytes helpPNG = PatternPNG(12, 12, 53);
    const Bytes help = MakeCHM({{"/", {}}, {"/../../x.png", helpPNG}});
    const Bytes namedGZip = GZip(jpeg, {.name = "../../x"});

    const std::string inputs = dir.str() + "/inputs";
    fs::create_directory(inputs);
    WriteFile(inputs + "/escaping.zip", escaping);
    WriteFile(inputs + "/bomb.zip", bomb);
    WriteFile(inputs + "/shared.zip", shared);
    WriteFile(inputs + "/bomb.gz", gzipBomb);
    WriteFile(inputs + "/nested.gz", nested);
    WriteFile(inputs + "/help.chm", help);
    WriteFile(inputs + "/named.gz", namedGZip);
    const std::string save = dir.str() + "/results";
    setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);  // the logs, kept apart
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "all", "-saveFolder", save, inputs});
    ASSERT_EQ(r.status, 0) << r.errors;

    // Nothing outside the output folder: the test folder holds the inputs and the results only.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"inputs", "results", "state"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(inputs), fs::directory_iterator()), 7);
    EXPECT_FALSE(fs::exists("/tmp/x-siltra-test.jpg"));
    const auto files = FilesBelow(save);
    for (const auto& [name, contents] : files) EXPECT_EQ(name.find(".."), std::string::npos) << name;
    // The pictures were found inside, the link was not followed.
    EXPECT_FALSE(Holding(files, jpeg).empty());
    EXPECT_FALSE(Holding(files, deepJPEG).empty()) << "the picture three containers down";
    EXPECT_FALSE(Holding(files, helpPNG).empty()) << "the help file's picture";
    for (const auto& [name, contents] : files) EXPECT_EQ(name.find("passwd"), std::string::npos) << name;

    // The bomb ended within its budget, with a line in the error log.
    // Each bomb ended within its budget with a line in the error log; the
    // job went on to the other inputs.
    const std::string errors = ReadText(dir.path() / "state/siltra/logs/SiltraError.log");
    EXPECT_NE(errors.find("bomb.zip"), std::string::npos) << errors;
    EXPECT_NE(errors.find("bomb.gz"), std::string::npos) << errors;
    EXPECT_NE(errors.find("shared"), std::string::npos) << errors;
    // This job's own peak: the other tests' programs may have run in this process too.
    RecordProperty("peakMemoryKiB", std::to_string(r.peakMemoryKiB));
    EXPECT_GT(r.peakMemoryKiB, 0);
    EXPECT_LT(r.peakMemoryKiB, 1 << 20) << "peak memory in KiB";
}

TEST(ArchivesEndToEnd, AStreamAsLongAsItsInputIsSavedAsItsOwnBytes) {
    // The bitmap inflated from the start of the file is exactly as long as
    // the file: it must be written from its own bytes, not copied from the input.
    TempDir dir;
    const Bytes bmp = MakeBMP(60, 60);
    const Bytes z = Zlib(bmp);
    const Bytes input = Concat({RandomBytes(7, 70), z, RandomBytes(bmp.size() - z.size() - 7, 71)});
    ASSERT_EQ(input.size(), bmp.size());
    const std::string path = dir.str() + "/same-size.bin";
    WriteFile(path, input);
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "bmp,flate", "-saveFolder", dir.str() + "/out", path});
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto files = FilesBelow(r.output.substr(0, r.output.size() - 1));
    EXPECT_FALSE(Holding(files, bmp).empty());
    EXPECT_TRUE(Holding(files, input).empty());
}
