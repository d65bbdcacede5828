// Installer receipts and handheld databases: the receipt reader on stores
// built here byte by byte (damaged ones too), and the siltra program on
// receipts whose installed files it scans, on hostile receipts, and on a
// handheld database inside a zip.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "app/shell_commands.h"
#include "archive_samples.h"
#include "extractors/stores/bom.h"
#include "fixtures.h"
#include "receipt_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// Copies each listed path, in listing order, by asking the listing for path i for every index of
// its paths.
std::vector<std::string> Paths(const ReceiptListing& listing) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < listing.paths.size(); ++i) paths.emplace_back(listing.path(i));
    return paths;
}

// The types of the finds in a results log.
std::vector<std::string> LoggedTypes(const std::string& log) {
    std::vector<std::string> types;
    const auto lines = Lines(log);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string offset, length, type;
        if (std::getline(in, offset, '\t') && std::getline(in, length, '\t') && std::getline(in, type, '\t'))
            types.push_back(type);
    }
    return types;
}

// A record database named `name`: the 78-byte header (dates in this
// century, type and creator "DATAaddr"), one record.
Bytes PalmDatabase(const std::string& name) {
    // The 32-byte name field starts all zero. The name is copied to its start, so the bytes after
    // it stay zero.
    Bytes header(32, 0);
    std::copy(name.begin(), name.end(), header.begin());
    const Bytes record = Str("Ada Lovelace\0Analytical Engine\0London\0" + std::string(120, '\x01'));
    // The fields after the name add up to the 78-byte header (32 + 2 + 2 + 6×4 + 8 + 4 + 4 + 2),
    // with the record count 1 last. The one record's data offset is 78 + 8 + 2 = 88: the header,
    // its 8-byte record entry and the 2-byte BE16(0) gap. So the record bytes follow that gap
    // directly.
    return Concat({header, BE16(0), BE16(1), BE32(0xC1234567), BE32(0xC1234568), BE32(0), BE32(1), BE32(0), BE32(0),
                   Str("DATAaddr"), BE32(0), BE32(0), BE16(1), BE32(78 + 8 + 2), Bytes{0x40, 0, 0, 1}, BE16(0),
                   record});
}

// Drops the last character of the command's output, leaving the results folder it reports.
std::string OutputFolder(const CommandResult& r) { return r.output.substr(0, r.output.size() - 1); }

}  // namespace

// Each case builds a store, reads its paths and checks three things: that a receipt exists at all,
// the listed paths and dropped count, and the text, which is every path followed by a newline.
TEST(InstallerReceipt, PathsComeFromTheLeafChainAndDamageEndsInBoundedWork) {
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        std::optional<std::vector<std::string>> paths;  // nothing: no receipt
        // How many entries the reader reports as dropped; zero unless a case says otherwise.
        size_t dropped = 0;
    };
    const std::vector<std::string> abc = {".", "./a", "./a/b"};
    const std::string longName(1000, 'n');
    const Case cases[] = {
        {"one leaf", SmallReceipt, abc},
        {"two leaves in a chain",
         [] {
             ReceiptBuilder r;
             // Ids 1 to 3, each entry parented by the previous one, give the paths ".", "./a" and
             // "./a/b" in the shared expectation.
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a"), b = r.entry(3, 2, "b");
             return r.build(r.tree({{root, a}, {b}}));
         },
         abc},
        {"an inner root above the leaves",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a"), b = r.entry(3, 2, "b");
             return r.build(r.tree({{root}, {a, b}}, std::nullopt, true));
         },
         abc},
        {"a child listed before its parent",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a"), b = r.entry(3, 2, "b");
             // The listing follows leaf order, so b comes first. It still resolves to "./a/b",
             // because its parent a is found even though a comes later.
             return r.build(r.tree({{b, root, a}}));
         },
         std::vector<std::string>{"./a/b", ".", "./a"}},
        {"a leaf chain that loops back",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a"), b = r.entry(3, 2, "b");
             // The chain of three leaves ends by linking back to block 0. Each path must still
             // appear exactly once.
             return r.build(r.tree({{root}, {a}, {b}}, 0));
         },
         abc},
        {"a leaf that links to itself",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a"), b = r.entry(3, 2, "b");
             return r.build(r.tree({{root, a, b}}, 0));
         },
         abc},
        {"parents that loop",
         [] {
             ReceiptBuilder r;
             // x and y name each other as parent, and z hangs off x, so none of the three reaches
             // the root. That gives dropped = 3, while a, a child of the root, is listed.
             const auto root = r.entry(1, 0, "."), x = r.entry(2, 3, "x"), y = r.entry(3, 2, "y"),
                        z = r.entry(4, 2, "z"), a = r.entry(5, 1, "a");
             return r.build(r.tree({{root, x, y, z, a}}));
         },
         std::vector<std::string>{".", "./a"}, 3},
        {"an entry that is its own parent",
         [] {
             ReceiptBuilder r;
             // An entry whose parent id is its own id never reaches the root and counts as one
             // dropped.
             const auto root = r.entry(1, 0, "."), self = r.entry(2, 2, "self"), a = r.entry(3, 1, "a");
             return r.build(r.tree({{root, self, a}}));
         },
         std::vector<std::string>{".", "./a"}, 1},
        {"a key block index past the table",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a");
             const uint32_t file = r.add(Concat({BE32(3), BE32(0)}));
             // The second pair names a key block at index 0xFFFFFFF0. That one entry is dropped
             // and the rest still list.
             return r.build(r.tree({{root, {file, 0xFFFFFFF0}, a}}));
         },
         std::vector<std::string>{".", "./a"}, 1},
        {"a key block that lies past the end of the store",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a"), b = r.entry(3, 2, "b");
             // b's key block is placed 256 bytes long at offset 0xFFFFFFF0, beyond any store built
             // here. Only b is dropped.
             r.misplace(b.second, 0xFFFFFFF0, 0x100);
             return r.build(r.tree({{root, a, b}}));
         },
         std::vector<std::string>{".", "./a"}, 1},
        {"a leaf that claims more pairs than it holds",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a");
             Bytes leaf = ReceiptBuilder::PathsBlock(true, {root, a}, 0);
             // The leaf holds two pairs but claims 65535, so the expected dropped count is 65535 −
             // 2 = 65533.
             leaf[2] = 0xFF, leaf[3] = 0xFF;  // 65535 pairs
             const uint32_t at = r.add(leaf);
             return r.build(r.add(ReceiptBuilder::TreeBlock(at)));
         },
         std::vector<std::string>{".", "./a"}, 65533},
        {"paths too long to name a file",
         [&] {
             ReceiptBuilder r;
             std::vector<ReceiptPair> pairs{r.entry(1, 0, ".")};
             // Five entries, each a child of the previous, with 1000-character names. The fourth
             // path is 2 + 4000 + 3 = 4005 characters and is listed. The fifth would be 2 + 5000 +
             // 4 = 5006 characters and is the one dropped.
             for (uint32_t id = 2; id <= 6; ++id) pairs.push_back(r.entry(id, id - 1, longName));
             return r.build(r.tree({pairs}));
         },
         std::vector<std::string>{".", "./" + longName, "./" + longName + "/" + longName,
                                  "./" + longName + "/" + longName + "/" + longName,
                                  "./" + longName + "/" + longName + "/" + longName + "/" + longName},
         1},
        {"inner blocks that loop",
         [] {
             ReceiptBuilder r;
             // The block about to be added gets this id, so the inner block's only pair points
             // back at itself.
             const uint32_t inner = r.next();
             r.add(ReceiptBuilder::PathsBlock(false, {{inner, 0}}, 0));
             return r.build(r.add(ReceiptBuilder::TreeBlock(inner)));
         },
         std::nullopt},
        {"a tree variable pointing at no tree",
         [] {
             ReceiptBuilder r;
             const auto root = r.entry(1, 0, ".");
             // The tree variable gets the root entry's own block instead of a tree block, and no
             // receipt is expected.
             return r.build(root.second);
         },
         std::nullopt},
        {"no store", [] { return Tail(SmallReceipt(), 1); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes store = c.make();
        const auto listing = ReadReceiptPaths(ByteView(store.data(), store.size()));
        // A receipt must come back exactly when the case expects paths; the path checks apply only
        // then.
        ASSERT_EQ(listing.has_value(), c.paths.has_value());
        if (!listing) continue;
        EXPECT_EQ(Paths(*listing), *c.paths);
        EXPECT_EQ(listing->dropped, c.dropped);
        std::string text;
        for (const auto& p : *c.paths) text += p + "\n";
        EXPECT_EQ(std::string(listing->text.begin(), listing->text.end()), text);
    }
}

TEST(InstallerReceipt, LeavesThatOverlapAreReadNoFurtherThanTheStoreHasRoomFor) {
    // Block 1 holds units of eight bytes; block 2 + k is the bytes from unit
    // k on, a leaf claiming 65535 pairs and linking to block 3 + k. Its pairs
    // are the units after it: each leaf reads nearly all the others.
    constexpr uint32_t kUnits = 2000;
    ReceiptBuilder r;
    Bytes units;
    // Each unit is a leaf header: type 1, a count of 65535 pairs, and a link to block 3 + k.
    for (uint32_t k = 0; k < kUnits; ++k) Append(units, Concat({BE16(1), BE16(0xFFFF), BE32(3 + k)}));
    r.add(units);
    // Block 2 + k starts at 512 + 8k and runs 8 × (2000 − k) bytes to the end of the units. For
    // example, k = 0 covers 16000 bytes and k = 1999 covers the last 8. Read naively, the 2000
    // leaves would each walk up to 65535 pairs.
    for (uint32_t k = 0; k < kUnits; ++k) r.misplace(r.add({}), 512 + 8 * k, 8 * (kUnits - k));
    // The tree's root is block 2, the first leaf, which then chains through every later one.
    const Bytes store = r.build(r.add(ReceiptBuilder::TreeBlock(2)));
    const auto listing = ReadReceiptPaths(ByteView(store.data(), store.size()));
    ASSERT_TRUE(listing);
    // The reader must report that it stopped early and must list no paths from these units.
    EXPECT_TRUE(listing->cut);
    EXPECT_TRUE(listing->paths.empty());
}

TEST(InstallerReceiptEndToEnd, ListsItsPathsAndScansItsInstalledFilesWhenStreamsAreSearched) {
    struct Case {
        const char* types;
        bool installedScanned;
    };
    // With "jpg" alone the installed files are not searched. Adding "flate" is what makes the
    // picture inside an installed file turn up.
    for (const Case& c : {Case{"jpg", false}, Case{"jpg,flate", true}}) {
        SCOPED_TRACE(c.types);
        TempDir dir;
        const Bytes jpeg = MakeJPEG(64, 48, false, 7);
        const std::string installed = dir.str() + "/installed";
        fs::create_directories(installed + "/Contents");
        // The JPEG sits after 3000 filler bytes, so it can only be found by searching the file's
        // contents.
        WriteFile(installed + "/Contents/picture.data", Concat({FillerBytes(3000, 8), jpeg, FillerBytes(500, 9)}));
        WriteFile(installed + "/Contents/notes.data", FillerBytes(2000, 10));
        const std::string small = dir.str() + "/Small.bom", app = dir.str() + "/App.bom";
        WriteFile(small, SmallReceipt());
        WriteFile(app, ReceiptOf({installed + "/Contents/notes.data", installed + "/Contents/picture.data"}));

        const auto r = ShellCommands::run(
            {SILTRA_BINARY, "-fileTypes", c.types, "-saveFolder", dir.str() + "/results", small, app});
        ASSERT_EQ(r.status, 0) << r.errors;
        const auto files = FilesBelow(OutputFolder(r));
        // The small receipt's listing must land in txt/Small.txt and in no other output file.
        EXPECT_EQ(Holding(files, Str(".\n./a\n./a/b\n")), std::vector<std::string>{"txt/Small.txt"});
        const auto appListing = files.find("txt/App.txt");
        ASSERT_NE(appListing, files.end());
        const std::string text(appListing->second.begin(), appListing->second.end());
        EXPECT_EQ(text.rfind(".\n./", 0), 0u) << text;
        // An absolute installed path is listed with a leading "." before it.
        EXPECT_NE(text.find("\n." + installed + "/Contents/picture.data\n"), std::string::npos) << text;
        // The JPEG's bytes appear in one output exactly when installed files are scanned, and
        // never otherwise.
        EXPECT_EQ(Holding(files, jpeg).size(), c.installedScanned ? 1u : 0u);
    }
}

TEST(InstallerReceiptEndToEnd, HostileReceiptsEndAtOnceAndReadEachFileOnce) {
    TempDir dir;
    const std::string state = dir.str() + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);  // the logs, kept apart
    const Bytes jpeg = MakeJPEG(40, 30, false, 11);
    const std::string things = dir.str() + "/things";
    fs::create_directories(things + "/folder");
    // The pipe has no writer, and /dev/zero behind the link is endless. A plain open-and-read of
    // either would not finish.
    ASSERT_EQ(mkfifo((things + "/pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", things + "/zeros");
    fs::create_symlink("/proc/self", things + "/kernel");
    WriteFile(things + "/picture.data", Concat({FillerBytes(1000, 12), jpeg}));
    // Devices, a pipe, links, a folder, kernel files reached through a link;
    // then one file listed 100,000 times.
    const std::string hostile = dir.str() + "/Hostile.bom";
    // The second argument to ReceiptOf is the repeat count for the last path, giving 100,000
    // entries for picture.data.
    WriteFile(hostile, ReceiptOf({"/dev/zero", "/dev/urandom", things + "/pipe", things + "/zeros", things + "/folder",
                                  things + "/kernel/environ", "/proc/self/mem", things + "/picture.data"},
                                 100'000));
    // A leaf chain and parent chains that loop.
    ReceiptBuilder r;
    // x and y are each other's parent and never reach the root. The leaf chain also loops through
    // the 0 link. Only "./Applications" survives under the root.
    const auto root = r.entry(1, 0, "."), x = r.entry(2, 3, "x"), y = r.entry(3, 2, "y"),
               a = r.entry(4, 1, "Applications");
    const std::string looping = dir.str() + "/Looping.bom";
    WriteFile(looping, r.build(r.tree({{root, x}, {y}, {a}}, 0)));

    const auto run = ShellCommands::run(
        {SILTRA_BINARY, "-fileTypes", "jpg,flate", "-saveFolder", dir.str() + "/results", hostile, looping});
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto files = FilesBelow(OutputFolder(run));
    EXPECT_EQ(Holding(files, Str(".\n./Applications\n")), std::vector<std::string>{"txt/Looping.txt"});
    ASSERT_EQ(files.count("txt/Hostile.txt"), 1u);
    const std::string listing(files.at("txt/Hostile.txt").begin(), files.at("txt/Hostile.txt").end());
    // /dev/zero must still be named in the listing, even though the receipt's other checks concern
    // what was read.
    EXPECT_NE(listing.find("\n./dev/zero\n"), std::string::npos);
    // The log lives under the state folder set above, so runs from other tests do not mix into it.
    const auto types = LoggedTypes(ReadText(state + "/siltra/logs/SiltraResults.log"));
    // Only one jpg find may be logged, although picture.data is listed 100,000 times.
    EXPECT_EQ(std::count(types.begin(), types.end(), "jpg"), 1) << "the file listed 100,000 times is read once";
    EXPECT_EQ(Holding(files, jpeg).size(), 1u);
    rusage usage{};
    // RUSAGE_CHILDREN reports the largest peak among finished child processes, which covers every
    // binary this test process has run so far, not only this one.
    getrusage(RUSAGE_CHILDREN, &usage);
    RecordProperty("peakMemoryKiB", std::to_string(usage.ru_maxrss));
    // 1 << 20 KiB is 1 GiB.
    EXPECT_LT(usage.ru_maxrss, 1 << 20) << "peak memory in KiB";
}

TEST(HandheldDatabaseEndToEnd, ADatabaseInsideAZipIsNamedAfterItself) {
    TempDir dir;
    const Bytes db = PalmDatabase("Addresses");
    const std::string input = dir.str() + "/backup.zip";
    // The zip member is called contacts.bin, but the expected output name comes from the 32-byte
    // name inside the database.
    WriteFile(input, MakeZip({{"palm/contacts.bin", db}}));
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "zip", "-saveFolder", dir.str() + "/results", input});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(Holding(FilesBelow(OutputFolder(r)), db), std::vector<std::string>{"pdb/Addresses.pdb"});
}
