// OLE compound files: the stream reader, the sector-chain rebuilder with its
// record-header stripping, embedded compound files, hostile tables, and the
// pictures of real Office files and mail items.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <csetjmp>
#include <set>

#include "app/shell_commands.h"
#include "engine/quarne_controller.h"
#include "engine/format_table.h"
#include "engine/quarner.h"
#include "engine/paths.h"
#include "engine/text_encoding.h"
#include "extractors/documents/docx_writer.h"
#include "extractors/documents/ole.h"
#include "extractors/documents/wps.h"
#include "extractors/media/still_images.h"
#include "fixtures.h"
#include "test_job.h"
#include "format_samples.h"
#include "ole_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// Unused by any of the tests shown.
constexpr uint32_t kEnd = 0xFFFFFFFE;

// Every chunk's CRC holds and the file ends right after IEND.
bool PNGIntact(const Bytes& b) {
    static const Bytes sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Anything shorter than the eight-byte signature, or not starting with it, is rejected before
    // any chunk is read.
    if (b.size() < 8 || !std::equal(sig.begin(), sig.end(), b.begin())) return false;
    size_t at = 8;
    // Each chunk needs 12 bytes of framing (4 of length, 4 of type, 4 of CRC) around its data, so
    // a chunk with 13 data bytes at `at` spans 25 bytes.
    while (at + 12 <= b.size()) {
        const uint32_t n = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        // The whole chunk, CRC included, must lie inside the buffer, so a length that runs past
        // the end fails instead of reading beyond it.
        if (at + 12 + n > b.size()) return false;
        // The CRC covers the 4 type bytes plus the n data bytes, starting just after the length
        // field.
        const uint32_t crc = uint32_t(crc32(0, b.data() + at + 4, n + 4));
        // The stored CRC follows the length (4), the type (4) and the data (n), so it sits at at +
        // 8 + n.
        const size_t c = at + 8 + n;
        if (crc != (uint32_t(b[c]) << 24 | uint32_t(b[c + 1]) << 16 | uint32_t(b[c + 2]) << 8 | b[c + 3])) return false;
        // Only the first four characters of the literal are compared with the chunk type.
        const bool iend = std::equal(b.begin() + long(at + 4), b.begin() + long(at + 8), "IEND");
        at += 12 + n;
        // IEND must be the last thing in the buffer: any trailing byte, such as one left over from
        // a neighbouring sector, makes the picture count as not intact.
        if (iend) return at == b.size();
    }
    // The chunks ran out, or the last one did not fit, before an IEND was seen.
    return false;
}

// `mgr` must stay the first member: the error handler casts the `err` pointer libjpeg holds back
// to a JpegErrors to reach `jump`.
struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg decodes every scanline without a warning (a cut or scrambled
// file gives "premature end" or "corrupt data").
bool JPEGIntact(const Bytes& b) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.mgr);
    // libjpeg's default error_exit ends the process, so fatal errors jump back to the setjmp
    // below, and the check returns false instead.
    errors.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); };
    // Warnings are silenced but still counted in num_warnings, which decides the result below.
    errors.mgr.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&info);
    // setjmp returns 0 on the first pass; a longjmp from any libjpeg error later in this function
    // comes back here with 1 and releases the decompressor.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, b.data(), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // One output scanline: width times components bytes, e.g. 200 × 3 = 600 for an RGB picture 200
    // pixels wide.
    std::vector<uint8_t> row(size_t{info.output_width} * info.output_components);
    // Every scanline is decoded, because damaged entropy data is often only reported as a warning
    // partway through the picture.
    while (info.output_scanline < info.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
    }
    jpeg_finish_decompress(&info);
    // Besides a warning-free decode, the buffer's last two bytes must be the JPEG end-of-image
    // marker, so trailing bytes fail the check.
    const bool clean = errors.mgr.num_warnings == 0 && b.size() >= 2 && b[b.size() - 2] == 0xFF && b.back() == 0xD9;
    jpeg_destroy_decompress(&info);
    return clean;
}

// The distinct pictures the JPEG and PNG extractors find in `streams`, as the
// scanner would find them one level deeper.
struct Pictures {
    // Sets, so the same picture found in two hand-backs is counted once.
    std::set<Bytes> jpg, png;
};
// Each hand-back gets its own recorder and Quarner, and both extractors run over one shared call
// setup carrying its origin, so the reports of different streams cannot mix.
Pictures PicturesIn(const std::vector<HandedBack>& streams) {
    Pictures found;
    for (const HandedBack& s : streams) {
        RecordingProgress progress;
        Quarner q(progress);
        const auto setup = std::make_shared<const CallSetup>(
            CallSetup{.data = MakeBuffer(s.bytes), .from = s.from, .originally = s.originally});
        for (Extractor extractor : {Extractor{quarneJPEG}, Extractor{quarnePNG}}) {
            ExtractorCall call(progress, &q, setup);
            extractor(call);
        }
        // Every report that is not typed "png" is counted as a JPEG.
        for (const Report& r : progress.reports) (r.type == "png" ? found.png : found.jpg).insert(r.bytes);
    }
    return found;
}

// What the "flate" row hands back and saves for `data`, run as the scanner
// runs it at the top level.
struct RowRun {
    RecordingProgress progress;
};
std::unique_ptr<RowRun> RunFlateRow(const Bytes& data, const std::string& path, int level = 0) {
    auto run = std::make_unique<RowRun>();
    Quarner q(run->progress);
    // Runs every pass of the "flate" row as at the top of a scan: topLevel is true only when
    // `level` is 0.
    RunPasses(*FindFormat("flate"), run->progress, q, data, {.path = path, .recursionLevel = level, .topLevel = level == 0});
    return run;
}

// The compound-file search over `data`, a buffer at `level`, searched whole
// or in windows of `window` bytes.
std::unique_ptr<ExtractorRun> POIFS(const Bytes& data, int level = 0, uint64_t window = 0) {
    // Every search is labelled as coming from "/in/mail.mbox", which is why later tests expect
    // that origin and the original name "/in/mail".
    return ExtractInWindows(quarnePOIFS, data, window, "/in/mail.mbox", level);
}

// The Office reader's hand-backs for `data`, named `path`.
std::unique_ptr<ExtractorRun> Office(const Bytes& data, const std::string& path) {
    auto run = std::make_unique<ExtractorRun>();
    ExtractorCall call(run->progress, CallSetup{.data = MakeBuffer(data), .from = path, .originally = path});
    // Only the return value and the recorder are kept; the hand-backs are read from run->progress.
    run->returned = quarneOffice(call);
    return run;
}

// A PNG of noise: it does not compress, so it spans many sectors.
Bytes NoisyPNG(uint32_t w, uint32_t h, uint32_t seed) { return MakePNG(w, h, RandomBytes(size_t{w} * h * 3, seed)); }

// Byte i is i·31 + seed + i/251, modulo 256. Without the i/251 term, bytes 256 apart would be
// equal and two 512-byte sectors would match, so a swapped sector could go unseen. With it, byte 0
// is seed and byte 251 is seed + 102.
Bytes Sequence(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed + i / 251);
    return b;
}

// True when `needle` appears anywhere in `hay` as one contiguous run.
bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Copies the stream's shared buffer into a plain Bytes so it can be compared with expected data.
Bytes StreamBytes(const OLEStream& s) { return Bytes(s.bytes->data(), s.bytes->data() + s.bytes->size()); }

}  // namespace

// Streams of 4096 bytes or more live in regular sectors and smaller ones in the mini stream, so
// this file uses both kinds of chain.
TEST(OLEUnwrapper, StreamsByPathWithSmallOnesFromTheMiniStream) {
    const Bytes big = NoisyPNG(120, 90, 3), small = Sequence(1500, 7), tiny = Sequence(70, 9);
    // Guards the premise that `big` is stored in regular sectors rather than in the mini stream.
    ASSERT_GE(big.size(), 4096u);
    CompoundFileBuilder b;
    b.stream(u"WordDocument", big);
    const int objects = b.storage(u"ObjectPool");
    // Two sibling storages under ObjectPool, each holding a stream named Pictures, to show that
    // the paths keep them apart.
    const int first = b.storage(u"_1", objects), second = b.storage(u"_2", objects);
    b.stream(u"Pictures", small, first);
    b.stream(u"Pictures", tiny, second);
    b.stream(u"\x05SummaryInformation", Sequence(200, 1));
    // Names with a slash, of only dots, and with a character outside the BMP, each checked below
    // for how it is made safe as a path segment.
    b.stream(u"a/b", Sequence(10, 2));
    b.stream(u"..", Sequence(10, 3));
    b.stream(u"caf\u00e9 \U0001F600", Sequence(10, 4));
    const Bytes file = b.build();

    const auto streams = OLEUnwrapper().unwrap(ByteView(file.data(), file.size()));
    ASSERT_TRUE(streams);
    std::map<std::string, Bytes> byPath;
    for (const OLEStream& s : *streams) {
        // emplace reports false for a path seen before, so this fails on any two streams sharing a
        // path.
        EXPECT_TRUE(byPath.emplace(s.path, StreamBytes(s)).second) << "one stream per path: " << s.path;
        // The leaf name itself never holds a '/', even when the directory name had one.
        EXPECT_EQ(s.name.find('/'), std::string::npos);
    }
    struct Case {
        std::string path;
        Bytes bytes;
    };
    const Case cases[] = {
        {"WordDocument", big},
        {"ObjectPool/_1/Pictures", small},  // the same name twice, kept apart by storage
        {"ObjectPool/_2/Pictures", tiny},
        {"SummaryInformation", Sequence(200, 1)},  // the leading control character dropped
        {"a_b", Sequence(10, 2)},
        {"_..", Sequence(10, 3)},  // never a name of only dots
        {"caf\u00e9 \U0001F600", Sequence(10, 4)},  // decoded from UTF-16, surrogate pair included
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(byPath.count(c.path)) << c.path;
        EXPECT_EQ(byPath[c.path], c.bytes) << c.path;
    }
    // The root entry is handed back too; its bytes are the mini stream, which fills whole 64-byte
    // mini sectors.
    ASSERT_TRUE(byPath.count("Root Entry"));
    EXPECT_EQ(byPath["Root Entry"].size() % 64, 0u);
    // Of the two streams named Pictures, the larger one (1500 bytes against 70) is picked.
    EXPECT_EQ(LargestStreamNamed(*streams, "Pictures")->bytes->size(), small.size());
}

TEST(OLEUnwrapper, EmptyEntriesDoNotEndTheDirectory) {
    CompoundFileBuilder b;
    // Nine streams plus the root make ten 128-byte entries, so the directory spans three 512-byte
    // sectors.
    for (int i = 0; i < 9; ++i) b.stream(u"S" + std::u16string(1, char16_t('0' + i)), Sequence(100 + i, uint8_t(i)));
    CompoundFileBuilder::Layout layout;
    Bytes file = b.build(&layout);
    // Entry 1 (the first stream, in the first directory sector) made empty.
    file[SectorOffset(layout.directorySectors[0]) + 128 + 66] = 0;
    // Entry 1 lies at byte 128 of the first directory sector, and byte 66 of an entry is its type.
    // With it zeroed, S0 disappears, while the streams after it, in the same sector and in later
    // sectors, must still be read.
    const auto streams = OLEUnwrapper().unwrap(ByteView(file.data(), file.size()));
    ASSERT_TRUE(streams);
    std::set<std::string> names;
    for (const OLEStream& s : *streams) names.insert(s.name);
    EXPECT_FALSE(names.count("S0"));
    for (int i = 1; i < 9; ++i) EXPECT_TRUE(names.count("S" + std::string(1, char('0' + i)))) << i;
}

TEST(OLEUnwrapper, NotACompoundFile) {
    CompoundFileBuilder b;
    b.stream(u"A", Sequence(5000, 1));
    const Bytes file = b.build();
    // Three near misses: a file cut to 511 bytes, short of one header; 4096 zero bytes with no
    // signature; and a whole file pushed one byte from offset 0.
    const Bytes cases[] = {Head(file, 511), Bytes(4096, 0), Concat({Bytes(1, 0), file})};
    for (const Bytes& c : cases) EXPECT_FALSE(OLEUnwrapper().unwrap(ByteView(c.data(), c.size())));
}

TEST(OLEUnwrapper, TheFATListGoesOnInExtensionSectors) {
    // Over 109 FAT sectors: the last stream's entries are only in FAT
    // sectors that the extension sector lists.
    CompoundFileBuilder b;
    // Sectors in order, so the picture's sectors come after all of Filler's.
    b.seed = 0;
    // 7,300,000 bytes take 14,258 sectors. The 109 FAT sectors listed in the header cover 109 ×
    // 128 = 13,952 sectors, so Filler alone outgrows them.
    b.stream(u"Filler", RandomBytes(7'300'000, 5));
    const Bytes picture = NoisyPNG(200, 150, 8);
    b.stream(u"Pictures", picture);
    CompoundFileBuilder::Layout layout;
    const Bytes file = b.build(&layout);
    ASSERT_EQ(layout.extensionSectors.size(), 1u);
    // The picture's first sector lies past 13,952, so only a reader that follows the extension
    // sector finds its FAT entries.
    ASSERT_GT(layout.streamSectors[1].front(), 109u * 128);
    const auto streams = OLEUnwrapper().unwrap(ByteView(file.data(), file.size()));
    ASSERT_TRUE(streams);
    ASSERT_TRUE(LargestStreamNamed(*streams, "Pictures"));
    EXPECT_EQ(StreamBytes(*LargestStreamNamed(*streams, "Pictures")), picture);

    // The chain-rebuilding search must reach the same picture, found whole by the PNG extractor.
    const auto run = POIFS(file);
    EXPECT_EQ(PicturesIn(run->progress.handedBack).png, std::set<Bytes>{picture});
}

TEST(OLEReaders, HostileTablesEndTheirWalks) {
    CompoundFileBuilder b;
    // Big, at 20,000 bytes, fills 40 regular sectors; Small, at 1000 bytes, fills 16 mini sectors.
    // With six more streams and the root there are nine entries, which take three directory
    // sectors.
    b.stream(u"Big", Sequence(20'000, 1));
    b.stream(u"Small", Sequence(1000, 2));
    for (int i = 0; i < 6; ++i) b.stream(u"More" + std::u16string(1, char16_t('0' + i)), Sequence(300, uint8_t(i)));
    CompoundFileBuilder::Layout layout;
    const Bytes good = b.build(&layout);
    const auto& big = layout.streamSectors[0];
    const auto& small = layout.streamMiniSectors[1];
    const auto& dir = layout.directorySectors;
    ASSERT_GE(dir.size(), 2u);

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"FAT loops back to the stream's start", [&](Bytes& f) { SetFATEntry(f, layout, big[5], big[0]); }},
        {"FAT entry points at itself", [&](Bytes& f) { SetFATEntry(f, layout, big[2], big[2]); }},
        {"FAT points outside the file", [&](Bytes& f) { SetFATEntry(f, layout, big[3], 0x7FFFFFF0); }},
        {"directory loops", [&](Bytes& f) { SetFATEntry(f, layout, dir.back(), dir.front()); }},
        {"mini FAT points outside", [&](Bytes& f) { SetMiniFATEntry(f, layout, small[1], 0x7FFFFFF0); }},
        {"mini FAT loops", [&](Bytes& f) { SetMiniFATEntry(f, layout, small[3], small[0]); }},
        {"extension chain loops on itself, FAT count huge",
         [&](Bytes& f) { Put32(f, 44, 0xFFFFFFFF), Put32(f, 68, dir.front()), Put32(f, 72, 0xFFFFFFFF); }},
        {"every FAT sector number outside", [&](Bytes& f) { for (int k = 0; k < 109; ++k) Put32(f, 76 + 4 * k, 0x7FFFFFF0); }},
        {"stream sizes of 4 GB", [&](Bytes& f) {
             // Byte 120 of each 128-byte entry is the stream size; all four entries of every
             // directory sector claim 0xFFFFFFF0 bytes, about 4 GB.
             for (uint32_t s : dir)
                 for (int e = 0; e < 4; ++e) Put32(f, SectorOffset(s) + 128 * e + 120, 0xFFFFFFF0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = good;
        c.damage(file);
        const auto streams = OLEUnwrapper().unwrap(ByteView(file.data(), file.size()));
        size_t total = 0;
        // A failed unwrap counts as no streams, and entries without bytes add nothing.
        for (const OLEStream& s : streams.value_or(std::vector<OLEStream>{})) total += s.bytes ? s.bytes->size() : 0;
        EXPECT_LE(total, 2 * file.size()) << "no sector is read into two streams";

        // The damaged file is searched for after 700 random bytes, so it is found inside a buffer
        // and not at offset 0.
        const auto run = POIFS(Concat({RandomBytes(700, 3), file}));
        size_t rebuilt = 0;
        for (const HandedBack& h : run->progress.handedBack) rebuilt += h.bytes.size();
        EXPECT_LE(rebuilt, 2 * file.size());
    }
    // A FAT loop ends the stream at the loop: the sectors before it are kept once.
    Bytes looped = good;
    // Big's chain runs big[0]…big[5] and then back to big[0], so six sectors, 6 × 512 = 3072
    // bytes, are kept.
    SetFATEntry(looped, layout, big[5], big[0]);
    const auto streams = OLEUnwrapper().unwrap(ByteView(looped.data(), looped.size()));
    ASSERT_TRUE(streams && LargestStreamNamed(*streams, "Big"));
    EXPECT_EQ(StreamBytes(*LargestStreamNamed(*streams, "Big")), Head(Sequence(20'000, 1), 6 * 512));
}

TEST(OLEUnwrapper, DeepStoragesKeepTheirPathsShort) {
    CompoundFileBuilder b;
    int parent = -1;
    // 2000 nested storages, with names cycling through StorageA…StorageZ. At nine characters a
    // segment the full path would be about 18,000 characters, but it must stay within 512.
    for (int i = 0; i < 2000; ++i) parent = b.storage(u"Storage" + std::u16string(1, char16_t('A' + i % 26)), parent);
    b.stream(u"Deep", Sequence(100, 1), parent);
    const Bytes file = b.build();
    const auto streams = OLEUnwrapper().unwrap(ByteView(file.data(), file.size()));
    ASSERT_TRUE(streams);
    const OLEStream* deep = LargestStreamNamed(*streams, "Deep");
    ASSERT_TRUE(deep);
    EXPECT_EQ(StreamBytes(*deep), Sequence(100, 1));
    EXPECT_LE(deep->path.size(), 512u);
    EXPECT_EQ(deep->path.rfind("StorageA/StorageB/", 0), 0u);
}

TEST(POIFS, RebuildsScatteredChainsForTheScannerOneLevelDeeper) {
    const Bytes png = NoisyPNG(160, 120, 4), jpeg = MakeJPEG(200, 150, false, 5);
    CompoundFileBuilder b;
    // The default seed scatters the sectors of the Data stream, so the pictures come whole only by
    // following the FAT.
    b.stream(u"Data", Concat({Sequence(3000, 1), png, Sequence(2000, 2), jpeg}));
    const Bytes file = b.build();
    // Scattered: the raw file holds neither picture whole.
    ASSERT_FALSE(Contains(file, png));
    ASSERT_FALSE(Contains(file, jpeg));

    // Searched at level 1, so the rebuilt streams are expected at level 3.
    const auto run = POIFS(file, 1);
    EXPECT_EQ(run->returned, 0) << "a compound file at offset 0 is not saved again";
    EXPECT_TRUE(run->progress.reports.empty());
    ASSERT_FALSE(run->progress.handedBack.empty());
    for (const HandedBack& h : run->progress.handedBack) {
        // Each hand-back keeps the searched buffer's origin.
        EXPECT_EQ(h.recursionLevel, 3);
        EXPECT_EQ(h.from, "/in/mail.mbox");
    }
    const Pictures found = PicturesIn(run->progress.handedBack);
    EXPECT_EQ(found.png, std::set<Bytes>{png});
    EXPECT_EQ(found.jpg, std::set<Bytes>{jpeg});

    // 4096-byte sectors are not this reader's.
    Bytes bigSectors = file;
    // Header byte 30 is the sector shift: 12 gives 1 << 12 = 4096-byte sectors, against 9 for 512.
    bigSectors[30] = 12;
    EXPECT_TRUE(POIFS(bigSectors)->progress.handedBack.empty());
}

TEST(POIFS, EmbeddedCompoundFilesAreSavedAtTheirExactLength) {
    CompoundFileBuilder doc;
    doc.seed = 0;  // the document stream first: sniffed as a word-processor file
    doc.stream(u"WordDocument", Concat({Bytes{0xEC, 0xA5, 0xC1, 0x00}, Sequence(9000, 1)}));
    doc.stream(u"Data", NoisyPNG(64, 64, 2));
    doc.stream(u"1Table", Sequence(700, 3));
    const Bytes first = doc.build();
    // A second document that differs only in its Data picture, so the two copies in the mail are
    // not identical.
    doc.entries[1].data = NoisyPNG(70, 60, 5);
    const Bytes second = doc.build();

    struct Case {
        const char* what;
        Bytes fatClaim;  // the header's FAT-sector count, when changed
        bool found;
    };
    // The documents start at 1001 and at 1001 + first.size() + 333, the offsets the reports must
    // give.
    const Bytes mail = Concat({RandomBytes(1001, 1), first, RandomBytes(333, 2), second, RandomBytes(5000, 3)});
    const auto run = POIFS(mail);
    ASSERT_EQ(run->returned, 2);
    ASSERT_EQ(run->progress.reports.size(), 2u);
    EXPECT_EQ(run->progress.reports[0].from, 1001u);
    EXPECT_EQ(run->progress.reports[0].bytes, first);
    // Reported as "doc", named after the searched path without its extension, and numbered in the
    // order found.
    EXPECT_EQ(run->progress.reports[0].type, "doc");
    EXPECT_EQ(run->progress.reports[0].original, "/in/mail");
    EXPECT_EQ(run->progress.reports[0].foundNo, 0);
    EXPECT_EQ(run->progress.reports[1].from, 1001 + first.size() + 333);
    EXPECT_EQ(run->progress.reports[1].bytes, second);
    EXPECT_EQ(run->progress.reports[1].foundNo, 1);
    // The extent computed straight from the header and tables equals the built size, with no
    // slack.
    const auto extent = CompoundFileExtent(ByteView(first.data(), first.size()));
    ASSERT_TRUE(extent);
    EXPECT_EQ(*extent, first.size());

    // Cut short: saved up to the end of the buffer.
    doc.tableFirst = true;
    const Bytes whole = doc.build();
    // The cut file starts at 999 and runs to the buffer's end; it is saved with exactly the bytes
    // that remain.
    const Bytes cut = Concat({RandomBytes(999, 4), Head(whole, whole.size() - 700)});
    const auto cutRun = POIFS(cut);
    ASSERT_EQ(cutRun->progress.reports.size(), 1u);
    EXPECT_EQ(cutRun->progress.reports[0].bytes, Head(whole, whole.size() - 700));

    // A header whose FAT claims far more than is left is skipped.
    Bytes claims = mail;
    // The first document's FAT count becomes 3000, which would need 3000 × 512 = 1,536,000 bytes
    // of tables, far more than is left, so only the second document is reported.
    Put32(claims, 1001 + 44, 3000);
    const auto claimsRun = POIFS(claims);
    ASSERT_EQ(claimsRun->progress.reports.size(), 1u);
    EXPECT_EQ(claimsRun->progress.reports[0].bytes, second);
}

TEST(POIFS, WindowsFindWhatTheWholeBufferDoes) {
    // Compound files that start near window edges and run over them; the
    // second starts inside the first window's last bytes.
    CompoundFileBuilder doc;
    // Sectors in order, so the document stream comes first.
    doc.seed = 0;  // the document stream first: sniffed as a word-processor file
    doc.stream(u"WordDocument", Concat({Bytes{0xEC, 0xA5, 0xC1, 0x00}, Sequence(9000, 1)}));
    doc.stream(u"Data", NoisyPNG(64, 64, 2));
    const Bytes file = doc.build();
    // The first copy starts at 4090, 9 bytes before the 4099 edge, and runs over it.
    const size_t firstEnd = 4090 + file.size();
    // Puts the second copy 3 bytes before a multiple of 4099. For example, with firstEnd = 10,000:
    // 10,000 / 4099 = 2, and (2 + 2) × 4099 − 3 = 16,393, so the gap is 6393. The +2 keeps the gap
    // above 4096.
    const size_t toAnEdge = (firstEnd / 4099 + 2) * 4099 - 3 - firstEnd;
    const Bytes mail = Concat({RandomBytes(4090, 1), file, RandomBytes(toAnEdge, 2), file, RandomBytes(700, 3), file,
                               RandomBytes(5000, 4)});
    // One line for each report and each hand-back, in order, so windowed and whole runs must match
    // in offsets, lengths, types, numbering and levels.
    auto summary = [](const ExtractorRun& run) {
        std::vector<std::string> lines;
        for (const Report& r : run.progress.reports)
            lines.push_back("find " + std::to_string(r.from) + " " + std::to_string(r.length) + " " + r.type + " " +
                            std::to_string(r.foundNo));
        for (const HandedBack& h : run.progress.handedBack)
            lines.push_back("back " + std::to_string(h.bytes.size()) + " " + std::to_string(h.recursionLevel));
        return lines;
    };
    const auto whole = POIFS(mail);
    ASSERT_EQ(whole->returned, 3);
    // A window equal to the edge spacing above, an odd one just over 64 KiB, and one a single
    // sector long.
    for (const uint64_t window : {uint64_t{4099}, uint64_t{65536 + 13}, uint64_t{512}}) {
        const auto windowed = POIFS(mail, 0, window);
        EXPECT_EQ(windowed->returned, whole->returned) << window;
        EXPECT_EQ(summary(*windowed), summary(*whole)) << window;
    }
}

TEST(POIFS, ForgedHeadersSpendABudgetOfTheBuffer) {
    // Headers that pass every check of their own, each with an allocation
    // table over much of the rest of the buffer that rebuilds nothing: read
    // one by one they cost the square of the buffer. A real compound file
    // before them is rebuilt whole; the error log says where the search gave up.
    const Bytes png = NoisyPNG(120, 90, 7);
    CompoundFileBuilder b;
    b.stream(u"Data", Concat({Sequence(3000, 1), png}));
    const Bytes real = b.build();
    // A header of `spacing` bytes: the signature, 512-byte sectors (shift 9), `fatSectors`
    // claimed, and every header FAT-list slot that fits pointing far outside. The rest is 0xFF.
    auto forged = [](size_t spacing, uint32_t fatSectors) {
        Bytes h(spacing, 0xFF);
        const Bytes signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::copy(signature.begin(), signature.end(), h.begin());
        h[30] = 9, h[31] = 0;
        Put32(h, 32, 6);
        Put32(h, 44, fatSectors);
        // Slots run from byte 76 to the end of the header or of `spacing`. At 80 only the slot at
        // 76 fits, while at 640 all (512 − 76) / 4 = 109 slots are written.
        for (size_t at = 76; at + 4 <= std::min<size_t>(spacing, 512); at += 4) Put32(h, at, 0x7FFFFFF0);
        return h;
    };
    struct Case {
        const char* what;
        Bytes header;
    };
    const Case cases[] = {
        {"every 80 bytes, nine FAT sectors outside the data", forged(80, 9)},
        {"every 640 bytes, 109 FAT sectors outside the data", forged(640, 109)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The real file comes first; forged headers then repeat up to 16 << 20 = 16,777,216 bytes.
        Bytes data = Concat({RandomBytes(1001, 1), real});
        while (data.size() < (16u << 20)) Append(data, c.header);
        const auto run = POIFS(data);
        // The forged headers must not stop the real file's picture from being rebuilt.
        EXPECT_EQ(PicturesIn(run->progress.handedBack).png, std::set<Bytes>{png});
        size_t rebuilt = 0;
        for (const HandedBack& h : run->progress.handedBack) rebuilt += h.bytes.size();
        // Whatever the forged headers rebuild stays within twice the real file.
        EXPECT_LE(rebuilt, 2 * real.size());
        // A single error reports the forged headers that were skipped.
        ASSERT_EQ(run->progress.errors.size(), 1u);
        EXPECT_NE(run->progress.errors[0].find("were not rebuilt"), std::string::npos) << run->progress.errors[0];
    }
}

TEST(POIFS, DrawingGroupHeadersAreStrippedAndTheOriginalIsScannedToo) {
    const Bytes png = NoisyPNG(200, 160, 6);
    // A PNG whose own bytes hold a record-header pattern: stripping would cut it.
    Bytes chunk = {0xEB, 0, 4, 0, 1, 2, 3, 4, 0x3C, 0, 4, 0, 5, 6, 7, 8, 9, 9, 9, 9};
    // 33 bytes are the PNG signature and its first chunk; the new chunk goes right after them.
    Bytes withPattern = Head(png, 33);
    // The inserted chunk is the 20 pattern bytes typed "teSt", with its own length and a CRC over
    // type and data, so the PNG stays valid (checked below).
    Append(withPattern, BE32(uint32_t(chunk.size())));
    Bytes typed = Concat({Str("teSt"), chunk});
    Append(withPattern, typed);
    Append(withPattern, BE32(uint32_t(crc32(0, typed.data(), uInt(typed.size())))));
    Append(withPattern, Tail(png, 33));
    ASSERT_TRUE(PNGIntact(withPattern));

    CompoundFileBuilder b;
    // The picture is split into 2000-byte pieces, each behind a record header, between unrelated
    // bytes.
    b.stream(u"Workbook", Concat({Sequence(600, 1), DrawingGroupRecords(png, 2000), Sequence(500, 2)}));
    b.stream(u"Other", Concat({Sequence(5000, 3), withPattern}));
    const Bytes file = b.build();
    const auto run = POIFS(file);
    // The stripped copy is expected to lose the inserted chunk's headers, so only the unstripped
    // copy holds that PNG whole.
    ASSERT_EQ(run->progress.handedBack.size(), 2u) << "the rebuilt bytes and their stripped copy";
    const Pictures found = PicturesIn(run->progress.handedBack);
    EXPECT_TRUE(found.png.count(png)) << "joined from its records";
    EXPECT_TRUE(found.png.count(withPattern)) << "whole in the unstripped copy";
    for (const Bytes& p : found.png) EXPECT_TRUE(PNGIntact(p));
}

TEST(POIFS, StrippingRecordHeaders) {
    struct Case {
        const char* what;
        Bytes in, out;
        size_t removed;
    };
    const Bytes payload = Sequence(30, 1);
    // Thirty payload bytes in pieces of 10 make three records; their three 4-byte headers go, so
    // 45 input bytes become 33.
    const Case cases[] = {
        {"a group of three records", Concat({Bytes{9, 9}, DrawingGroupRecords(payload, 10), Bytes{7}}),
         Concat({Bytes{9, 9}, payload, Bytes{7}}), 3},
        {"a record without continuation", Concat({Bytes{0xEB, 0, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}),
         Concat({Bytes{0xEB, 0, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}), 0},
        {"a length past the end", Bytes{0x3C, 0, 0xFF, 0xFF, 0x3C, 0, 1, 2}, Bytes{0x3C, 0, 0xFF, 0xFF, 0x3C, 0, 1, 2}, 0},
        {"too short", Bytes{0xEB, 0, 0}, Bytes{0xEB, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // Starts at 99 so the test sees that the count is written even when nothing is removed.
        size_t removed = 99;
        EXPECT_EQ(CreateDataStripContinuationMarkers(ByteView(c.in.data(), c.in.size()), removed), c.out) << c.what;
        EXPECT_EQ(removed, c.removed) << c.what;
    }
}

TEST(OfficeReader, EveryStreamIsHandedBackAtLevelZero) {
    const Bytes png = NoisyPNG(90, 90, 1);
    CompoundFileBuilder b;
    // Tiny, at 300 bytes, is stored in the mini stream; the other two are large enough for regular
    // sectors.
    b.stream(u"PowerPoint Document", Sequence(6000, 1));
    b.stream(u"Pictures", Concat({Sequence(17, 1), png}));
    b.stream(u"Tiny", Sequence(300, 2));
    const Bytes file = b.build();
    const auto run = Office(file, "/in/show.ppt");
    EXPECT_EQ(run->returned, 0);
    const auto& progress = run->progress;
    // The mini stream is handed back as well, making four, and the Office reader saves nothing
    // itself.
    ASSERT_EQ(progress.handedBack.size(), 4u) << "three streams and the mini stream";
    for (const HandedBack& h : progress.handedBack) EXPECT_EQ(h.recursionLevel, 0);
    EXPECT_EQ(PicturesIn(progress.handedBack).png, std::set<Bytes>{png});
    // Bytes that are no compound file give no hand-backs.
    const auto none = Office(Sequence(5000, 1), "/in/x.ppt");
    EXPECT_EQ(none->returned, 0);
    EXPECT_TRUE(none->progress.handedBack.empty());
}

// The pictures of real files, found whole: each PNG's every CRC holds, each
// JPEG decodes without a warning.
TEST(OLECorpus, PicturesOfRealOfficeFilesAndMail) {
    const std::string corpus = SILTRA_CORPUS;
    // The corpus tests are skipped where the sample files are absent.
    if (!fs::exists(corpus + "/PngPicture.doc")) GTEST_SKIP() << "no corpus at " << corpus;
    struct Case {
        const char* file;
        size_t jpg, png;
        bool office;  // through the Office reader too
    };
    const Case cases[] = {
        {"PngPicture.doc", 0, 1, false},     {"two_images.doc", 1, 1, false},
        {"SimpleWithImages.xls", 2, 1, false}, {"pictures.ppt", 1, 1, true},
        {"ppt_with_png.ppt", 0, 1, true},    {"attachment_msg_inlineImg.msg", 1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = ReadFile(corpus + "/" + c.file);
        const std::string path = "/in/" + std::string(c.file);
        // Each file is run through the "flate" row, as at the top of a scan, and the distinct
        // pictures in its hand-backs are counted.
        const auto run = RunFlateRow(file, path);
        const Pictures found = PicturesIn(run->progress.handedBack);
        EXPECT_EQ(found.jpg.size(), c.jpg);
        EXPECT_EQ(found.png.size(), c.png);
        for (const Bytes& p : found.png) EXPECT_TRUE(PNGIntact(p)) << p.size();
        for (const Bytes& j : found.jpg) EXPECT_TRUE(JPEGIntact(j)) << j.size();
        if (!c.office) continue;
        // For the presentations, the Office reader's streams must give exactly the same pictures
        // as the row.
        const Pictures viaStreams = PicturesIn(Office(file, path)->progress.handedBack);
        EXPECT_EQ(viaStreams.png, found.png);
        EXPECT_EQ(viaStreams.jpg, found.jpg);
    }
}

// The real program on an Office file: the picture its chains scatter is
// written whole, and the presentation reader's streams give the same.
TEST(OLEEndToEnd, PicturesOfAWordFileAndAPresentation) {
    const std::string corpus = SILTRA_CORPUS;
    if (!fs::exists(corpus + "/PngPicture.doc")) GTEST_SKIP() << "no corpus at " << corpus;
    TempDir dir;
    // Points the program's state directory into the temporary folder so the run leaves nothing
    // outside it.
    setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);
    fs::copy_file(corpus + "/PngPicture.doc", dir.path() / "PngPicture.doc");
    fs::copy_file(corpus + "/pictures.ppt", dir.path() / "pictures.ppt");
    const std::string save = dir.str() + "/out";
    // The real binary searches both copies for JPEG, PNG and flate, and saves into `save`.
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "jpg,png,flate", "-saveFolder", save,
                                       dir.str() + "/PngPicture.doc", dir.str() + "/pictures.ppt"});
    ASSERT_EQ(r.status, 0) << r.errors;
    std::set<Bytes> png, jpg;
    // Collects every saved .png and .jpg under the output folder, at any depth.
    for (const auto& e : fs::recursive_directory_iterator(save)) {
        if (e.path().extension() == ".png") png.insert(ReadFile(e.path()));
        if (e.path().extension() == ".jpg") jpg.insert(ReadFile(e.path()));
    }
    Pictures expected;
    for (const char* name : {"PngPicture.doc", "pictures.ppt"}) {
        // The expected pictures are those the in-process row finds in each file.
        const Pictures p = PicturesIn(RunFlateRow(ReadFile(corpus + "/" + name), name)->progress.handedBack);
        expected.png.insert(p.png.begin(), p.png.end());
        expected.jpg.insert(p.jpg.begin(), p.jpg.end());
    }
    // The two inputs hold two distinct PNGs between them.
    ASSERT_EQ(expected.png.size(), 2u);
    for (const Bytes& p : expected.png) EXPECT_TRUE(png.count(p)) << "a PNG of " << p.size() << " bytes";
    for (const Bytes& j : expected.jpg) EXPECT_TRUE(jpg.count(j)) << "a JPEG of " << j.size() << " bytes";
    // Every PNG written, not only the expected ones, must be intact.
    for (const Bytes& p : png) EXPECT_TRUE(PNGIntact(p));
}

// ---- Works-suite documents ----

namespace {

// A works-suite "CONTENTS" stream with UTF-16 text at 512.
Bytes WorksContents(const std::u16string& text) {
    // The text starts at byte 512 as UTF-16LE, with two zero bytes after it, and the stream is
    // padded to at least 5000 bytes.
    Bytes b(512, 0);
    for (char16_t u : text) Append(b, LE16(uint16_t(u)));
    Append(b, {0, 0});
    b.resize(std::max<size_t>(b.size(), 5000), 0);
    return b;
}

// An older document: single-byte text at `at` after two zero words.
Bytes OldWorksDocument(const Bytes& text, size_t at) {
    // Filler up to `at`, whose last eight bytes are zeroed, so `at` must be at least 8. The text
    // starts at `at`, followed by 300 zero bytes.
    Bytes b(at, 0x11);
    Put32(b, at - 8, 0);
    Put32(b, at - 4, 0);
    Append(b, text);
    Append(b, Bytes(300, 0));
    return b;
}

}  // namespace

TEST(WPS, TextAndItsEncoding) {
    const std::u16string english = u"Dear Sir, the works suite wrote this letter in nineteen ninety-eight.";
    const Bytes utf16 = WorksContents(english);
    Bytes mac = Str("Caf\x8E au lait, cr\x8Fme br\x9El\x8E" "e and other things worth writing down.");
    struct Case {
        const char* what;
        Bytes data;
        bool found;
        WPSEncoding encoding;
        size_t removed;
        Bytes text;
    };
    std::u16string mixed = english;
    // Ten wide characters added after the English text; they are expected to stay in the text and
    // to be counted as 10 removed.
    for (int i = 0; i < 10; ++i) mixed += u'\u4E2D';
    const Bytes wide = WorksContents(mixed);
    const Case cases[] = {
        {"UTF-16 at 512", utf16, true, WPSEncoding::UTF16LE, 0, Bytes(utf16.begin() + 512, utf16.begin() + 512 + long(2 * english.size()))},
        {"UTF-16 with wide characters", wide, true, WPSEncoding::UTF16LE, 10,
         Bytes(wide.begin() + 512, wide.begin() + 512 + long(2 * mixed.size()))},
        {"too few single-byte characters", WorksContents(u"short"), false, WPSEncoding::MacRoman, 0, {}},
        {"Mac OS Roman at 256", OldWorksDocument(mac, 256), true, WPSEncoding::MacRoman, 0, mac},
        {"Mac OS Roman at 320", OldWorksDocument(mac, 320), true, WPSEncoding::MacRoman, 0, mac},
        {"no text", RandomBytes(2000, 3), false, WPSEncoding::MacRoman, 0, {}},
        {"empty", {}, false, WPSEncoding::MacRoman, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs are given values first, so a miss that leaves them unset is caught by the
        // checks below.
        size_t removed = 99;
        WPSEncoding encoding = WPSEncoding::MacRoman;
        const auto text = WPSLegalize(ByteView(c.data.data(), c.data.size()), removed, encoding);
        EXPECT_EQ(!text.empty(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(encoding, c.encoding);
        EXPECT_EQ(removed, c.removed);
    }
    // The first 24 bytes contain three of the accented bytes and stop one byte short of the
    // fourth.
    EXPECT_EQ(UTF8FromMacRoman(ByteView(mac.data(), 24)), "Caf\u00e9 au lait, cr\u00e8me br\u00fbl");
}

TEST(WPS, SavedAsTextAndAsADocument) {
    const std::u16string english = u"Dear Sir, the works suite wrote this letter.\rIt has two paragraphs of text.";
    CompoundFileBuilder b;
    b.stream(u"CONTENTS", WorksContents(english));
    b.stream(u"SPELLING", Sequence(900, 1));
    const Bytes file = b.build();
    std::string utf8;
    // The text is ASCII, so each UTF-16 unit narrows to a char, with the carriage return that
    // splits paragraphs becoming a newline.
    for (char16_t u : english) utf8.push_back(u == u'\r' ? '\n' : char(u));

    struct Case {
        const char* what;
        Bytes data;
        std::string originally;
        int returned;
        std::string textName;
    };
    std::u16string mixed = english;
    for (int i = 0; i < 30; ++i) mixed += u'\u4E2D';
    CompoundFileBuilder m;
    m.stream(u"CONTENTS", WorksContents(mixed));
    const Case cases[] = {
        {"a compound document", file, "/in/letter.wps", 3, "letter"},
        {"a third of its characters wide", m.build(), "/in/letter.wps", 3, "letter (72%)"},
        {"an older document", OldWorksDocument(Str(std::string(utf8.begin(), utf8.end())), 256), "/in/old.wps", 3, "old"},
        {"no text", RandomBytes(3000, 1), "/in/noise.wps", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Extract(quarneWPS, c.data, c.originally);
        const RecordingProgress& progress = run->progress;
        EXPECT_EQ(run->returned, c.returned);
        if (c.returned == 0) {
            EXPECT_TRUE(progress.reports.empty());
            continue;
        }
        // Two reports: the text and a Word copy of it.
        ASSERT_EQ(progress.reports.size(), 2u);
        EXPECT_EQ(progress.reports[0].type, "txt");
        EXPECT_EQ(progress.reports[0].original, c.textName);
        EXPECT_EQ(progress.reports[1].type, "docx");
        // The Word copy is named after the input without its extension.
        EXPECT_EQ(progress.reports[1].original, DeletingPathExtension(c.originally));
        EXPECT_TRUE(progress.errors.empty());
    }
    const auto run = Extract(quarneWPS, file, "/in/letter.wps");
    const RecordingProgress& progress = run->progress;
    ASSERT_EQ(progress.reports.size(), 2u);
    const Bytes text = progress.reports[0].bytes;
    // The saved text is UTF-16LE, matching the English source unit for unit.
    EXPECT_EQ(UTF8FromUTF16(ByteView(text.data(), text.size()), ByteOrder::LittleEndian),
              std::string(english.begin(), english.end()));
    const auto docx = MakeDocx(utf8);
    ASSERT_TRUE(docx);
    // The Word copy must match one built from the newline form of the text.
    EXPECT_EQ(progress.reports[1].bytes, Bytes(docx->begin(), docx->end())) << "the text, one paragraph a line";
}

// The scanner's whole-file steps, in process: a works-suite input with text
// searched gets its text and a Word copy; a slide show goes to the Office
// reader whatever is searched, and its streams are scanned.
TEST(OLEController, WorksSuiteAndSlideShowInputs) {
    TempDir dir;
    TestJob job(dir);
    QuarneController& controller = job.controller;
    fs::create_directories(dir.path() / "in");

    CompoundFileBuilder letter;
    letter.stream(u"CONTENTS", WorksContents(u"A letter that the works suite wrote, with enough words to count."));
    WriteFile(dir.path() / "in/letter.wps", letter.build());
    // Only "ascii" is searched, but the works-suite input still gets its text and its Word copy.
    controller.settings.singleRunTypeList = std::vector<std::string>{"ascii"};
    controller.quarne({dir.str() + "/in/letter.wps"});
    const std::string letterFolder = controller.lastQuarneOutputDirectory();
    std::set<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(letterFolder))
        if (e.is_regular_file()) written.insert(fs::relative(e.path(), letterFolder).string());
    // Outputs go into folders named by type under the run's output directory.
    EXPECT_TRUE(written.count("txt/letter.txt")) << letterFolder;
    EXPECT_TRUE(written.count("docx/letter.docx")) << letterFolder;

    const Bytes png = NoisyPNG(80, 60, 9);
    CompoundFileBuilder show;
    show.stream(u"PowerPoint Document", Sequence(5000, 1));
    show.stream(u"Pictures", Concat({Sequence(25, 2), png}));
    WriteFile(dir.path() / "in/show.pps", show.build());
    // Only PNG is searched for the slide show; its picture, behind 25 other bytes in the Pictures
    // stream, must be written exactly once and whole.
    controller.settings.singleRunTypeList = std::vector<std::string>{"png"};
    controller.quarne({dir.str() + "/in/show.pps"});
    std::vector<Bytes> pngs;
    for (const auto& e : fs::recursive_directory_iterator(controller.lastQuarneOutputDirectory()))
        if (e.path().extension() == ".png") pngs.push_back(ReadFile(e.path()));
    EXPECT_EQ(pngs, std::vector<Bytes>{png});
}
