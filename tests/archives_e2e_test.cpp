// The siltra program on inputs that carry pictures inside compressed
// streams and archives: every picture and every archive is cut out
// byte-exact, and hostile archives write nothing outside the output folder
// and stay within their budget.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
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

// Every file below `folder` with its contents.
std::map<std::string, Bytes> FilesBelow(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
    return files;
}

// The names of the files holding exactly `bytes`.
std::vector<std::string> Holding(const std::map<std::string, Bytes>& files, const Bytes& bytes) {
    std::vector<std::string> names;
    for (const auto& [name, contents] : files)
        if (contents == bytes) names.push_back(name);
    return names;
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

    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "all", "-saveFolder", save, input});
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto files = FilesBelow(save + "/card Quarne");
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
}

TEST(ArchivesEndToEnd, HostileArchivesStayInsideTheOutputFolderAndTheirBudget) {
    TempDir dir;
    const Bytes jpeg = MakeJPEG(50, 40, false, 51);
    // Names that try to leave the output folder, and a link.
    const Bytes escaping = MakeZip({{"../../x.jpg", jpeg}, {"/tmp/x-siltra-test.jpg", jpeg},
                                    {"..\\..\\x.jpg", jpeg}, {"link.jpg", {}, true, true}});
    // A gigabyte of zeros in about a megabyte.
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_bytes_per_block(a, 0);
    Bytes bomb(8 << 20);
    size_t used = 0;
    archive_write_open_memory(a, bomb.data(), bomb.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "zeros.bin");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, int64_t(1) << 30);
    archive_write_header(a, entry);
    const Bytes zeros(1 << 20, 0);
    for (int i = 0; i < 1024; ++i) archive_write_data(a, zeros.data(), zeros.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    bomb.resize(used);

    const std::string escapingPath = dir.str() + "/escaping.zip", bombPath = dir.str() + "/bomb.zip";
    WriteFile(escapingPath, escaping);
    WriteFile(bombPath, bomb);
    const std::string save = dir.str() + "/results";
    setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);  // the logs, kept apart
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "all", "-saveFolder", save, escapingPath, bombPath});
    ASSERT_EQ(r.status, 0) << r.errors;

    // Nothing outside the output folder: the test folder holds the inputs and the results only.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"bomb.zip", "escaping.zip", "results", "state"}));
    EXPECT_FALSE(fs::exists("/tmp/x-siltra-test.jpg"));
    const auto files = FilesBelow(save);
    for (const auto& [name, contents] : files) EXPECT_EQ(name.find(".."), std::string::npos) << name;
    // The JPEG was found inside (once, as duplicates are dropped), the link was not followed.
    EXPECT_FALSE(Holding(files, jpeg).empty());
    for (const auto& [name, contents] : files) EXPECT_EQ(name.find("passwd"), std::string::npos) << name;

    // The bomb ended within its budget, with a line in the error log.
    const std::string errors = ReadText(dir.path() / "state/siltra/logs/SiltraError.log");
    EXPECT_NE(errors.find("bomb"), std::string::npos) << errors;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 1 << 20) << "peak memory in KiB";
}
