// Cabinets and compiled help: where they are looked for, what is saved of
// them, their members (bytes, names, types, sub-folders, hand-back), the
// unpacking budget, and damaged or hostile archives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "extractors/archives/archives.h"
#include "archive_samples.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// Writes v lowest byte first at `at`; b.at throws if any of the four bytes lies outside b.
void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
// Same as PutLE32 but for eight bytes.
void PutLE64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// There are 24 × 16 RGB pixels, 1152 bytes in all. Each byte is i*7 cut to 8 bits, so the image is
// not one flat colour.
Bytes Picture() {
    Bytes pixels(24 * 16 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    return MakePNG(24, 16, pixels);
}
// Built once and shared, so every test compares member bytes against the same PNG and JPEG.
const Bytes& PNG() {
    static const Bytes png = Picture();
    return png;
}
const Bytes& JPEG() {
    static const Bytes jpeg = MakeJPEG(40, 30, false, 3);
    return jpeg;
}

// The PNG is stored under a "pictures\\" folder, but the tests expect it saved as plain
// "photo.png".
Bytes TwoPictureCab(uint16_t compression) {
    return MakeCab({{compression}, {{"pictures\\photo.png", PNG()}, {"shot.jpg", JPEG()}}});
}

// The page's image link points at "images/pic.png", which HelpEntries also holds.
const Bytes kPage = Str("<html><head><title>Help</title></head><body><img src=\"images/pic.png\"></body></html>\n");
const Bytes kNameList = Concat({LE16(0x0C), LE16(2), LE16(0x0B), Str("U\0n\0c\0o\0m\0p\0r\0e\0s\0s\0e\0d\0"),
                                LE16(0), LE16(0x0C), Str("M\0S\0C\0o\0m\0p\0r\0e\0s\0s\0e\0d\0"), LE16(0)});

// Listed in name order, as compiled help lists them.
std::vector<CHMEntry> HelpEntries() {
    // There are six entries, but only three are members: "/" and "/images/" are folders and
    // "::DataSpace/NameList" is a system file. "/../../x.png" is expected to come out as "x.png".
    return {{"/", {}},
            {"/../../x.png", PNG()},
            {"/images/", {}},
            {"/images/pic.png", PNG()},
            {"/index.html", kPage},
            {"::DataSpace/NameList", kNameList}};
}

// ---- Running the extractors -----------------------------------------------

struct Run {
    // Collects every report, hand-back and error the extractor makes, and holds the stop request.
    RecordingProgress progress;
    // The extractor's return value, which the tests expect to equal the number of reports.
    int returned = 0;
    // Returns the first report saved under that name, or null if there is none.
    const Report* named(std::string_view original) const {
        for (const Report& r : progress.reports)
            if (r.original == original) return &r;
        return nullptr;
    }
    // A multiset, so a name saved twice is counted twice, as happens with two cabinets in one
    // program.
    std::multiset<std::string> names() const {
        std::multiset<std::string> out;
        for (const Report& r : progress.reports) out.insert(r.original);
        return out;
    }
};

// Runs `extractor` on `data`, named `path`, one level below the top.
std::unique_ptr<Run> Unpack(Extractor extractor, const Bytes& data, const std::string& path = "/in/setup.exe",
                            bool stop = false) {
    auto run = std::make_unique<Run>();
    // Set before the extractor runs, so a stop request is there from its first check.
    run->progress.stop = stop;
    Quarner q(run->progress);
    // The call is at recursion level 1, so members handed back arrive at level 2.
    ExtractorCall call(run->progress, &q,
                       std::make_shared<const CallSetup>(CallSetup{
                           .data = MakeBuffer(data), .from = path, .originally = path, .recursionLevel = 1}));
    run->returned = extractor(call);
    return run;
}

// SILTRA_CORPUS is the corpus folder; the tests that use it skip when the files are absent.
std::filesystem::path Corpus(const char* name) { return std::filesystem::path(SILTRA_CORPUS) / name; }

}  // namespace

// ---- Cabinets -------------------------------------------------------------

TEST(CabExtract, SelfExtractingProgramGivesTheCabinetAndItsMembers) {
    // The same checks run for stored and for MSZIP-compressed cabinets.
    for (const uint16_t compression : {kStored, kMSZip}) {
        SCOPED_TRACE(compression);
        const Bytes cab = TwoPictureCab(compression);
        const auto run = Unpack(quarneCAB, Executable(cab));
        const auto& reports = run->progress.reports;
        // One save for the cabinet and one for each of its two members.
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(run->returned, 3);

        const Report& saved = reports[0];
        EXPECT_EQ(saved.type, "cab");
        // Executable(cab) places the cabinet at 0x8000, and that offset is reported.
        EXPECT_EQ(saved.from, 0x8000u);
        EXPECT_EQ(saved.length, cab.size());
        EXPECT_EQ(saved.bytes, cab);
        // The cabinet is saved under the input path minus its extension, and its members are
        // handed back beneath that path.
        EXPECT_EQ(saved.original, "/in/setup");
        EXPECT_EQ(saved.originally, "/in/setup.exe");

        const struct {
            const char* name;
            const char* type;
            const Bytes& bytes;
            const char* handedBackAs;
        } members[] = {{"photo.png", "png", PNG(), "/in/setup/photo"}, {"shot.jpg", "jpg", JPEG(), "/in/setup/shot"}};
        for (const auto& m : members) {
            const Report* r = run->named(m.name);
            ASSERT_NE(r, nullptr) << m.name;
            EXPECT_EQ(r->type, m.type);
            EXPECT_EQ(r->bytes, m.bytes);
            // A member report covers its own bytes in full, from offset 0.
            EXPECT_EQ(r->from, 0u);
            EXPECT_EQ(r->length, m.bytes.size());
            EXPECT_EQ(r->originally, "/in/setup.exe");
            EXPECT_EQ(r->foundNo, 0);
            const auto back = std::find_if(run->progress.handedBack.begin(), run->progress.handedBack.end(),
                                           [&](const HandedBack& h) { return h.from == m.handedBackAs; });
            ASSERT_NE(back, run->progress.handedBack.end()) << m.handedBackAs;
            EXPECT_EQ(back->bytes, m.bytes);
            // One level below the call's level 1.
            EXPECT_EQ(back->recursionLevel, 2);
            EXPECT_EQ(back->originally, "/in/setup.exe");
        }
        EXPECT_EQ(run->progress.handedBack.size(), 2u);
        EXPECT_TRUE(run->progress.errors.empty());
    }
}

TEST(CabExtract, WhereCabinetsAreLookedFor) {
    const Bytes cab = TwoPictureCab(kMSZip);
    const Bytes tiny = MakeCab({{kStored}, {{"a.txt", Str("tiny")}}});
    // The cabinet must be under 101 bytes, so the "below 101 bytes" case tests the size floor.
    ASSERT_LT(tiny.size(), 101u);
    struct Case {
        const char* what;
        Bytes data;
        bool stop;
        std::multiset<std::string> names;  // of every report
        std::optional<uint64_t> cabinetAt;
    };
    // A cabinet at the start gives members only, with no separate save of itself. One 6 bytes in
    // is saved, but one 100 bytes into a plain buffer is not found. A program can carry two
    // cabinets. A cabinet under 101 bytes, or a requested stop, gives nothing.
    const Case cases[] = {
        {"at the start: members only", Concat({cab, FillerBytes(300, 1)}), false, {"photo.png", "shot.jpg"}, {}},
        {"a few bytes in", Concat({FillerBytes(6, 2), cab}), false, {"/in/setup", "photo.png", "shot.jpg"}, 6},
        {"deep in a plain buffer", Concat({FillerBytes(100, 3), cab}), false, {}, {}},
        {"two in a program", Concat({Executable(cab), cab}), false,
         {"/in/setup", "/in/setup", "photo.png", "photo.png", "shot.jpg", "shot.jpg"}, 0x8000},
        {"below 101 bytes", tiny, false, {}, {}},
        {"stop requested", Executable(cab), true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Unpack(quarneCAB, c.data, "/in/setup.bin", c.stop);
        EXPECT_EQ(run->names(), c.names);
        EXPECT_EQ(run->returned, int(c.names.size()));
        for (const Report& r : run->progress.reports) {
            if (r.type == "cab") {
                ASSERT_TRUE(c.cabinetAt.has_value());
                // With two cabinets, one sits at 0x8000 and the other at the end of the data.
                EXPECT_TRUE(r.from == *c.cabinetAt || r.from == c.data.size() - cab.size());
                EXPECT_EQ(r.bytes, cab);
            } else {
                EXPECT_EQ(r.bytes, r.type == "png" ? PNG() : JPEG());
            }
        }
    }
}

TEST(CabExtract, CorpusCabinetsUnpack) {
    const auto images = Corpus("gen_images.cab"), mixed = Corpus("mixed.cab");
    // The corpus files are not always present, so the test is skipped rather than failed.
    if (!std::filesystem::exists(images) || !std::filesystem::exists(mixed)) GTEST_SKIP() << "no corpus";

    const auto run = Unpack(quarneCAB, ReadFile(images), "/corpus/gen_images.cab");
    EXPECT_EQ(run->names(), (std::multiset<std::string>{"chi.gif", "multipage.tiff"}));
    const struct {
        const char* name;
        const char* type;
    } expected[] = {{"chi.gif", "gif"}, {"multipage.tiff", "tif"}};
    for (const auto& e : expected) {
        const Report* r = run->named(e.name);
        ASSERT_NE(r, nullptr) << e.name;
        EXPECT_EQ(r->bytes, ReadFile(Corpus(e.name))) << e.name;
        EXPECT_EQ(r->type, e.type);
    }

    // Three small text files, each folder compressed another way; each names its method.
    const auto mixedRun = Unpack(quarneCAB, ReadFile(mixed), "/corpus/mixed.cab");
    EXPECT_EQ(mixedRun->returned, 3);
    EXPECT_EQ(mixedRun->names(), (std::multiset<std::string>{"mszip.txt", "lzx.txt", "qtm.txt"}));
    const struct {
        const char* name;
        const char* says;
    } texts[] = {{"mszip.txt", "the MSZIP decompre"}, {"lzx.txt", "LZX"}, {"qtm.txt", "the Quantum decomp"}};
    for (const auto& t : texts) {
        const Report* r = mixedRun->named(t.name);
        ASSERT_NE(r, nullptr) << t.name;
        EXPECT_EQ(r->type, "txt");
        const std::string text(r->bytes.begin(), r->bytes.end());
        EXPECT_NE(text.find(t.says), std::string::npos) << text;
    }
    EXPECT_EQ(mixedRun->progress.handedBack.size(), 3u);
    EXPECT_TRUE(mixedRun->progress.errors.empty());
}

TEST(CabExtract, MemberNamesAreMadeSafe) {
    const struct {
        const char* stored;
        const char* saved;
    } cases[] = {
        {"..\\..\\evil.jpg", "evil.jpg"},       // only what follows the last backslash
        {"dir\\sub\\plain.jpg", "plain.jpg"},
        {"../../up.jpg", "up.jpg"},              // a Unix-style climb loses its ".." steps
        {"C:evil.jpg", "evil.jpg"},              // a drive prefix goes
        {"..\\..", "member-1"},                  // nothing left: named by its place
        {"caf\xE9.jpg", "caf\xC3\xA9.jpg"},      // ISO Latin 1 becomes UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto run = Unpack(quarneCAB, MakeCab({{kStored}, {{c.stored, JPEG()}}}));
        ASSERT_EQ(run->progress.reports.size(), 1u);
        EXPECT_EQ(run->progress.reports[0].original, c.saved);
        EXPECT_EQ(run->progress.reports[0].bytes, JPEG());
        ASSERT_EQ(run->progress.handedBack.size(), 1u);
        // The hand-back path is the saved name without its extension, under "/in/setup/".
        EXPECT_EQ(run->progress.handedBack[0].from, "/in/setup/" + DeletingPathExtension(c.saved));
    }
}

TEST(CabExtract, DamagedAndHostileCabinets) {
    const Bytes cab = TwoPictureCab(kMSZip);
    Bytes pastEnd = cab;
    PutLE32(pastEnd, 8, 0x7FFFFFF0);  // the size field runs far past the buffer
    Bytes garbled = cab;
    std::fill(garbled.begin() + 36, garbled.end(), 0xEE);
    // Bytes 36 to 39, read low byte first, give where the folder's first data block starts.
    const size_t firstBlock = cab[36] | cab[37] << 8 | cab[38] << 16 | size_t(cab[39]) << 24;  // the folder's data
    Bytes noMarker = cab;  // an MSZIP block without its "CK"
    // The "CK" marker starts 8 bytes into the block, after the checksum and the two size fields.
    noMarker.at(firstBlock + 8) = 'c';
    Bytes badChecksum = cab;
    // The block's first four bytes are its checksum.
    PutLE32(badChecksum, firstBlock, 0xDEADBEEF);
    const Bytes cut = Head(cab, cab.size() / 2);
    // A set member: folder 0 continues a cabinet we do not have; folder 1 is whole.
    const Bytes setMember = MakeCab({{kStored, kMSZip},
                                     {{"tail-of-previous.bin", FillerBytes(500, 4), kContinuedFromPrevious},
                                      {"whole.jpg", JPEG(), 1}},
                                     kHasPrevious | kHasNext});
    struct Case {
        const char* what;
        Bytes data;
        uint64_t savedLength;  // of the cabinet at 0x8000
        std::set<std::string> members;
    };
    // Executable(pastEnd) leaves these 700 bytes after the cabinet. When the size field runs past
    // the buffer, the expected save reaches the buffer's end and takes them in.
    const size_t afterIt = 700;
    const Case cases[] = {
        {"size field past the buffer", Executable(pastEnd, 0x8000, 0), cab.size(), {"photo.png", "shot.jpg"}},
        {"size field past the buffer, more after", Executable(pastEnd), cab.size() + afterIt, {"photo.png", "shot.jpg"}},
        {"garbled after the header", Executable(garbled), cab.size(), {}},
        {"data block without its marker", Executable(noMarker), cab.size(), {}},
        {"data block failing its checksum", Executable(badChecksum), cab.size(), {}},
        {"cut in half", Executable(cut, 0x8000, 0), cut.size(), {}},
        {"member of a set", Executable(setMember), setMember.size(), {"whole.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Unpack(quarneCAB, c.data);
        // The cabinet itself is always saved, even when no member can be read.
        ASSERT_FALSE(run->progress.reports.empty());
        const Report& saved = run->progress.reports[0];
        EXPECT_EQ(saved.type, "cab");
        EXPECT_EQ(saved.from, 0x8000u);
        EXPECT_EQ(saved.length, c.savedLength);
        std::set<std::string> members;
        for (size_t i = 1; i < run->progress.reports.size(); ++i) {
            const Report& r = run->progress.reports[i];
            members.insert(r.original);
            EXPECT_EQ(r.bytes, r.type == "png" ? PNG() : JPEG()) << r.original;
        }
        EXPECT_EQ(members, c.members);
        EXPECT_EQ(run->returned, int(run->progress.reports.size()));
    }
}

TEST(CabExtract, EveryTruncationAndDamagedHeaderByteIsSurvived) {
    const Bytes cab = TwoPictureCab(kStored);
    const Bytes program = Concat({Str("MZ"), FillerBytes(198, 5)});
    const Bytes folder = Concat({PNG(), JPEG()});
    // Stored data cannot decode to anything new: a member is a stretch of
    // the folder (the whole of one when the directory is intact).
    auto check = [&](const Bytes& data, bool intactDirectory) {
        const auto run = Unpack(quarneCAB, data);
        EXPECT_EQ(run->returned, int(run->progress.reports.size()));
        for (const Report& r : run->progress.reports) {
            if (r.type == "cab") continue;
            EXPECT_NE(std::search(folder.begin(), folder.end(), r.bytes.begin(), r.bytes.end()), folder.end());
            if (intactDirectory) {
                EXPECT_TRUE(r.bytes == PNG() || r.bytes == JPEG()) << r.original;
            }
        }
    };
    // Cuts the cabinet at every length below 200, then in steps of 37, up to the whole cabinet.
    for (size_t n = 0; n <= cab.size(); n += n < 200 ? 1 : 37) check(Concat({program, Head(cab, n)}), true);
    // Every byte before the data, and the data block's own header.
    const size_t dataAt = cab[36] | cab[37] << 8 | cab[38] << 16 | size_t(cab[39]) << 24;
    // Damages every byte up to the first data block and its own 8-byte header. Each byte is
    // flipped in all bits, then in the top bit only.
    for (size_t at = 0; at < dataAt + 8; ++at) {
        for (const uint8_t x : {uint8_t(0xFF), uint8_t(0x80)}) {
            Bytes damaged = cab;
            damaged[at] ^= x;
            check(Concat({program, damaged}), false);
        }
    }
}

// ---- Compiled help --------------------------------------------------------

TEST(ChmMeasure, TheRecordedLengthWhenItFits) {
    const Bytes chm = MakeCHM(HelpEntries());
    Bytes shortLength = chm;
    // The recorded length at kHS0At + 8 is set to 0x40, which is shorter than the header itself.
    PutLE64(shortLength, kHS0At + 8, 0x40);  // less than the header itself
    Bytes noSection0 = chm;
    // A changed first byte makes header section 0 unrecognisable where it is expected.
    noSection0[kHS0At] = 0xFD;
    Bytes section0Outside = chm;
    // Records header section 0 at 2^62, far past any buffer.
    PutLE64(section0Outside, 0x38, 1ull << 62);
    // A header that records a length of 0 and a header length of 0.
    Bytes zero = Head(chm, 0x78);
    PutLE32(zero, 0x08, 0);
    PutLE64(zero, kHS0At + 8, 0);
    zero.resize(300, 0);
    struct Case {
        const char* what;
        Bytes data;
        size_t start;
        std::optional<uint64_t> length;
    };
    const Case cases[] = {
        {"alone", chm, 0, chm.size()},
        {"inside more", Concat({FillerBytes(37, 6), chm, FillerBytes(500, 7)}), 37, chm.size()},
        {"runs past the buffer", Head(chm, chm.size() - 1), 0, {}},
        {"shorter than its header", shortLength, 0, {}},
        {"header section 0 missing", noSection0, 0, {}},
        {"header section 0 outside", section0Outside, 0, {}},
        {"header cut short", Head(chm, 0x50), 0, {}},
        {"not at the start", chm, 1, {}},
        {"a length of 0", zero, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BufferPtr b = MakeBuffer(c.data);
        // A length comes back only when start is exactly at the header and the recorded length
        // fits the buffer.
        EXPECT_EQ(MeasureCHM(b->view(), c.start), c.length);
    }
    // Inside a program the search moves past such a header (it used to find it again for ever).
    const auto run = Unpack(quarneCHM, Executable(zero, 0x100), "/in/help.exe");
    EXPECT_EQ(run->progress.reports.size(), 1u);
}

TEST(ChmExtract, ProgramCarriesCompiledHelp) {
    const Bytes chm = MakeCHM(HelpEntries());
    // The help sits at 0x1000 with 3000 bytes after it; the save must stop at the recorded length.
    const auto run = Unpack(quarneCHM, Executable(chm, 0x1000, 3000), "/in/help.exe");
    const auto& reports = run->progress.reports;
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(run->returned, 4);

    EXPECT_EQ(reports[0].type, "chm");
    EXPECT_EQ(reports[0].from, 0x1000u);
    EXPECT_EQ(reports[0].length, chm.size());  // the recorded length, not to the buffer's end
    EXPECT_EQ(reports[0].bytes, chm);
    EXPECT_EQ(reports[0].original, "/in/help");

    const struct {
        const char* name;
        const char* type;
        const char* subFolder;
        const Bytes& bytes;
        const char* handedBackAs;
    } members[] = {
        {"pic.png", "png", "images", PNG(), "/in/help/images/pic"},
        {"index.html", "html", "", kPage, "/in/help/index"},
        {"x.png", "png", "", PNG(), "/in/help/x"},  // "/../../x.png" stays inside
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.name);
        const Report* r = run->named(m.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, m.type);
        EXPECT_EQ(r->subFolder, m.subFolder);
        EXPECT_EQ(r->bytes, m.bytes);
        EXPECT_EQ(r->originally, "/in/help.exe");
        const auto back = std::find_if(run->progress.handedBack.begin(), run->progress.handedBack.end(),
                                       [&](const HandedBack& h) { return h.from == m.handedBackAs; });
        ASSERT_NE(back, run->progress.handedBack.end());
        EXPECT_EQ(back->bytes, m.bytes);
        EXPECT_EQ(back->recursionLevel, 2);
    }
    // No sub-folder may contain "..", so nothing is saved above the output folder.
    for (const Report& r : reports) EXPECT_EQ(r.subFolder.find(".."), std::string::npos) << r.original;
    // The sub-folder lasts for its own save only: the next one goes to the top.
    const auto pic = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.original == "pic.png"; });
    ASSERT_NE(pic + 1, reports.end());
    EXPECT_EQ((pic + 1)->subFolder, "");
    // Three of the six entries are handed back; folders and the system file are not.
    EXPECT_EQ(run->progress.handedBack.size(), 3u);  // system files are not members
    EXPECT_TRUE(run->progress.errors.empty());
}

TEST(ChmExtract, SubFolderEndsWithItsSave) {
    // The first help's last member lies in a folder; the saves after it do not.
    const Bytes first = MakeCHM({{"/index.html", kPage}, {"/images/pic.png", PNG()}});
    const Bytes second = MakeCHM(HelpEntries());
    Bytes program = Executable(first, 0x1000, 500);
    const size_t secondAt = program.size();
    Append(program, second);
    const auto run = Unpack(quarneCHM, program, "/in/help.exe");
    const auto& reports = run->progress.reports;
    // Three saves come from the first help (itself and two members) and four from the second.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports[2].original, "pic.png");
    EXPECT_EQ(reports[2].subFolder, "images");
    EXPECT_EQ(reports[3].type, "chm");
    EXPECT_EQ(reports[3].from, secondAt);
    EXPECT_EQ(reports[3].subFolder, "");
    // A save made straight after the run, with no sub-folder given, must also land at the top.
    run->progress.saveQuarne(MakeBuffer(kPage), 0, kPage.size(), "html", "later.html", "/in/help.exe", 0, {});
    EXPECT_EQ(run->progress.reports.back().subFolder, "");
}

TEST(ChmExtract, WhereHelpIsLookedForAndHowFarItRuns) {
    const Bytes chm = MakeCHM(HelpEntries());
    Bytes longer = chm;  // records a length past the end of the buffer
    // The recorded length runs 100000 bytes past the buffer's end, so the save goes only to the
    // buffer's end.
    PutLE64(longer, kHS0At + 8, chm.size() + 100'000);
    Bytes bigProgram = Executable(chm, 0x1000, 0);
    // One byte over kMaxCHMExecutable, so the program is not searched.
    bigProgram.resize(limits::kMaxCHMExecutable + 1, 0x20);
    const std::set<std::string> all{"pic.png", "index.html", "x.png"};
    struct Case {
        const char* what;
        Bytes data;
        std::optional<uint64_t> savedLength;  // of help saved at 0x1000
        std::set<std::string> members;
    };
    // Help at the start of a plain buffer gives members but no separate save, and help deeper in
    // is not found. A length past the buffer is saved to the buffer's end, and a program over the
    // limit gives nothing.
    const Case cases[] = {
        {"at the start of a plain buffer", Concat({chm, FillerBytes(200, 8)}), {}, all},
        {"deep in a plain buffer", Concat({FillerBytes(200, 8), chm}), {}, {}},
        {"length past the buffer: to its end", Executable(longer, 0x1000, 3000), chm.size() + 3000, all},
        {"in a program too large to search", bigProgram, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Unpack(quarneCHM, c.data, "/in/help.exe");
        std::set<std::string> members;
        std::optional<uint64_t> savedLength;
        for (const Report& r : run->progress.reports) {
            if (r.type == "chm") {
                EXPECT_EQ(r.from, 0x1000u);
                savedLength = r.length;
            } else {
                members.insert(r.original);
            }
        }
        EXPECT_EQ(savedLength, c.savedLength);
        EXPECT_EQ(members, c.members);
    }
}

TEST(ChmExtract, DamagedAndHostileHelp) {
    auto withEntries = [](std::vector<CHMEntry> extra, const CHMOptions& o = {}) {
        std::vector<CHMEntry> entries = HelpEntries();
        entries.insert(entries.end(), extra.begin(), extra.end());
        return MakeCHM(entries, o);
    };
    Bytes badGUID = MakeCHM(HelpEntries());
    // Flipping one bit of byte 0x28 spoils the second header GUID.
    badGUID[0x28] ^= 1;  // the second header GUID
    Bytes badEntry = MakeCHM(HelpEntries());  // the first name's length runs out of the chunk
    // Sets the first name's length, in the first directory chunk, far beyond the chunk's size.
    badEntry[kChunksAt + 0x14] = 0xFF;
    badEntry[kChunksAt + 0x15] = 0xFF;
    badEntry[kChunksAt + 0x16] = 0x7F;
    struct Case {
        const char* what;
        Bytes chm;
        std::set<std::string> members;
        size_t errors;
    };
    const std::set<std::string> all{"pic.png", "index.html", "x.png"};
    const Case cases[] = {
        {"second header GUID wrong", badGUID, {}, 0},
        {"listing entry runs out of its chunk", badEntry, {}, 0},
        // The compressed section has no control data here: its members are skipped.
        {"compressed member without its section", withEntries({{"/zip.bin", FillerBytes(300, 9), 1}}), all, 0},
        {"member past the content", withEntries({{"/~far.png", PNG(), 0, 20'000}}), all, 0},
        {"directory claims too many entries", MakeCHM(HelpEntries(), {4096, 2, 60'000}), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Unpack(quarneCHM, Executable(c.chm, 0x1000), "/in/help.exe");
        ASSERT_FALSE(run->progress.reports.empty());
        EXPECT_EQ(run->progress.reports[0].type, "chm");
        std::set<std::string> members;
        for (size_t i = 1; i < run->progress.reports.size(); ++i) members.insert(run->progress.reports[i].original);
        EXPECT_EQ(members, c.members);
        EXPECT_EQ(run->progress.errors.size(), c.errors);
    }
}

TEST(ChmExtract, EveryDamagedDirectoryByteIsSurvived) {
    // The directory is written in 512-byte chunks.
    const Bytes chm = MakeCHM(HelpEntries(), {512, 1, 0});
    const Bytes program = Concat({Str("MZ"), FillerBytes(98, 10)});
    // Damages every byte before the chunks, then every third byte of the first 512-byte chunk.
    for (size_t at = 0; at < kChunksAt + 512; at += at < kChunksAt ? 1 : 3) {
        Bytes damaged = chm;
        damaged[at] ^= 0xFF;
        const auto run = Unpack(quarneCHM, Concat({program, damaged}), "/in/help.exe");
        EXPECT_EQ(run->returned, int(run->progress.reports.size()));
        // Content is stored: whatever the damage did to the listing, a member
        // is a stretch of the archive, not bytes made up.
        for (const Report& r : run->progress.reports) {
            if (r.type == "chm") continue;
            EXPECT_FALSE(r.bytes.empty());
            EXPECT_NE(std::search(damaged.begin(), damaged.end(), r.bytes.begin(), r.bytes.end()), damaged.end());
        }
    }
}

// ---- The unpacking budget -------------------------------------------------

TEST(CabChmBudget, MemberBeyondTheCapIsRefusedWithOneLine) {
    // 512 KiB of zeros squeeze into a few kilobytes: far more than 40 times
    // the program that carries the archive.
    const Bytes zeros(512 * 1024, 0);
    // The zeros member lies between two pictures. Only a.png comes out, so b.jpg after it is lost
    // too.
    const Bytes cab = MakeCab({{kMSZip}, {{"a.png", PNG()}, {"zeros.bin", zeros}, {"b.jpg", JPEG()}}});
    // The cap is 40 times the size of the program that carries the archive.
    ASSERT_GT(zeros.size(), 40 * Executable(cab, 0x1000).size());
    std::vector<CHMEntry> help = HelpEntries();
    // A help member that claims 2^40 bytes.
    help.push_back({"/~huge.bin", {}, 0, 1ull << 40});
    const Bytes chm = MakeCHM(help);
    struct Case {
        const char* what;
        Extractor extractor;
        Bytes archive;
        std::set<std::string> members;
    };
    const Case cases[] = {
        {"cabinet", quarneCAB, cab, {"a.png"}},
        {"compiled help", quarneCHM, chm, {"pic.png", "index.html", "x.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Unpack(c.extractor, Executable(c.archive, 0x1000), "/in/setup.exe");
        ASSERT_FALSE(run->progress.reports.empty());
        EXPECT_EQ(run->progress.reports[0].length, c.archive.size());  // the archive itself is saved
        std::set<std::string> members;
        for (size_t i = 1; i < run->progress.reports.size(); ++i) members.insert(run->progress.reports[i].original);
        EXPECT_EQ(members, c.members);
        // The refused member gives exactly one error line.
        ASSERT_EQ(run->progress.errors.size(), 1u);
        // The error line names the program the archive came from.
        EXPECT_NE(run->progress.errors[0].find("setup.exe"), std::string::npos) << run->progress.errors[0];
    }
}
