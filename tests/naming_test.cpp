/*
 * Tests the naming helpers, each against literal paths or URLs or a scratch directory made by
 * TempDir. The helpers covered are collision-free path names, URL extraction from cache bytes,
 * names suggested from URLs and cache paths, output-folder selection and per-type subfolders.
 */
#include <gtest/gtest.h>

#include "engine/paths.h"
#include "fixtures.h"
#include "engine/url_names.h"
#include "output/naming.h"

using namespace siltra;
using namespace siltra::test;

// A free name comes back unchanged. With a.jpg and a-1.jpg both present the result is a-2.jpg, so
// taken numbers are skipped and the number goes before the extension. A directory name with no
// extension gets the number at its end.
TEST(UniquePathName, NumbersBeforeTheExtension) {
    TempDir dir;
    const std::string a = dir.str() + "/a.jpg";
    EXPECT_EQ(UniquePathName(a), a);
    WriteFile(a, {1});
    WriteFile(dir.str() + "/a-1.jpg", {1});
    EXPECT_EQ(UniquePathName(a), dir.str() + "/a-2.jpg");
    std::filesystem::create_directory(dir.path() / "F Quarne");
    EXPECT_EQ(UniquePathName(dir.str() + "/F Quarne"), dir.str() + "/F Quarne-1");
}

TEST(CacheAddresses, HeaderAndTail) {
    // The URL is written at offset 20 of a 300-byte zero-filled header and is found there. Cutting
    // the same buffer's view to 256 bytes makes the lookup fail. A 257-byte run starting with
    // "http" that has no zero byte before the end also fails.
    std::string head(300, '\0');
    head.replace(20, 28, "http://example.com/p/q.png?x");
    EXPECT_EQ(URLFromHeader(ByteView(reinterpret_cast<const uint8_t*>(head.data()), head.size())),
              "http://example.com/p/q.png?x");
    EXPECT_FALSE(URLFromHeader(ByteView(reinterpret_cast<const uint8_t*>(head.data()), 256)));
    std::string runsToEnd(257, 'a');
    runsToEnd.replace(0, 4, "http");
    EXPECT_FALSE(URLFromHeader(ByteView(reinterpret_cast<const uint8_t*>(runsToEnd.data()), runsToEnd.size())));

    std::string tail(1000, '\0');
    // The URL at 900 ends at byte 921 and is found. The one at 975 ends at byte 990, one of the
    // last ten bytes (990 to 999), and is rejected.
    tail.replace(900, 22, "https://h.example/x.js");
    EXPECT_EQ(URLFromTail(ByteView(reinterpret_cast<const uint8_t*>(tail.data()), tail.size())), "https://h.example/x.js");
    std::string late(1000, '\0');
    late.replace(975, 16, "http://h/a.jpgxx");  // runs into the last ten bytes
    EXPECT_FALSE(URLFromTail(ByteView(reinterpret_cast<const uint8_t*>(late.data()), late.size())));
}

TEST(CacheAddresses, SuggestedNames) {
    // Names are the host, a dash, then the last path segment. The query is dropped and percent
    // escapes are kept. An empty last segment, a file: URL, and a 60-character host with a
    // 50-character segment all give no name. Any path containing Google/Chrome maps to "Chrome
    // Cache", even under a Firefox folder.
    EXPECT_EQ(SuggestFileNameFromURL("http://H/dir/q.png"), "H-q.png");
    EXPECT_EQ(SuggestFileNameFromURL("http://H/dir/q.png?size=2"), "H-q.png");
    EXPECT_EQ(SuggestFileNameFromURL("http://H/a%20b.png"), "H-a%20b.png");
    EXPECT_FALSE(SuggestFileNameFromURL("http://H/"));
    EXPECT_FALSE(SuggestFileNameFromURL("file:///x/y.png"));
    EXPECT_FALSE(SuggestFileNameFromURL("http://" + std::string(60, 'h') + "/" + std::string(50, 'c')));
    EXPECT_EQ(CacheNameForPath("/h/Library/Caches/Google/Chrome/x"), "Chrome Cache");
    EXPECT_EQ(CacheNameForPath("/h/Firefox/Google/Chrome"), "Chrome Cache");
    EXPECT_FALSE(CacheNameForPath("/h/x"));
}

TEST(OutputFolder, SaveLocationRules) {
    TempDir dir;
    const std::string d = dir.str();
    std::filesystem::create_directories(d + "/in");
    std::filesystem::create_directories(d + "/x");
    std::filesystem::create_directories(d + "/save");

    // Save radio 0 with both inputs in one folder returns that folder and flags that it already
    // exists.
    OutputFolderRequest beside;
    beside.saveRadioChosen = 0;
    beside.organizeOutput = false;
    beside.inputs = {d + "/in/a.bin", d + "/in/b.bin"};
    auto same = CalculateQuarneOutputFolder(beside);
    EXPECT_EQ(same.path, d + "/in");
    EXPECT_TRUE(same.existsAlready);

    // With inputs in different folders, the result is a new folder beside b.tar.gz named after its
    // stem with every extension removed plus " Quarne". It becomes "-1" once that folder exists.
    beside.inputs = {d + "/in/a.bin", d + "/x/b.tar.gz"};
    EXPECT_EQ(CalculateQuarneOutputFolder(beside).path, d + "/x/b Quarne");
    std::filesystem::create_directories(d + "/x/b Quarne");
    EXPECT_EQ(CalculateQuarneOutputFolder(beside).path, d + "/x/b Quarne-1");

    // A chosen save folder holds "<cache name> Quarne" for a Chrome cache input and a bare
    // "Quarne" for several inputs. With an empty suffix a single input's stem is used alone.
    OutputFolderRequest chosen;
    chosen.saveFolder = d + "/save";
    chosen.inputs = {d + "/in/Library/Caches/Google/Chrome/f_001"};
    EXPECT_EQ(CalculateQuarneOutputFolder(chosen).path, d + "/save/Chrome Cache Quarne");
    chosen.inputs = {d + "/in/a.bin", d + "/in/b.bin"};
    EXPECT_EQ(CalculateQuarneOutputFolder(chosen).path, d + "/save/Quarne");
    chosen.inputs = {d + "/in/photo.dng"};
    chosen.extractedFolderSuffix = "";
    EXPECT_EQ(CalculateQuarneOutputFolder(chosen).path, d + "/save/photo");

    OutputFolderRequest clone;
    clone.saveFolder = d + "/save";
    clone.cloneFolderStructure = true;
    clone.inputs = {d + "/in/a.bin", d + "/in/b.bin"};
    // Cloning the folder structure numbers the save folder itself ("save" is taken, so "save-1").
    EXPECT_EQ(CalculateQuarneOutputFolder(clone).path, d + "/save-1");

    OutputFolderRequest scripted;
    // A scripted results folder is used while it exists. A missing one falls back to the save
    // folder.
    scripted.scriptedResultsFolder = d + "/x";
    scripted.inputs = {d + "/in/a.bin"};
    EXPECT_EQ(CalculateQuarneOutputFolder(scripted).path, d + "/x/a Quarne");
    scripted.scriptedResultsFolder = d + "/missing";
    scripted.saveFolder = d + "/save";
    EXPECT_EQ(CalculateQuarneOutputFolder(scripted).path, d + "/save/a Quarne");
}

TEST(OutputFolder, TypeFolders) {
    // "urls.txt" gets its own folder, "URLs", and keeps "txt" as the extension. "hdr" is filed
    // under "cab", an empty extension under "other", and any other extension names its own folder.
    EXPECT_EQ(TypeFolderFor("urls.txt").folder, "URLs");
    EXPECT_EQ(TypeFolderFor("urls.txt").extension, "txt");
    EXPECT_EQ(TypeFolderFor("hdr").folder, "cab");
    EXPECT_EQ(TypeFolderFor("").folder, "other");
    EXPECT_EQ(TypeFolderFor("").extension, "");
    EXPECT_EQ(TypeFolderFor("jpg").folder, "jpg");
}
