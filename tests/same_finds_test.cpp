// Every format row finds the same files whether its candidates come from one
// signature pass over the buffer or from a search of the bytes themselves,
// and whether a buffer is searched whole or in windows: the find lists of
// whole jobs are compared, offset, length and type.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "format_samples.h"
#include "test_job.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// Direct search only; one pass over the whole buffer; passes over windows
// small enough that finds, signatures and walks cross their edges.
const ScanTuning kDirect{.window = UINT64_MAX, .indexedFrom = UINT64_MAX};
const ScanTuning kIndexed{.window = UINT64_MAX, .indexedFrom = 0};
const ScanTuning kSmallWindows{.window = 4'099, .indexedFrom = 0};
const ScanTuning kOddWindows{.window = 65'536 + 13, .indexedFrom = 0};

// The finds of a job over `data` that searches `row` alone: "offset length
// type container" per line of the results log, sorted (queued extractors
// report in any order).
std::vector<std::string> FindsOf(const FormatRow& row, const Bytes& data, bool rawFlag, ScanTuning tuning) {
    TempDir dir;
    const FormatTable table{row};
    TestJob job(dir, table);
    job.controller.settings.commandLineFormats = std::string(row.type) + (rawFlag ? ",raw" : "");
    job.controller.setScanTuning(tuning);
    job.controller.settings.placeLogFilesWithResults = 1;
    const std::string input = dir.str() + "/disk.img";
    WriteFile(input, data);
    job.controller.quarne({input});
    std::vector<std::string> finds;
    const std::vector<std::string> lines = Lines(ReadText(job.controller.resultsLogPath()));
    for (size_t i = 1; i < lines.size(); ++i) {  // after the header
        std::istringstream fields(lines[i]);
        std::string start, length, type, number, via;
        if (!std::getline(fields, start, '\t') || !std::getline(fields, length, '\t') ||
            !std::getline(fields, type, '\t') || !std::getline(fields, number, '\t') || !std::getline(fields, via, '\t'))
            continue;  // the closing "OK"
        finds.push_back(start + " " + length + " " + type + " " + via);
    }
    std::sort(finds.begin(), finds.end());
    return finds;
}

void ExpectSameFinds(const FormatRow& row, const Bytes& data, bool rawFlag, const std::string& what) {
    const auto direct = FindsOf(row, data, rawFlag, kDirect);
    EXPECT_EQ(FindsOf(row, data, rawFlag, kIndexed), direct) << row.type << ", " << what << ": one signature pass";
    EXPECT_EQ(FindsOf(row, data, rawFlag, kSmallWindows), direct) << row.type << ", " << what << ": small windows";
    EXPECT_EQ(FindsOf(row, data, rawFlag, kOddWindows), direct) << row.type << ", " << what << ": odd windows";
}

}  // namespace

TEST(SameFinds, SamplesBetweenOtherBytesAndBehindBrokenCopies) {
    for (const FormatSample& s : FormatSamples()) {
        const FormatRow* row = FindFormat(s.row);
        ASSERT_NE(row, nullptr) << s.name;
        ExpectSameFinds(*row, Concat({RandomBytes(1001, 1), s.file, RandomBytes(3001, 2)}), s.rawFlag, s.name);
        if (!s.wholeBuffer)
            ExpectSameFinds(*row,
                            Concat({FillerBytes(1001, 4), s.broken, FillerBytes(5001, 5), s.file, FillerBytes(3001, 6),
                                    s.file, FillerBytes(101, 7)}),
                            s.rawFlag, s.name + " behind a broken copy");
    }
}

TEST(SameFinds, EveryFilePlantedAtEveryAlignment) {
    // Random bytes with every sample planted eight times, at each offset
    // modulo 8, so signatures stand at every alignment and across the
    // edges of the windows.
    const auto samples = FormatSamples();
    Bytes data = RandomBytes(1 << 16, 11);
    for (size_t alignment = 0; alignment < 8; ++alignment)
        for (const FormatSample& s : samples) {
            Append(data, RandomBytes((alignment + 8 - data.size() % 8) % 8 + 512, uint32_t(data.size())));
            Append(data, s.file);
        }
    Append(data, RandomBytes(4'000, 12));
    std::vector<std::string> rows;
    for (const FormatSample& s : samples)
        if (std::find(rows.begin(), rows.end(), s.row) == rows.end()) rows.push_back(s.row);
    for (const std::string& type : rows) ExpectSameFinds(*FindFormat(type), data, type == "tiff", "planted files");
}
