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

TEST(AllFormats, EveryFuzzSeedIsFound) {
    for (const FormatRow& row : DefaultFormatTable()) {
        if (row.passes.empty()) continue;
        const std::string seed = PaddedFuzzSeed(row);
        EXPECT_FALSE(RunRow(std::string(row.type), Bytes(seed.begin(), seed.end())).empty()) << row.type;
    }
}

TEST(AllFormats, FoundByteExactBetweenOtherBytes) {
    for (const auto& s : FormatSamples()) {
        if (s.wholeBuffer) {
            EXPECT_EQ(FindsOf(RunRow(s.row, s.file, s.rawFlag), s), 1u) << s.name;
            continue;
        }
        const Bytes data = Concat({RandomBytes(1001, 1), s.file, RandomBytes(3001, 2)});
        EXPECT_EQ(FindsOf(RunRow(s.row, data, s.rawFlag), s), 1u) << s.name;
    }
}

TEST(AllFormats, CutShortAtTheEndOfTheBufferEndsWithinIt) {
    for (const auto& s : FormatSamples()) {
        if (s.wholeBuffer) continue;
        for (size_t keep : {s.file.size() - 1, s.file.size() * 2 / 3, s.file.size() / 3}) {
            const Bytes data = Concat({RandomBytes(1001, 3), Bytes(s.file.begin(), s.file.begin() + long(keep))});
            for (const Report& r : RunRow(s.row, data, s.rawFlag)) {
                EXPECT_EQ(r.bytes.size(), r.length) << s.name << " cut to " << keep << ": a find past the buffer";
                // What is found of the file is a beginning of it, nothing else.
                if (r.type == s.savedAs) {
                    EXPECT_LE(r.bytes.size(), s.find.size()) << s.name << " cut to " << keep;
                    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), s.find.begin(),
                                           s.find.begin() + long(std::min(r.bytes.size(), s.find.size()))))
                        << s.name << " cut to " << keep;
                }
            }
        }
    }
}

TEST(AllFormats, ABrokenFileHidesNoCompleteOnesAfterIt) {
    for (const auto& s : FormatSamples()) {
        if (s.wholeBuffer) continue;
        const Bytes data = Concat({FillerBytes(1001, 4), s.broken, FillerBytes(5001, 5), s.file, FillerBytes(3001, 6),
                                   s.file, FillerBytes(101, 7)});
        EXPECT_EQ(FindsOf(RunRow(s.row, data, s.rawFlag), s), s.oncePerBuffer ? 1u : 2u) << s.name;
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

TEST(AllFormats, StackedSignaturesCostOnePassAndTakeNoByteTwice) {
    // Units whose signature a walk from the one before runs over, repeated:
    // each candidate fails only at the end of the buffer unless what the
    // walks learn is shared. Whatever is found, the finds together take no
    // more bytes than the buffer holds.
    struct Case {
        const char* name;
        const char* row;
        Bytes unit;
        uint64_t added;  // bytes a find adds of its own (the PICT file header)
    };
    PictWriter pict;
    pict.op(0x0000).op(0x0000);
    const Case cases[] = {
        {"PNG signatures in the data of a chunk chain", "png",
         Concat({BE32(4), Str("abcd"), Str(std::string_view("\x89PNG\r\n\x1a\n", 8))}), 0},
        {"JPEG 2000 signature boxes inside free boxes", "jp2",
         Concat({BE32(20), Str("free"), BE32(12), Str("jP  "), {0x0D, 0x0A, 0x87, 0x0A}}), 0},
        {"EPS documents that never end", "eps", Str("%!PS-Adobe\n"), 0},
        {"EPS binary sections that never end", "eps", Str("%!PS-Adobe-3.0\n%%BeginBinary: 9\n"), 0},
        {"CRW headers", "raw", Str(std::string_view("II\x1a\0\0\0HEAPCCDR", 14)), 0},
        {"PICT headers without end", "pct", Head(pict.end(), 44), 512},  // no end opcode
    };
    for (const auto& c : cases) {
        Bytes data;
        while (data.size() < (4u << 20)) Append(data, c.unit);
        uint64_t taken = 0;
        for (const Report& r : RunRow(c.row, data)) taken += r.length - c.added;
        EXPECT_LE(taken, data.size()) << c.name;
    }
}
