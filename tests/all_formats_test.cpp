// Every format with an extractor at once, from the samples in
// format_samples.cpp: finds are cut at the length the format records, files
// cut short end within their buffer, and a broken file hides nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/format_table.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;

namespace {

size_t FindsOf(const std::vector<Report>& reports, const FormatSample& s) {
    return size_t(std::count_if(reports.begin(), reports.end(),
                                [&](const Report& r) { return r.type == s.savedAs && r.bytes == s.find; }));
}

}  // namespace

TEST(AllFormats, EveryFormatWithAnExtractorHasASample) {
    const auto samples = FormatSamples();
    for (const std::string& type : SearchableTypes())
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [&](const FormatSample& s) { return s.row == type; }))
            << type << " needs a sample in format_samples.cpp";
}

TEST(AllFormats, FoundByteExactBetweenOtherBytes) {
    for (const auto& s : FormatSamples()) {
        const Bytes data = Concat({RandomBytes(1001, 1), s.file, RandomBytes(3001, 2)});
        EXPECT_EQ(FindsOf(RunRow(s.row, data, s.rawFlag), s), 1u) << s.name;
    }
}

TEST(AllFormats, CutShortAtTheEndOfTheBufferEndsWithinIt) {
    for (const auto& s : FormatSamples()) {
        for (size_t keep : {s.file.size() - 1, s.file.size() * 2 / 3, s.file.size() / 3}) {
            const Bytes data = Concat({RandomBytes(1001, 3), Bytes(s.file.begin(), s.file.begin() + long(keep))});
            for (const Report& r : RunRow(s.row, data, s.rawFlag))
                EXPECT_EQ(r.bytes.size(), r.length) << s.name << " cut to " << keep << ": a find past the buffer";
        }
    }
}

TEST(AllFormats, ABrokenFileHidesNoCompleteOnesAfterIt) {
    for (const auto& s : FormatSamples()) {
        const Bytes data = Concat({FillerBytes(1001, 4), s.broken, FillerBytes(5001, 5), s.file, FillerBytes(3001, 6),
                                   s.file, FillerBytes(101, 7)});
        EXPECT_EQ(FindsOf(RunRow(s.row, data, s.rawFlag), s), 2u) << s.name;
    }
}

TEST(AllFormats, RealCameraFilesEndWhereTheyRecord) {
    const std::filesystem::path corpus = SILTRA_CORPUS;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "corpus not present";
    struct Case {
        const char* file;
        const char* row;
        const char* savedAs;
        size_t length;
    };
    const Case cases[] = {
        // Two sensor readouts: the second CFA header and data follow the first.
        {"FujiFilm.raf", "raw", "raf", 38'452},
        // Its last 18 bytes are the text "Non-TIFF data test", which no IFD
        // refers to: the file's TIFF structure ends at its first strip's end.
        {"CanonRaw.cr2", "tiff", "cr2", 8'706},
    };
    for (const auto& c : cases) {
        const Bytes file = ReadFile(corpus / c.file);
        ASSERT_GE(file.size(), c.length) << c.file;
        const Bytes data = Concat({RandomBytes(1001, 8), file, RandomBytes(4001, 9)});
        const auto reports = RunRow(c.row, data, true);
        const auto it = std::find_if(reports.begin(), reports.end(), [&](const Report& r) { return r.type == c.savedAs; });
        ASSERT_NE(it, reports.end()) << c.file;
        EXPECT_EQ(it->from, 1001u) << c.file;
        EXPECT_EQ(it->bytes, Bytes(file.begin(), file.begin() + long(c.length))) << c.file;
    }
}
