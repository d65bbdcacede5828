// Every format row finds the same files whether its candidates come from one
// signature pass over the buffer or from a search of the bytes themselves,
// and whether a buffer is searched whole or in windows: the find lists of
// whole jobs are compared, offset, length and type.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>

#include "archive_samples.h"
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
    for (const auto& f : job.loggedFinds()) finds.push_back(f[0] + " " + f[1] + " " + f[2] + " " + f[4]);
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

namespace {

// A RAR 5 archive of its main and end blocks.
Bytes EmptyRar5() {
    auto block = [](const Bytes& header) {  // type, flags and fields
        const Bytes sized = Concat({Bytes{uint8_t(header.size())}, header});
        return Concat({LE32(uint32_t(crc32(0, sized.data(), uInt(sized.size())))), sized});
    };
    return Concat({Str(std::string_view("Rar!\x1A\x07\x01\x00", 8)), block({1, 0, 0}), block({5, 0, 0})});
}

}  // namespace

TEST(SameFinds, ArchivesAndStreamsAcrossTheWindowEdgesOfAProgram) {
    // A self-extracting program is searched all through for RAR archives,
    // cabinets and compiled help; streams and the other archives are found
    // anywhere. Each starts three bytes before an edge of the small or the
    // odd windows, so that its signature crosses it.
    const Bytes jpeg = MakeJPEG(48, 32, false, 9);
    const Bytes bitmap = MakeBMP(20, 20);
    struct Part {
        const char* row;
        Bytes bytes;
        std::string savedAs;
        size_t foundLength;  // of its find
    };
    const Bytes cab = MakeCab({{kMSZip}, {{"shot.jpg", jpeg}}}), chm = MakeCHM({{"/", {}}, {"/pic.jpg", jpeg}}),
                rar = EmptyRar5(), gz = GZip(jpeg), zip = StoredZip("p.jpg", jpeg);
    const Part parts[] = {
        {"zip", cab, "cab", cab.size()}, {"zip", chm, "chm", chm.size()},   {"zip", rar, "rar", rar.size()},
        {"zip", gz, "gz", gz.size()},    {"zip", zip, "zip", zip.size()},   {"flate", Zlib(bitmap), "bmp", bitmap.size()},
        {"flate", BZip2(bitmap), "bmp", bitmap.size()},
    };
    Bytes program = Concat({Str("MZ"), RandomBytes(3000, 21)});
    std::vector<uint64_t> starts;
    for (size_t k = 0; k < std::size(parts); ++k) {
        const uint64_t window = k % 2 ? kOddWindows.window : kSmallWindows.window;
        starts.push_back((program.size() + 100 + window - 1) / window * window - 3);
        Append(program, RandomBytes(starts.back() - program.size(), uint32_t(22 + k)));
        Append(program, parts[k].bytes);
    }
    Append(program, RandomBytes(2000, 30));
    for (const char* type : {"zip", "flate"}) {
        const FormatRow& row = *FindFormat(type);
        // Each part is found, so that the comparison means something.
        const auto direct = FindsOf(row, program, false, kDirect);
        for (size_t k = 0; k < std::size(parts); ++k) {
            if (std::string_view(parts[k].row) != type) continue;
            const std::string find = std::to_string(row.type == "flate" ? 0 : starts[k]) + " " +
                                     std::to_string(parts[k].foundLength) + " " + parts[k].savedAs + " ";
            EXPECT_TRUE(std::any_of(direct.begin(), direct.end(),
                                    [&](const std::string& f) { return f.rfind(find, 0) == 0; }))
                << find;
        }
        ExpectSameFinds(row, program, false, "a program");
    }
}
