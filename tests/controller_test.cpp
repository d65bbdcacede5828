// The engine end to end in process: jobs, the scanner, the saver, the writer
// and the logs, with real files in a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/logs.h"
#include "app/preferences.h"
#include "app/stats.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "output/index_page.h"
#include "output/writer.h"
#include "fixtures.h"
#include "engine/file_ops.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// A test extractor row: what it does is set per test.
std::function<int(ExtractorCall&)> gTestExtractor;
std::mutex gSeenMutex;
std::vector<std::string> gSeen;

// Forwards to whatever the current test installed and returns 0 when nothing is, so a row wired to
// it does nothing between tests. Each test that sets gTestExtractor resets it to nullptr once its
// job is done.
int RunTestExtractor(ExtractorCall& c) { return gTestExtractor ? gTestExtractor(c) : 0; }

// The default table with the test extractor as its only one, on "jpg".
const FormatTable& TableWith(RunMode mode) {
    // Starts from the default table, clears every row's passes, then gives the "jpg" row one pass
    // holding only RunTestExtractor in mode m. No built-in extractor runs, and the test lambda
    // decides everything that is found.
    static const auto make = [](RunMode m) {
        FormatTable table = DefaultFormatTable();
        for (FormatRow& row : table) row.passes.clear();
        for (FormatRow& row : table)
            if (row.type == "jpg") row.passes = {{{RunTestExtractor}, m}};
        return table;
    };
    // Built once per mode on first use and kept for the whole run, so the returned reference stays
    // valid however long an Env built from it lives.
    static const FormatTable sync = make(RunMode::Sync), queued = make(RunMode::Queued);
    return mode == RunMode::Sync ? sync : queued;
}

// A fresh engine per test: its own temporary folder, preference file, logs, statistics, writer,
// index pages and controller, saving under out().
struct Env {
    TempDir dir;
    std::unique_ptr<Preferences> store;
    QuarneLogs logs;
    QuarningStats stats;
    std::unique_ptr<FileWriter> writer;
    std::unique_ptr<IndexPages> indexPages;
    // Declared last because it is built from references to store, logs, stats and writer. Members
    // are destroyed in reverse order, so the controller goes before anything it refers to.
    std::unique_ptr<QuarneController> controller;
    std::string out() const { return dir.str() + "/out"; }
    // in("") yields the input folder itself with a trailing slash, for tests that must create it
    // before copying into it.
    std::string in(const std::string& name) const { return dir.str() + "/in/" + name; }

    explicit Env(const FormatTable& table = DefaultFormatTable()) {
        // The preference file lives inside dir. saveFolder is set as an argument before
        // loadSettings, so every job saves under out().
        store = std::make_unique<Preferences>(dir.str() + "/prefs.plist");
        store->setArgument("saveFolder", PValue(out()));
        writer = std::make_unique<FileWriter>(table);
        indexPages = std::make_unique<IndexPages>(table);
        controller = std::make_unique<QuarneController>(*store, logs, stats, *writer, table);
        controller->addObserver(indexPages.get());
        controller->setRunningFromCommandLine(true);
        controller->loadSettings();
        // Assigned after loadSettings so the loaded value does not replace it; tests that want the
        // attributes set it back to 1 themselves.
        controller->settings.spotlightComments = 0;
    }
    // Only meaningful after a quarne call; tests read it once the job has returned.
    std::string jobFolder() const { return controller->lastQuarneOutputDirectory(); }
    std::string resultsLog() const { return ReadText(controller->resultsLogPath()); }
    std::string actionLog() const { return ReadText(controller->actionLogPath()); }
};

}  // namespace

TEST(Job, FindsSavesLogsAndDropsDuplicates) {
    Env env;
    const Bytes a = MakeJPEG(64, 64, false, 1), b = MakeJPEG(48, 48, true, 2);
    const std::string input = env.in("disk.bin");
    // Layout: 100 filler bytes, a, 50 bytes, a again, 20 bytes, b, 10 bytes. The second copy of a
    // therefore starts at 150 + a.size() and is the duplicate.
    WriteFile(input, Concat({FillerBytes(100, 1), a, FillerBytes(50, 2), a, FillerBytes(20, 3), b, FillerBytes(10, 4)}));
    env.controller->quarne({input});

    const std::string folder = env.jobFolder();
    // The job folder is named from the input's stem plus " Quarne".
    EXPECT_EQ(folder, env.out() + "/disk Quarne");
    EXPECT_EQ(ReadFile(folder + "/jpg/disk.jpg"), a);
    EXPECT_EQ(ReadFile(folder + "/jpg/disk-2.jpg"), b);
    // The duplicate uses up number 1 (its log row has "no" 1) but writes no file, so b becomes
    // disk-2.jpg.
    EXPECT_FALSE(fs::exists(folder + "/jpg/disk-1.jpg"));
    EXPECT_EQ(env.controller->foundItems(), 2);

    const auto lines = Lines(env.resultsLog());
    // Header, three finds and the closing "OK".
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("start\tlength\ttype\tno\tvia\toriginal\tmd5\tSee: ", 0), 0u);
    const std::string prefix1 = "100\t" + std::to_string(a.size()) + "\tjpg\t0\tdisk\t" + input + "\t";
    EXPECT_EQ(lines[1].rfind(prefix1, 0), 0u) << lines[1];
    // The rest of the first row is a's digest; the duplicate row carries the same digest followed
    // by "\tduplicate".
    const std::string digest = lines[1].substr(prefix1.size());
    EXPECT_EQ(lines[2], std::to_string(150 + a.size()) + "\t" + std::to_string(a.size()) + "\tjpg\t1\tdisk\t" + input +
                            "\t" + digest + "\tduplicate");
    EXPECT_EQ(lines[3].find("\tduplicate"), std::string::npos);
    EXPECT_EQ(lines[4], "OK");

    const std::string action = env.actionLog();
    EXPECT_EQ(action.rfind("Quarning started: ", 0), 0u);
    // Sizes are right-aligned in twelve columns. A 3000-byte input is written as eight spaces,
    // "3000", a space, the path and a space before the newline.
    EXPECT_NE(action.find(std::string(12 - std::to_string(fs::file_size(input)).size(), ' ') +
                          std::to_string(fs::file_size(input)) + " " + input + " \n"),
              std::string::npos);
    EXPECT_NE(action.find("cpu seconds\nOK\n"), std::string::npos);

    // Statistics: three finds of "jpg" in "bin" inputs added to what was stored.
    const auto stats = QuarningStats::AllTimeStats(*env.store);
    // The store is fresh, so the stored figure is this job's alone: 2, matching foundItems, since
    // the repeat of a is not counted.
    EXPECT_EQ(stats.at("bin").at("jpg"), 2);
    Preferences reread(env.dir.str() + "/prefs.plist");
    // Read back from the file, showing the job count reached disk and not only memory.
    EXPECT_EQ(reread.integerForKey("quarnings"), 1);
}

TEST(Job, StatisticsMergeIntoStoredFigures) {
    Env env;
    // Seeds stored figures as though an earlier run had found two JPEGs in a PDF.
    env.store->set("pluginStats", PDict{{"pdf", PDict{{"jpg", 2}}}});
    const std::string input = env.in("doc.pdf");
    WriteFile(input, Concat({FillerBytes(10, 1), MakeJPEG(40, 40, false, 1), MakeJPEG(40, 40, false, 2),
                             MakeJPEG(40, 40, false, 3)}));
    env.controller->quarne({input});
    // 2 stored plus 3 from this job. The three JPEGs use different seeds, so none is dropped as a
    // duplicate, and jobStats holds only this job's 3.
    EXPECT_EQ(QuarningStats::AllTimeStats(*env.store).at("pdf").at("jpg"), 5);
    EXPECT_EQ(env.stats.jobStats().at("pdf").at("jpg"), 3);
}

TEST(Saver, RangesNamesAndAddresses) {
    Env env(TableWith(RunMode::Sync));
    env.controller->settings.customFileNameFormat = "";
    // Each call below probes one rule of saveQuarne; the input is 200 random bytes, so n is 200.
    gTestExtractor = [&](ExtractorCall& c) {
        // The controller seen through the progress interface, the same one extractors save
        // through.
        QuarnerProgress& p = *env.controller;
        const uint64_t n = c.data()->size();
        p.saveQuarne(c.data(), n + 1, 5, "jpg", "beyond", c.originally(), 0);         // start past the end
        p.saveQuarne(c.data(), n, 5, "jpg", "atend", c.originally(), 0);              // start at the end
        p.saveQuarne(c.data(), n - 10, 50, "bin", "clipped", c.originally(), 0);      // runs past the end
        p.saveQuarne(c.data(), 0, 40, "jpg", "/x/Photo.JPG", c.originally(), 3);
        p.saveQuarne(c.data(), 0, 41, "jpg", "/x/Photo.JPG", c.originally(), 0);
        p.saveQuarne(c.data(), 5, 10, "", "notype", c.originally(), 0);
        p.saveQuarne(c.data(), 6, 10, "gif", ".hidden", c.originally(), 0);
        p.saveQuarne(c.data(), 7, 10, "gif", ".", c.originally(), 0);
        p.saveQuarneInSubFolder(std::string("../../escape/sub"));
        p.saveQuarne(c.data(), 8, 10, "png", "inside", c.originally(), 0);
        p.saveQuarneInSubFolder(std::nullopt);
        const Bytes urls = {'h', 't', 't', 'p', ':', '/', '/', 'b', '\n', 'h', 't', 't', 'p', ':', '/', '/', 'a'};
        p.saveQuarne(MakeBuffer(urls), 0, urls.size(), "urls.txt", "links", c.originally(), 0);
        return 0;
    };
    const std::string input = env.in("data.bin");
    const Bytes data = RandomBytes(200, 7);
    WriteFile(input, data);
    env.controller->quarne({input});
    gTestExtractor = nullptr;

    const std::string f = env.jobFolder();
    const auto lines = Lines(env.resultsLog());
    // A start past the end logs "<-empty file" in place of the input path and digest, and writes
    // nothing.
    EXPECT_EQ(lines[1], "201\t5\tjpg\t0\tbeyond\t<-empty file");
    EXPECT_EQ(lines[2].rfind("200\t5\tjpg\t0\tatend\t" + input + "\t", 0), 0u);
    EXPECT_EQ(lines[3].rfind("190\t50\tbin\t0\tclipped\t", 0), 0u);
    // The 50-byte range from 190 is logged as asked, but the file holds only the 10 bytes that
    // exist.
    EXPECT_EQ(ReadFile(f + "/bin/clipped.bin"), Bytes(data.end() - 10, data.end()));
    EXPECT_FALSE(fs::exists(f + "/jpg/atend.jpg"));
    // The folder of the given name is dropped, the extension follows the type in lower case, and a
    // non-zero number adds "-3".
    EXPECT_EQ(ReadFile(f + "/jpg/Photo-3.jpg"), Bytes(data.begin(), data.begin() + 40));
    EXPECT_TRUE(fs::exists(f + "/jpg/Photo.jpg"));
    // An empty type goes to "other" with no extension. A leading dot is removed, but "." alone is
    // kept and becomes "..gif".
    EXPECT_TRUE(fs::exists(f + "/other/notype"));
    EXPECT_TRUE(fs::exists(f + "/gif/hidden.gif"));
    EXPECT_TRUE(fs::exists(f + "/gif/..gif"));
    // Despite the ".." steps in the sub-folder, the file lands inside the job folder at
    // escape/sub.
    EXPECT_EQ(ReadFile(f + "/escape/sub/inside.png"), Bytes(data.begin() + 8, data.begin() + 18));
    // Addresses are collected and written once, sorted, at the end of the job.
    EXPECT_EQ(ReadText(f + "/URLs/URLs.txt"), "http://a\nhttp://b\n");
    EXPECT_EQ(lines.back(), "OK");
}

TEST(Saver, CustomNameFormatIsFilledNotFormatted) {
    Env env(TableWith(RunMode::Sync));
    // Traced: "%@" becomes the stem "pic", "%i" the number 3 and "%%" a single "%", while "%s" and
    // "%n" stay as text, giving "pic_3 %s%n%.jpg".
    env.controller->settings.customFileNameFormat = "%@_%i %s%n%%";
    gTestExtractor = [&](ExtractorCall& c) {
        env.controller->saveQuarne(c.data(), 0, 40, "jpg", "/x/pic.jpg", c.originally(), 3);
        return 0;
    };
    const std::string input = env.in("data.bin");
    WriteFile(input, RandomBytes(100, 1));
    env.controller->quarne({input});
    gTestExtractor = nullptr;
    EXPECT_TRUE(fs::exists(env.jobFolder() + "/jpg/pic_3 %s%n%.jpg"));
}

TEST(Writer, FoldersOriginsAndLazyCopies) {
    Env env;
    env.controller->settings.spotlightComments = 1;
    // With organizeOutput off there are no type folders; spotlightComments on asks for the origin
    // attribute.
    env.controller->settings.organizeOutput = 0;
    const Bytes jpeg = MakeJPEG(64, 64, false, 3);
    const std::string input = env.in("whole.jpg");
    WriteFile(input, jpeg);
    // Back-dated 400 days so that a copied modification time can be told apart from the time of
    // writing.
    fs::last_write_time(input, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    env.controller->quarne({input});
    const std::string written = env.jobFolder() + "/whole.jpg";  // no type folders
    EXPECT_EQ(ReadFile(written), jpeg);
    EXPECT_EQ(ModificationTime(written), ModificationTime(input));
    if (auto origin = GetExtendedAttribute(written, "user.xdg.origin.url")) {
        EXPECT_EQ(*origin, "file://" + input);
    }
}

TEST(Writer, CloneFolderStructure) {
    Env env;
    env.controller->settings.cloneFolderStructure = true;
    WriteFile(env.in("x/y/z.doc"), Concat({FillerBytes(30, 1), MakeJPEG(40, 40, false, 1)}));
    env.controller->quarne({env.dir.str() + "/in"});
    // The job folder takes the input folder's name. Each find is saved at the input's relative
    // path, under the input's stem with the type's extension.
    EXPECT_EQ(env.jobFolder(), env.out() + "/in");
    EXPECT_TRUE(fs::exists(env.jobFolder() + "/x/y/z.jpg"));
}

TEST(Writer, FailedWritesStopTheJobWithTheMessage) {
    // A file where a folder must be made fails also for root, who ignores permissions.
    Env env;
    const std::string input = env.in("a.bin");
    WriteFile(input, Concat({FillerBytes(30, 1), MakeJPEG(40, 40, false, 1)}));
    fs::create_directories(env.out());
    WriteFile(env.out() + "/a Quarne", {1});  // the job folder name is taken by a file...
    env.store->setArgument("saveFolder", PValue(env.out() + "/a Quarne"));  // ...and is the parent of the job folder
    // loadSettings runs again so the changed saveFolder is read. The job folder would then have to
    // be a child of a regular file, which cannot be made.
    env.controller->loadSettings();
    env.controller->quarne({input});
    // The message stays on the controller, to be read after quarne returns.
    EXPECT_NE(env.controller->quarnerError().find("Could not make a new folder for the quarned files"),
              std::string::npos);
    // The finds stay in the results log.
    EXPECT_NE(env.resultsLog().find("\tjpg\t0\ta\t"), std::string::npos);
}

TEST(Job, FolderExpansionRules) {
    Env env;
    WriteFile(env.in("only/.DS_Store"), {1, 2, 3});
    // A folder holding only .DS_Store expands to nothing and leaves nothing to quarne.
    EXPECT_TRUE(env.controller->directoryExpand({env.in("only")}, {}).empty());
    EXPECT_EQ(env.controller->itemsToQuarne(), 0);

    WriteFile(env.in("mix/a.JPG"), {1});
    WriteFile(env.in("mix/b.png"), {1});
    WriteFile(env.in("mix/c.gif"), {1});
    // Exclusions match extensions regardless of case, so a.JPG goes with "jpg"; what returns is
    // only what survives.
    const auto excluded = env.controller->directoryExpand({env.in("mix")}, {"jpg", "png"});
    EXPECT_EQ(excluded, std::vector<std::string>{env.in("mix/c.gif")});
    // " png" with its leading space matches no extension, so nothing is excluded.
    EXPECT_EQ(env.controller->directoryExpand({env.in("mix")}, {" png"}).size(), 3u);

    // Oldest first in the list; the job visits newest first.
    const auto now = fs::file_time_type::clock::now();
    WriteFile(env.in("dated/old.bin"), RandomBytes(64, 1));
    WriteFile(env.in("dated/new.bin"), RandomBytes(64, 2));
    WriteFile(env.in("dated/mid.bin"), RandomBytes(64, 3));
    fs::last_write_time(env.in("dated/old.bin"), now - std::chrono::hours(3));
    fs::last_write_time(env.in("dated/mid.bin"), now - std::chrono::hours(2));
    fs::last_write_time(env.in("dated/new.bin"), now - std::chrono::hours(1));
    // The dates were set in a different order from the writes, so this order can only come from
    // modification times: 3, 2 and 1 hours ago.
    EXPECT_EQ(env.controller->directoryExpand({env.in("dated")}, {}),
              (std::vector<std::string>{env.in("dated/old.bin"), env.in("dated/mid.bin"), env.in("dated/new.bin")}));
}

TEST(Job, ExcludeExtensionsPreferenceAndVisitOrder) {
    Env env(TableWith(RunMode::Sync));
    // A comma-separated list given as a preference; "JPG" still excludes b.jpg.
    env.store->setArgument("excludeExtensions", PValue("JPG,png"));
    const auto now = fs::file_time_type::clock::now();
    int hours = 3;
    for (const char* n : {"a.bin", "b.jpg", "c.png", "d.bin"}) {
        WriteFile(env.in(std::string("f/") + n), RandomBytes(64, 1));
        // The post-decrement gives a, b, c and d ages of 3, 2, 1 and 0 hours, so d is the newest.
        fs::last_write_time(env.in(std::string("f/") + n), now - std::chrono::hours(hours--));
    }
    std::vector<std::string> seen;
    gTestExtractor = [&](ExtractorCall& c) {
        seen.push_back(LastPathComponent(c.originally()));
        return 0;
    };
    env.controller->quarne({env.in("f")});
    gTestExtractor = nullptr;
    // b.jpg and c.png are excluded; of the two left, d.bin is newer and is visited first.
    EXPECT_EQ(seen, (std::vector<std::string>{"d.bin", "a.bin"}));
}

TEST(Scanner, DeferredStreamsRunLastInFirstOutAndDepthIsBounded) {
    Env env(TableWith(RunMode::Sync));
    std::vector<std::string> order;
    gTestExtractor = [&](ExtractorCall& c) {
        // Records each scan by its from-name so the order of runs can be compared.
        order.push_back(c.from());
        if (c.from() == "top") {
            for (const char* name : {"s1", "s2", "s3"})
                env.controller->quarneDataRecursive(MakeBuffer(RandomBytes(64, 1)), name, c.originally(), 1);
        } else if (c.from().rfind("deep", 0) == 0 || c.from() == "s2") {
            // Each level produces one more; beyond the bound they are dropped.
            env.controller->quarneDataRecursive(MakeBuffer(RandomBytes(64, 2)), "deep" + std::to_string(c.recursionLevel() + 1),
                                                c.originally(), c.recursionLevel() + 1);
        }
        return 0;
    };
    const BufferPtr data = MakeBuffer(RandomBytes(64, 3));
    env.controller->quarneData(data, "top", "/in/x.bin", 0);
    gTestExtractor = nullptr;
    // Trace: top, then the queued streams last in first out, s3 then s2. s2's child deep2 and its
    // chain deep3 and deep4 all run before the older s1, and deep4's request at level 5 yields no
    // run.
    EXPECT_EQ(order, (std::vector<std::string>{"top", "s3", "s2", "deep2", "deep3", "deep4", "s1"}))
        << "deep5 was produced while five scans were active and is dropped";
}

TEST(Scanner, QueuedExtractorsRunInParallelAndMayScanAgain) {
    Env env(TableWith(RunMode::Queued));
    // Atomic because queued extractors may run on other threads.
    std::atomic<int> calls{0};
    gTestExtractor = [&](ExtractorCall& c) {
        ++calls;
        // A nested scan from inside a queued extractor must not deadlock.
        if (c.from() == "outer") env.controller->quarneData(MakeBuffer(RandomBytes(100, 1)), "inner", c.originally(), 1);
        return 0;
    };
    env.controller->quarneData(MakeBuffer(RandomBytes(100, 2)), "outer", "/in/x.bin", 0);
    gTestExtractor = nullptr;
    // Read right after quarneData returns, so both runs, the nested one included, have ended by
    // then.
    EXPECT_EQ(calls.load(), 2);
}

TEST(Scanner, TinyAndEmptyInputs) {
    Env env(TableWith(RunMode::Sync));
    int calls = 0;
    gTestExtractor = [&](ExtractorCall&) { return ++calls, 0; };
    // A 31-byte input reaches no extractor.
    env.controller->quarneData(MakeBuffer(RandomBytes(31, 1)), "/in/t", "/in/t", 0);
    EXPECT_EQ(calls, 0);
    // One byte under twenty million zero bytes is counted as an empty file yet still scanned; at
    // exactly 20,000,000 the count stays at 1.
    env.controller->quarneData(MakeBuffer(Bytes(19'999'999, 0)), "/in/z1", "/in/z1", 0);
    EXPECT_EQ(env.controller->emptyFileCount(), 1);
    EXPECT_EQ(calls, 1) << "an all-zero input is still scanned";
    env.controller->quarneData(MakeBuffer(Bytes(20'000'000, 0)), "/in/z2", "/in/z2", 0);
    EXPECT_EQ(env.controller->emptyFileCount(), 1);
    gTestExtractor = nullptr;

    Env job;
    // A zero-length file on disk counts as empty, and the first such file is remembered by path.
    WriteFile(job.in("empty.bin"), {});
    job.controller->quarne({job.in("empty.bin")});
    EXPECT_EQ(job.controller->emptyFileCount(), 1);
    EXPECT_EQ(job.controller->firstEmptyFile(), job.in("empty.bin"));
}

TEST(Job, StopKeepsWhatWasFound) {
    Env env(TableWith(RunMode::Sync));
    gTestExtractor = [&](ExtractorCall& c) {
        env.controller->saveQuarne(c.data(), 0, 40, "bin", "found", c.originally(), 0);
        // A stop requested during the first input's scan: whichever input comes first is saved,
        // the other is never scanned, and the log still closes with "OK".
        env.controller->stopQuarning();
        return 0;
    };
    WriteFile(env.in("d/a.bin"), RandomBytes(100, 1));
    WriteFile(env.in("d/b.bin"), RandomBytes(100, 2));
    env.controller->quarne({env.in("d")});
    gTestExtractor = nullptr;
    EXPECT_TRUE(fs::exists(env.jobFolder() + "/bin/found.bin"));
    EXPECT_FALSE(fs::exists(env.jobFolder() + "/bin/found-1.bin")) << "the second input is not read";
    EXPECT_EQ(Lines(env.resultsLog()).back(), "OK");
}

TEST(Job, RequestsWhileRunningWaitTheirTurn) {
    Env env(TableWith(RunMode::Sync));
    std::vector<std::string> seen;
    // A plain bool and vector suffice: only the job thread touches them until waitUntilIdle
    // returns.
    bool queuedOnce = false;
    gTestExtractor = [&](ExtractorCall& c) {
        seen.push_back(LastPathComponent(c.originally()));
        if (!queuedOnce) {
            queuedOnce = true;
            // Called from inside the running job. "queued" is recorded before second.bin is seen,
            // so the call returns at once instead of running a nested job.
            env.controller->quarne({env.in("second.bin")});  // appended, runs after this job
            seen.push_back("queued");
        }
        return 0;
    };
    WriteFile(env.in("first.bin"), RandomBytes(64, 1));
    WriteFile(env.in("second.bin"), RandomBytes(64, 2));
    // threadQuarne starts the job on another thread; waitUntilIdle blocks until that job and the
    // request it queued are both done.
    env.controller->threadQuarne({env.in("first.bin")});
    env.controller->waitUntilIdle();
    gTestExtractor = nullptr;
    EXPECT_EQ(seen, (std::vector<std::string>{"first.bin", "queued", "second.bin"}));
    EXPECT_FALSE(env.controller->quarning());
}

TEST(Reader, WholeMappedAndPartsFindTheSame) {
    const Bytes jpeg = MakeJPEG(64, 64, false, 9);
    // Two sizes one byte apart, each with the JPEG at its very end, must give the same saved file.
    for (size_t size : {size_t{2'000'000}, size_t{2'000'001}}) {
        Env env;
        Bytes data = FillerBytes(size - jpeg.size(), 1);
        Append(data, jpeg);
        WriteFile(env.in("big.bin"), data);
        env.controller->quarne({env.in("big.bin")});
        EXPECT_EQ(ReadFile(env.jobFolder() + "/jpg/big.jpg"), jpeg) << size;
    }
    // Parts of 4,096 bytes overlapping by 1,024: a file two parts long is read
    // as three, and an image across a part boundary is found in the overlap.
    Env env;
    env.controller->setReadMode({true, 8192, 2048});
    // The JPEG starts 1000 bytes before offset 8192 and is under 2048 bytes long, so it crosses
    // 8192. The 16,384-byte file is logged as parts 1 to 3 "of 2", never a fourth, and the find is
    // saved under the second part's name.
    Bytes data = FillerBytes(8192 - 1000, 2);
    const Bytes small = MakeJPEG(40, 40, false, 3);
    ASSERT_LT(small.size(), 2048u);
    Append(data, small);
    Append(data, FillerBytes(16384 - data.size(), 4));
    WriteFile(env.in("parts.bin"), data);
    env.controller->quarne({env.in("parts.bin")});
    const std::string action = env.actionLog();
    EXPECT_NE(action.find("parts part 1 of 2"), std::string::npos);
    EXPECT_NE(action.find("parts part 3 of 2"), std::string::npos);
    EXPECT_EQ(action.find("part 4 of"), std::string::npos);
    EXPECT_EQ(ReadFile(env.jobFolder() + "/jpg/parts part 2 of 2.jpg"), small);
}

TEST(Logs, PlacedWithResultsAndTruncatedPerJob) {
    Env env;
    env.controller->settings.placeLogFilesWithResults = 1;
    WriteFile(env.in("a.bin"), Concat({FillerBytes(30, 1), MakeJPEG(40, 40, false, 1)}));
    env.controller->quarne({env.in("a.bin")});
    EXPECT_EQ(env.controller->resultsLogPath(), env.jobFolder() + "/Logs/SiltraResults.log");
    // Header, one find and "OK".
    EXPECT_EQ(Lines(env.resultsLog()).size(), 3u);

    env.controller->settings.placeLogFilesWithResults = 0;
    // An error line is left before the next jobs. Each job clears the error log, so with nothing
    // failing the file no longer exists afterwards.
    env.controller->writeToErrorLog("left from an earlier job");
    env.controller->quarne({env.in("a.bin")});
    env.controller->quarne({env.in("a.bin")});
    EXPECT_EQ(Lines(env.resultsLog()).size(), 3u) << "each job starts its log afresh";
    EXPECT_FALSE(fs::exists(env.controller->logs().errorLogPath()));
}

TEST(Scanner, AFailingReaderIsLoggedWhereItWasAndTheJobGoesOn) {
    // kMark and laterRuns are static so the captureless lambdas in the table can reach them.
    static constexpr Signature kMark{.bytes = "MARK"};
    static std::atomic<int> laterRuns;
    for (RunMode mode : {RunMode::Sync, RunMode::Queued}) {
        const FormatTable table = [&] {
            FormatTable t = TableWith(mode);
            for (FormatRow& row : t)
                if (row.type == "jpg")
                    row.passes = {{{[](ExtractorCall& c) -> int {
                                       // next finds "MARK" at offset 1234, and the extractor
                                       // throws as a reader would on a table that points nowhere.
                                       if (c.next(kMark, 0)) throw std::runtime_error("a table points nowhere");
                                       return 0;
                                   },
                                    [](ExtractorCall&) { return ++laterRuns, 0; }},
                                   mode}};
            return t;
        }();
        Env env(table);
        laterRuns = 0;
        const std::string input = env.in("broken.bin");
        WriteFile(input, Concat({RandomBytes(1234, 1), Str("MARK"), RandomBytes(100, 2)}));
        env.controller->quarne({input});
        const std::string errors = ReadText(env.controller->logs().errorLogPath());
        // The error line names the type, the input, the offset where the search stood and the
        // exception's message.
        EXPECT_NE(errors.find("The jpg search of " + input + " failed at offset 1234: a table points nowhere"),
                  std::string::npos)
            << errors;
        // Both modes are checked: the failure is contained whether the pass runs synchronously or
        // queued.
        EXPECT_EQ(laterRuns.load(), 1) << "the extractors after the failing one still run";
        EXPECT_EQ(Lines(env.resultsLog()).back(), "OK") << "the job ends normally";
    }
}

TEST(Scanner, SilentDeflatePassRunsOnceBeforeTheExplicitOne) {
    // Static so the captureless extractor lambda can record into it; cleared before each case.
    static std::vector<std::pair<std::string, bool>> runs;  // from-name, explicit run
    static const FormatTable table = [] {
        FormatRow flate = *FindFormat("flate");
        flate.passes = {{{[](ExtractorCall& c) {
            runs.emplace_back(c.from(), c.explicitRun());
            return 0;
        }}}};
        // The table holds only the flate row, its passes swapped for the recorder.
        return FormatTable{flate};
    }();
    // A compound file whose first sector names a workbook: sniffed "xls".
    Bytes workbook = Concat({Bytes{0xD0, 0xCF, 0x11, 0xE0}, Bytes(508, 0), Bytes{0xFD, 0xFF, 0xFF, 0xFF}, Bytes(100, 0)});
    struct Case {
        const char* types;
        Bytes data;
        bool fromScript;
        std::vector<std::pair<std::string, bool>> expected;
    };
    const Case cases[] = {
        {"jpg,gif", RandomBytes(64, 1), false, {}},                                  // two types: no silent pass
        {"jpg,gif,png,pdf", RandomBytes(64, 1), false, {{"x", false}}},              // silent pass only
        {"jpg,gif,png,flate", RandomBytes(64, 1), false, {{"x", false}, {"x", true}}},  // silent, then explicit
        {"flate,gif", RandomBytes(64, 1), false, {{"x", true}}},                     // explicit first: no silent pass
        {"jpg,gif", workbook, false, {{"x", false}}},                                // Office binaries: silent pass
        {"jpg,gif", workbook, true, {}},                                             // but not for scripts
    };
    for (const auto& c : cases) {
        Env env(table);
        env.controller->settings.commandLineFormats = c.types;
        if (c.fromScript) {
            // A script gives the same types as a list in singleRunTypeList, split here on commas.
            std::vector<std::string> list;
            std::stringstream types(c.types);
            for (std::string t; std::getline(types, t, ',');) list.push_back(t);
            env.controller->settings.singleRunTypeList = list;
        }
        runs.clear();
        // Each case scans the data directly under the from-name "x", so every recorded pair starts
        // with "x".
        env.controller->quarneData(MakeBuffer(c.data), "x", "/in/a.bin", 0);
        EXPECT_EQ(runs, c.expected) << c.types << (c.fromScript ? " from a script" : "");
    }
}

TEST(Writer, PhotoDatesAndTextCharset) {
    Env env(TableWith(RunMode::Sync));
    gTestExtractor = [&](ExtractorCall& c) {
        // Properties set before the save apply to it. Of the text-encoding value, only the part
        // before ";" becomes the charset attribute.
        env.controller->setQuarneSaveProperties({{"com.apple.TextEncoding", "windows-1252;1280"}});
        env.controller->saveQuarne(c.data(), 0, 20, "txt", "note", c.originally(), 0);
        return 0;
    };
    WriteFile(env.in("a.bin"), RandomBytes(64, 1));
    env.controller->quarne({env.in("a.bin")});
    gTestExtractor = nullptr;
    const std::string note = env.jobFolder() + "/txt/note.txt";
    ASSERT_TRUE(fs::exists(note));
    // The probe shows whether the file system keeps user attributes; without them the charset
    // check is skipped.
    if (SetExtendedAttribute(note, "user.probe", "1")) {  // the file system keeps user attributes
        EXPECT_EQ(GetExtendedAttribute(note, "user.charset"), "windows-1252");
    }

    const fs::path canon = fs::path(SILTRA_CORPUS) / "flower.jpg";
    if (!fs::exists(canon)) GTEST_SKIP() << "corpus not present";
    // The digitized date is read from the corpus photo's metadata, and the saved copy must carry
    // it as its modification time.
    const auto taken = TimeDigitized(canon.string());
    ASSERT_TRUE(taken) << "the corpus photo carries its date";
    Env photo;
    fs::create_directories(photo.in(""));
    fs::copy_file(canon, photo.in("flower.jpg"));
    photo.controller->quarne({photo.in("flower.jpg")});
    bool checked = false;
    // The copy is looked for anywhere under the job folder by name, since this check does not
    // depend on the folder it lands in.
    for (const auto& e : fs::recursive_directory_iterator(photo.jobFolder()))
        if (e.path().extension() == ".jpg" && e.path().filename() == "flower.jpg") {
            EXPECT_EQ(ModificationTime(e.path().string()), taken);
            checked = true;
        }
    EXPECT_TRUE(checked);
}

TEST(Job, ConcatenationSavesOneFileLargestFirst) {
    Env env(TableWith(RunMode::Sync));
    // Concatenation joins the job's inputs into one saved file.
    env.controller->setConcatenate(true);
    WriteFile(env.in("c/small.dat"), Bytes(10, 'a'));
    WriteFile(env.in("c/large.dat"), Bytes(30, 'b'));
    env.controller->quarne({env.in("c")});
    // 30 + 10 bytes, named after the larger input and filed under its extension "dat".
    const Bytes joined = ReadFile(env.jobFolder() + "/dat/large.dat");
    ASSERT_EQ(joined.size(), 40u);
    EXPECT_EQ(std::count(joined.begin(), joined.end(), 'a'), 10);
    // The next job is an ordinary one again.
    env.controller->quarne({env.in("c")});
    // Concatenation lasts for one job only: the same inputs then produce no dat folder.
    EXPECT_FALSE(fs::exists(env.jobFolder() + "/dat"));
}

TEST(Job, FixExtensionsModeWritesRunnableLogs) {
    Env env;
    // In this mode the job writes rename and delete commands to logs instead of extracting.
    env.controller->settings.fixExtensions = 1;
    const std::string misnamed = env.in("it's.png");
    WriteFile(misnamed, MakeJPEG(40, 40, false, 1));
    WriteFile(env.in("shot.jpg"), MakeJPEG(40, 40, false, 2));
    WriteFile(env.in("shot_edTMP.jpg"), MakeJPEG(40, 40, false, 3));
    env.controller->quarne({misnamed, env.in("shot_edTMP.jpg")});
    const std::string logs = QuarneLogs::DefaultLogFolder();
    const std::string log = ReadText(logs + "/SiltraDeleteTempFiles.log");
    // Shell quoting wraps the path in single quotes and turns each quote inside into '\'', so
    // it's.png becomes 'it'\''s.png'.
    const std::string q = "'" + env.in("it'\\''s.png") + "'";
    // The content is a JPEG, so the new name adds ".jpg" after ".png".
    const std::string fixed = "'" + env.in("it'\\''s.png.jpg") + "'";
    EXPECT_NE(log.find("mv " + q + " " + fixed + "\n"), std::string::npos) << log;
    // A file whose stem ends in "_edTMP" gets an rm line, with a space before the newline.
    EXPECT_NE(log.find("rm '" + env.in("shot_edTMP.jpg") + "' \n"), std::string::npos) << log;
    // The undo file holds only the reverse move.
    EXPECT_EQ(ReadText(logs + "/SiltraDeleteTempFilesUndo.txt"), "mv " + fixed + " " + q + "\n");
    EXPECT_EQ(env.controller->foundItems(), 0) << "nothing is extracted in this mode";
    // The quoting survives a real shell.
    const std::string script = env.dir.str() + "/fix.sh";
    const size_t mv = log.find("mv ");
    // Only the mv line is copied into the script. sh must exit with 0 and leave the renamed file
    // behind.
    WriteFile(script, Bytes(log.begin() + static_cast<long>(mv), log.begin() + static_cast<long>(log.find('\n', mv) + 1)));
    ASSERT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
    EXPECT_TRUE(fs::exists(env.in("it's.png.jpg")));
}

TEST(Scanner, WholeFileSavesBySniffedType) {
    struct Case {
        std::string name;
        Bytes bytes;
        const char* types;
        const char* savedAs;  // nullptr: not saved whole
        bool loopSkipped;
    };
    // Each sample is a short header padded to a fixed size; the cases differ in the types asked
    // for.
    Bytes ico = {0, 0, 1, 0, 1, 0, 0x20, 0x20};
    ico.resize(7000, 0x01);
    Bytes psd = {'8', 'B', 'P', 'S', 0, 1};
    psd.resize(3000, 0x02);
    Bytes icns = {'i', 'c', 'n', 's', 0, 0, 0x0B, 0xB8};
    icns.resize(3000, 0x03);
    // A whole file is saved only for some type lists: the ico with bmp,jpg but not with jpg alone,
    // the icns with jpg,tiff but not with jpg alone, the psd with jpg.
    const Case cases[] = {
        {"a.ico", ico, "bmp,jpg", "ico", true},
        {"b.ico", ico, "jpg", nullptr, false},
        {"c.psd", psd, "jpg", "psd", false},
        {"d.icns", icns, "jpg,tiff", "icns", false},
        {"e.icns", icns, "jpg", nullptr, false},
    };
    for (const auto& c : cases) {
        Env env(TableWith(RunMode::Sync));
        env.controller->settings.commandLineFormats = c.types;
        bool loopRan = false;
        gTestExtractor = [&](ExtractorCall&) { return loopRan = true, 0; };
        WriteFile(env.in(c.name), c.bytes);
        env.controller->quarne({env.in(c.name)});
        gTestExtractor = nullptr;
        const std::string stem = c.name.substr(0, 1);
        if (c.savedAs) {
            // Saved whole under the sniffed type's folder and extension, named after the first
            // letter of the input name.
            EXPECT_EQ(ReadFile(env.jobFolder() + "/" + c.savedAs + "/" + stem + "." + c.savedAs), c.bytes) << c.name;
        } else {
            EXPECT_EQ(env.controller->foundItems(), 0) << c.name;
        }
        // Only the ico with bmp asked for skips the extractor loop; every other case still runs
        // it.
        EXPECT_EQ(loopRan, !c.loopSkipped) << c.name;
    }
}

TEST(Writer, ThumbnailQueue) {
    Env env;
    // Five paths are offered and three kept; the paths differ only in their extensions.
    for (const char* p : {"/a/x.jpg", "/a/x.JP2", "/a/x.pdf", "/a/x.bmp", "/a/x.txt"}) env.controller->addToThumbQueue(p);
    EXPECT_EQ(env.controller->thumbnailQueueLength(), 3u);
    WriteFile(env.in("t.bin"), Concat({FillerBytes(30, 1), MakeJPEG(40, 40, false, 1)}));
    // After the job the queue holds one entry, the JPEG this job wrote.
    env.controller->quarne({env.in("t.bin")});
    EXPECT_EQ(env.controller->thumbnailQueueLength(), 1u) << "a job starts the queue afresh with what it writes";
}
