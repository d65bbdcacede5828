// Property lists, device backup records and text clippings: the pre-pass
// that measures a list before libplist builds it, the readers over a
// recording progress, and the siltra program on lists plain and hostile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>

#include "app/shell_commands.h"
#include "engine/file_ops.h"
#include "engine/paths.h"
#include "engine/plist.h"
#include "extractors/stores/stores.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// ---- lists made by libplist ----

// A tree of libplist's, freed with the fixture.
struct Tree {
    // Owns the root: freeing it frees every node attached beneath it, so nodes passed into Dict or
    // Array must not be freed on their own.
    plist_t root;
    explicit Tree(plist_t r) : root(r) {}
    ~Tree() { plist_free(root); }
    // Copying is deleted because two copies would each call plist_free on the same root.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// plist_to_bin allocates its own buffer, so the bytes are copied out and the buffer is released
// with the matching free call. n starts at zero, so an untouched output gives an empty result.
Bytes BinaryOf(plist_t node) {
    char* bin = nullptr;
    uint32_t n = 0;
    plist_to_bin(node, &bin, &n);
    Bytes out(bin, bin + n);
    plist_to_bin_free(bin);
    return out;
}

// Same pattern as BinaryOf, for libplist's XML text.
Bytes XMLOf(plist_t node) {
    char* xml = nullptr;
    uint32_t n = 0;
    plist_to_xml(node, &xml, &n);
    Bytes out(xml, xml + n);
    plist_to_xml_free(xml);
    return out;
}

// The new data node holds a copy of the bytes and belongs to whatever container it is added to.
plist_t Data(const Bytes& b) { return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()); }

// Items are set in list order, and each value passes to the dictionary, so the whole result is
// freed through its root.
plist_t Dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
    plist_t d = plist_new_dict();
    for (const auto& [k, v] : items) plist_dict_set_item(d, k, v);
    return d;
}

// Each item passes to the array in order; an empty list gives an empty array node.
plist_t Array(std::initializer_list<plist_t> items) {
    plist_t a = plist_new_array();
    for (plist_t v : items) plist_array_append_item(a, v);
    return a;
}

// ---- binary lists byte by byte ----

Bytes BE(uint64_t v, unsigned size) {
    // Most significant byte first, keeping only the low `size` bytes: BE(0x0102, 4) gives 00 00 01
    // 02.
    Bytes out(size);
    for (unsigned i = 0; i < size; ++i) out[size - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// A container's marker (kind in the high nibble) with its count: in the low
// nibble, or after it as an integer object.
Bytes Marker(uint8_t kind, uint64_t count) {
    // Counts 0 to 14 fit the nibble. From 15 on, the nibble is F and an integer object follows,
    // 0x13 marking an 8-byte one. For example, kind A with count 20 gives AF 13 then seven zero
    // bytes and 14.
    if (count < 15) return {static_cast<uint8_t>(kind << 4 | count)};
    return Concat({{static_cast<uint8_t>(kind << 4 | 0x0F), 0x13}, BE(count, 8)});
}

// Each reference is an index into the offset table, written in refSize bytes.
Bytes ArrayObject(const std::vector<uint64_t>& refs, unsigned refSize) {
    Bytes out = Marker(0xA, refs.size());
    for (uint64_t r : refs) Append(out, BE(r, refSize));
    return out;
}

// Kind 4 is data: the marker with its length, then the bytes themselves.
Bytes DataObject(const Bytes& bytes) { return Concat({Marker(0x4, bytes.size()), bytes}); }

// "bplist00", the objects, their offset table (8-byte offsets) and the
// trailer naming object 0 the top one.
Bytes BinaryList(const std::vector<Bytes>& objects, unsigned refSize) {
    // Each offset is taken before its object is appended, so it counts the 8-byte magic: the first
    // object sits at 8.
    Bytes out = Str("bplist00");
    std::vector<uint64_t> offsets;
    for (const Bytes& o : objects) {
        offsets.push_back(out.size());
        Append(out, o);
    }
    // The offset table starts directly after the last object.
    const uint64_t table = out.size();
    for (uint64_t o : offsets) Append(out, BE(o, 8));
    // A 32-byte trailer: 6 unused bytes, offset size 8, the reference size, the object count, top
    // object 0 and the table's offset.
    Append(out, Concat({Bytes(6, 0), {8, static_cast<uint8_t>(refSize)}, BE(objects.size(), 8), BE(0, 8), BE(table, 8)}));
    return out;
}

// `levels` arrays each holding the next; the last holds `leaf` as data.
Bytes NestedBinaryArrays(size_t levels, const Bytes& leaf) {
    // Object i refers only to i + 1. With 4-byte references, a million levels still index
    // correctly.
    std::vector<Bytes> objects;
    objects.reserve(levels + 1);
    for (size_t i = 0; i < levels; ++i) objects.push_back(ArrayObject({i + 1}, 4));
    objects.push_back(DataObject(leaf));
    return BinaryList(objects, 4);
}

// `levels` arrays each holding the next one twice: 2^levels references to the leaf.
Bytes SharedBinaryArrays(size_t levels, const Bytes& leaf) {
    // With 1-byte references, object indices above 255 would be cut, so levels must stay below
    // 256. Twelve levels give 2^12 = 4096 references to the leaf.
    std::vector<Bytes> objects;
    for (size_t i = 0; i < levels; ++i) objects.push_back(ArrayObject({i + 1, i + 1}, 1));
    objects.push_back(DataObject(leaf));
    return BinaryList(objects, 1);
}

// A data object whose count claims 2^62 bytes; `beside` lies in an object
// nothing refers to.
Bytes ClaimingBinaryList(const Bytes& beside = {}) {
    // Object 0, the top, is a data object whose 8-byte count says 2^62 while only eleven bytes
    // follow. Object 1 is never referenced.
    return BinaryList({Concat({{0x4F, 0x13}, BE(uint64_t{1} << 62, 8), Str("a few bytes")}), DataObject(beside)}, 1);
}

// ---- XML lists as text ----

const std::string kXMLHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

// Wraps the body between the XML declaration, DOCTYPE and plist tags and the closing tag.
Bytes XMLList(const std::string& body) { return Str(kXMLHead + body + "</plist>\n"); }

// Each level adds "<array>" and "</array>", 7 + 8 = 15 characters, which is the reservation.
Bytes NestedXMLArrays(size_t levels) {
    std::string body;
    body.reserve(levels * 15);
    for (size_t i = 0; i < levels; ++i) body += "<array>";
    for (size_t i = 0; i < levels; ++i) body += "</array>";
    return XMLList(body);
}

// A dictionary of `count` keys. Colliding keys are built of blocks "B!" and
// "AB", which add the same to libplist's key hash: all 2^n such keys share
// one chain of its table.
Bytes XMLDictionary(size_t count, bool colliding) {
    // Colliding keys are 16 two-character blocks, one per bit of i, so they are distinct for i
    // below 65,536. A count of 65,536 uses every combination.
    std::string body = "<dict>\n";
    for (size_t i = 0; i < count; ++i) {
        std::string key;
        if (colliding)
            for (int bit = 0; bit < 16; ++bit) key += (i >> bit) & 1 ? "AB" : "B!";
        else
            key = "track-" + std::to_string(i);
        // Values are the index as an integer, so a dictionary of count keys holds 2 × count
        // elements below it.
        body += "<key>" + key + "</key><integer>" + std::to_string(i) + "</integer>\n";
    }
    return XMLList(body + "</dict>\n");
}

// ---- the siltra program's results ----

bool Contains(const Bytes& text, std::string_view part) {
    // Substring search over raw bytes, used to look inside saved HTML files.
    return std::search(text.begin(), text.end(), part.begin(), part.end()) != text.end();
}

}  // namespace

// ---------------------------------------------------------------- pre-pass

TEST(PlistPrePass, MeasuresTheTreeLibplistBuilds) {
    const Bytes jpeg = MakeJPEG(16, 16, false, 1);
    // Nests arrays and dictionaries inside one another and mixes strings, numbers, booleans, data,
    // a date, an empty array and a UID, so counting is checked across node kinds.
    const Tree nested(Dict({{"name", plist_new_string("caf\xC3\xA9 \xE2\x9C\x93")},
                            {"list", Array({plist_new_uint(7), plist_new_bool(1), plist_new_real(2.5),
                                            Array({Data(jpeg), Dict({{"deep", plist_new_date(1, 0)}})})})},
                            {"empty", Array({})},
                            {"uid", plist_new_uid(3)}}));
    const Tree scalar(plist_new_string("alone"));
    struct Case {
        const char* name;
        Bytes bytes;
        // Inexact cases expect the pre-pass to count strictly more nodes than the built tree
        // holds.
        bool exact = true;  // false: the nodes counted bound the tree's
    };
    const Case cases[] = {
        {"binary dictionary of arrays", BinaryOf(nested.root)},
        {"XML dictionary of arrays", XMLOf(nested.root)},
        {"binary scalar root", BinaryOf(scalar.root)},
        {"XML scalar root", XMLOf(scalar.root)},
        // One object referenced twice is built twice.
        {"binary shared object", BinaryList({ArrayObject({1, 1}, 1), DataObject(jpeg)}, 1)},
        {"binary nesting 300 deep", NestedBinaryArrays(300, jpeg)},
        {"XML nesting 300 deep", NestedXMLArrays(300)},
        {"XML dictionary of 20000 keys", XMLDictionary(20'000, false)},
        // Text libplist skips: quoted "?>" in a declaration, a DOCTYPE with
        // its own subset, comments and character data inside and between
        // elements, an entity in a key.
        {"XML with skipped text",
         Str("<?xml version=\"1.0\" note=\"?>\"?>\n<!DOCTYPE plist [ <!ENTITY a \"]>\"> ]>\n"
             "<!-- <array><array> --><plist version=\"1.0\"><dict>"
             "<key>a<!-- </dict> -->b</key><string><![CDATA[<array>]]></string>"
             "<key>a&amp;b</key><array/><key>c</key><data>AAEC</data>"
             "</dict></plist>")},
        // A repeated key replaces its value: the one replaced stays counted.
        {"XML repeated keys", XMLList("<dict><key>k</key><true/><key>j</key><true/><key>k</key><array/></dict>"),
         false},
        // An empty root still takes the elements after it.
        {"XML empty root with items", XMLList("<dict/><key>k</key><integer>1</integer>")},
    };
    // Each list is parsed, and the shape the pre-pass recorded is compared with a count over the
    // tree libplist actually built. Depth must always match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlistRejection why;
        // On failure, why carries the reason, which the assertion prints.
        const auto list = PropertyList::parse(ByteView(c.bytes.data(), c.bytes.size()), &why);
        ASSERT_TRUE(list) << why.reason;
        const PlistTreeSize tree = MeasurePlistTree(list->root());
        if (c.exact) EXPECT_EQ(list->shape().nodes, tree.nodes);
        else EXPECT_GT(list->shape().nodes, tree.nodes);
        EXPECT_EQ(list->shape().depth, tree.depth);
    }
}

// Every case must fail the pre-pass. pastLimits separates lists that are too big or too deep from
// malformed ones.
TEST(PlistPrePass, TurnsAwayWhatLibplistMustNotSee) {
    const Bytes jpeg = MakeJPEG(16, 16, false, 2);
    struct Case {
        const char* name;
        Bytes bytes;
        bool pastLimits;
        const char* reason;
    };
    // The 300-deep lists pass in the test above and 513 levels fail here, so the depth bound lies
    // between them. The keyless case is a one-entry dictionary whose key and value both refer to
    // object 1.
    const Case cases[] = {
        {"an array holding itself", BinaryList({ArrayObject({0}, 1)}, 1), false, "loop"},
        {"64 levels of shared references", SharedBinaryArrays(64, Str("x")), true, "nodes"},
        {"a mebibyte shared 4096 times", SharedBinaryArrays(12, Bytes(1u << 20, 'x')), true, "repeat"},
        {"a million nested binary arrays", NestedBinaryArrays(1'000'000, jpeg), true, "deeper"},
        {"a million nested XML arrays", NestedXMLArrays(1'000'000), true, "deeper"},
        {"513 nested binary arrays", NestedBinaryArrays(513, jpeg), true, "deeper"},
        {"data claiming 2^62 bytes", ClaimingBinaryList(), false, "claiming"},
        {"a key that is no string",
         BinaryList({Concat({Marker(0xD, 1), {1, 1}}), {0x09}}, 1), false, "key"},
        {"65536 keys in one chain of the key table", XMLDictionary(65'536, true), true, "keys"},
        {"a dictionary value without its key", XMLList("<dict><true/></dict>"), false, "key"},
        {"an element left open", Str(kXMLHead + "<array><string>x</string>"), false, "open"},
        {"no list at all", Str("just some text that is long enough"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlistRejection why;
        EXPECT_FALSE(MeasurePlist(ByteView(c.bytes.data(), c.bytes.size()), &why));
        EXPECT_EQ(why.pastLimits, c.pastLimits) << why.reason;
        // An empty expected reason always matches, since find of an empty string returns 0: that
        // case only checks pastLimits.
        EXPECT_NE(why.reason.find(c.reason), std::string::npos) << why.reason;
    }
}

// The size check must come before any parsing, because the file's first bytes are a valid list.
TEST(PlistPrePass, ListsOf4GiBAndMoreAreNotParsed) {
    // libplist takes a 32-bit length: a sparse file of 4 GiB, its first
    // bytes a valid list, is turned away unread.
    TempDir dir;
    const std::string path = dir.str() + "/big.plist";
    WriteFile(path, XMLList("<true/>"));
    // Extending the file to 2^32 bytes adds a sparse hole after the short XML text.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(uint64_t{1} << 32)), 0);
    const MapResult mapped = MapFile(path);
    ASSERT_TRUE(mapped.buffer) << mapped.error;
    PlistRejection why;
    // The whole 4 GiB mapping is handed over, so rejection must come from its length alone.
    EXPECT_FALSE(MeasurePlist(mapped.buffer->view(), &why));
    EXPECT_TRUE(why.pastLimits);
    EXPECT_NE(why.reason.find("4 GiB"), std::string::npos) << why.reason;
}

// ---------------------------------------------------------------- readers

TEST(PropertyListReader, HandsEachDataValueOnOneLevelDownAndSavesTheListAsXML) {
    const Bytes jpeg = MakeJPEG(40, 30, false, 3), png = PatternPNG(20, 20, 4), other = MakeJPEG(24, 24, true, 5);
    // The JPEG sits under "a", then two arrays, then a dictionary, so the reader must walk through
    // nested containers.
    const Tree deep(Dict({{"a", Array({Array({Dict({{"picture", Data(jpeg)}})})})}, {"title", plist_new_string("x")}}));
    // A backup record: the data value comes with the path and domain it had on the device.
    const Tree record(Dict({{"Data", Data(other)}, {"Path", plist_new_string("Media/DCIM/100APPLE/IMG_0001.JPG")},
                            {"Domain", plist_new_string("CameraRollDomain")}}));
    const Tree pathless(Dict({{"Data", Data(other)}}));
    const Tree withPNG(Dict({{"png", Data(png)}}));
    struct Case {
        const char* name;
        std::string path;
        Bytes bytes;
        int level;
        std::vector<Bytes> handedBack;
        // Backup records hand data back under the last component of their Path, and other lists
        // under their own path.
        std::string handedAs;  // the name the values are scanned under
        Bytes xml;             // the text saved; empty: none
    };
    // A shared picture is handed back once, yet the saved XML holds it twice, as libplist expands
    // both references. A backup record saves no XML, and one without Path is treated as a plain
    // list.
    const Case cases[] = {
        {"binary list, a picture three levels down", "/in/list.plist", BinaryOf(deep.root), 0, {jpeg}, "/in/list.plist",
         XMLOf(deep.root)},
        {"XML list below the top level", "/in/list.plist", XMLOf(withPNG.root), 2, {png}, "/in/list.plist",
         XMLOf(withPNG.root)},
        // Each object once, however often referenced.
        {"binary list sharing its picture", "/in/shared.plist", BinaryList({ArrayObject({1, 1}, 1), DataObject(jpeg)}, 1),
         0, {jpeg}, "/in/shared.plist", XMLOf(Tree(Array({Data(jpeg), Data(jpeg)})).root)},
        {"backup record", "/in/0a1b.mdbackup", BinaryOf(record.root), 0, {other}, "IMG_0001.JPG", {}},
        {"backup-named list without a path", "/in/0a1b.mdbackup", BinaryOf(pathless.root), 1, {other},
         "/in/0a1b.mdbackup", XMLOf(pathless.root)},
    };
    // Each handed-back value must be one recursion level deeper than the call. The XML report has
    // type txt, foundNo 0, and the original path without its extension.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProgress progress;
        ExtractorCall call(progress, CallSetup{.data = MakeBuffer(c.bytes), .from = c.path, .originally = c.path,
                                               .recursionLevel = c.level});
        // The return value counts the reports: 1 when XML was saved, 0 otherwise.
        const int found = quarnePlist(call);
        ASSERT_EQ(progress.handedBack.size(), c.handedBack.size());
        for (size_t i = 0; i < c.handedBack.size(); ++i) {
            EXPECT_EQ(progress.handedBack[i].bytes, c.handedBack[i]);
            EXPECT_EQ(progress.handedBack[i].from, c.handedAs);
            EXPECT_EQ(progress.handedBack[i].recursionLevel, c.level + 1);
        }
        EXPECT_EQ(found, c.xml.empty() ? 0 : 1);
        ASSERT_EQ(progress.reports.size(), c.xml.empty() ? 0u : 1u);
        if (!c.xml.empty()) {
            const Report& r = progress.reports[0];
            EXPECT_EQ(r.type, "txt");
            EXPECT_EQ(r.bytes, c.xml);
            EXPECT_EQ(r.original, DeletingPathExtension(c.path));
            EXPECT_EQ(r.foundNo, 0);
        }
    }
}

// Logged cases are the ones the pre-pass marks past its limits. The loop and the false claim are
// turned away without an entry in the log.
TEST(PropertyListReader, HostileListsAreNamedInTheErrorLogAndNotRead) {
    const Bytes jpeg = MakeJPEG(16, 16, false, 6);
    struct Case {
        const char* name;
        Bytes bytes;
        bool logged;
    };
    const Case cases[] = {
        {"an array holding itself", BinaryList({ArrayObject({0}, 1)}, 1), false},
        {"64 levels of shared references", SharedBinaryArrays(64, jpeg), true},
        {"a million nested binary arrays", NestedBinaryArrays(1'000'000, jpeg), true},
        {"a million nested XML arrays", NestedXMLArrays(1'000'000), true},
        {"data claiming 2^62 bytes", ClaimingBinaryList(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = Extract(quarnePlist, c.bytes, "/in/hostile.plist");
        // No report, handed-back value or return count may come from a rejected list.
        EXPECT_EQ(run->returned, 0);
        EXPECT_TRUE(run->progress.reports.empty());
        EXPECT_TRUE(run->progress.handedBack.empty());
        ASSERT_EQ(run->progress.errors.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_NE(run->progress.errors[0].find("/in/hostile.plist"), std::string::npos);
        }
    }
}

// Each typed form in UTI-Data becomes one report, with the clipping's path minus extension as its
// original.
TEST(TextClipping, SavesEachFormTheClippingHolds) {
    const Bytes rtf = Str("{\\rtf1\\ansi clipped}"), archive = Str("bplist00 a web archive");
    struct Saved {
        std::string type;
        Bytes bytes;
    };
    struct Case {
        const char* name;
        // Attached into the clipping dictionary below, it is freed with that tree.
        plist_t typed;  // the "UTI-Data" dictionary; null: none
        std::vector<Saved> saved;
    };
    const std::string fragment = "<p>clipped <b>text</b></p>";
    const std::string page = "<HTML><body>a whole page</body></HTML>";
    // A bare fragment is wrapped in an XHTML document, while text already starting with an HTML
    // tag is saved untouched. The invalid byte FF becomes U+FFFD, encoded as EF BF BD. A clipping
    // with both RTF and a web archive saves both, in that order.
    const Case cases[] = {
        {"plain text only", Dict({{"public.utf8-plain-text", plist_new_string("plain \xC3\xA9")}}),
         {{"txt", Str("plain \xC3\xA9")}}},
        {"a page fragment, wrapped", Dict({{"public.html", plist_new_string(fragment.c_str())}}),
         {{"html", Str("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n</head>\n<body>\n" +
                       fragment + "\n</body>\n</html>\n")}}},
        {"a whole page, as it is", Dict({{"public.html", Data(Str(page))}}), {{"html", Str(page)}}},
        {"styled text and a web archive", Dict({{"public.rtf", Data(rtf)}, {"com.apple.webarchive", Data(archive)}}),
         {{"rtf", rtf}, {"webarchive", archive}}},
        {"ill-formed UTF-8 made well-formed", Dict({{"public.utf8-plain-text", Data(Str("a\xFF" "b"))}}),
         {{"txt", Str("a\xEF\xBF\xBD" "b")}}},
        {"no typed data", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without typed data the clipping still parses but holds only an unrelated key.
        const Tree clipping(c.typed ? Dict({{"UTI-Data", c.typed}}) : Dict({{"other", plist_new_bool(1)}}));
        auto run = Extract(quarneTextClipping, BinaryOf(clipping.root), "/in/Clip.textclipping");
        // Returns 1 whenever typed data is present, even though several reports may be saved.
        EXPECT_EQ(run->returned, c.typed ? 1 : 0);
        ASSERT_EQ(run->progress.reports.size(), c.saved.size());
        for (size_t i = 0; i < c.saved.size(); ++i) {
            EXPECT_EQ(run->progress.reports[i].type, c.saved[i].type);
            EXPECT_EQ(run->progress.reports[i].bytes, c.saved[i].bytes);
            EXPECT_EQ(run->progress.reports[i].original, "/in/Clip");
            EXPECT_EQ(run->progress.reports[i].originally, "/in/Clip.textclipping");
        }
    }
}

// ---------------------------------------------------------------- the program

TEST(PropertyListsEndToEnd, FindsInListsBackupRecordsAndClippings) {
    TempDir dir;
    const Bytes deepJPEG = MakeJPEG(60, 40, false, 11), png = PatternPNG(30, 30, 12), recordJPEG = MakeJPEG(50, 50, true, 13);
    // A binary list inside a data value of another.
    const Tree inner(Dict({{"pictures", Array({Dict({{"full", Data(deepJPEG)}})})}}));
    const Tree outer(Array({plist_new_string("outer"), Data(BinaryOf(inner.root))}));
    const Tree xmlList(Dict({{"icon", Data(png)}, {"name", plist_new_string("icon holder")}}));
    const Tree record(Dict({{"Data", Data(recordJPEG)}, {"Path", plist_new_string("Media/DCIM/100APPLE/IMG_0042.JPG")},
                            {"Domain", plist_new_string("CameraRollDomain")}, {"Version", plist_new_string("3.0")}}));
    const std::string clipText = "a clipped sentence";
    const Tree clipping(Dict({{"UTI-Data", Dict({{"public.utf8-plain-text", plist_new_string(clipText.c_str())},
                                                 {"public.html", plist_new_string("<p>a clipped sentence</p>")}})}}));
    const std::string inputs = dir.str() + "/inputs";
    fs::create_directory(inputs);
    WriteFile(inputs + "/nested.plist", BinaryOf(outer.root));
    WriteFile(inputs + "/icons.plist", XMLOf(xmlList.root));
    WriteFile(inputs + "/9f3c2a.mdbackup", BinaryOf(record.root));
    WriteFile(inputs + "/Clip.textclipping", BinaryOf(clipping.root));
    const std::string save = dir.str() + "/results";
    // Runs the built program over the whole input folder with every file type enabled.
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "all", "-saveFolder", save, inputs});
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto files = FilesBelow(save);

    const auto deep = Holding(files, deepJPEG);
    ASSERT_FALSE(deep.empty()) << "the JPEG of the inner list";
    // Exactly one copy: the XML list's data must not be found twice.
    EXPECT_EQ(Holding(files, png).size(), 1u) << "the PNG of the XML list, once";
    EXPECT_FALSE(Holding(files, XMLOf(outer.root)).empty()) << "the outer list as XML text";
    EXPECT_FALSE(Holding(files, XMLOf(inner.root)).empty()) << "the inner list as XML text";
    const auto recorded = Holding(files, recordJPEG);
    ASSERT_EQ(recorded.size(), 1u);
    // The name comes from the last component of the record's Path, with a lowercased extension.
    EXPECT_EQ(fs::path(recorded[0]).filename(), "IMG_0042.jpg");
    // The record's origin goes with its finds only.
    if (auto origin = GetExtendedAttribute((fs::path(save) / recorded[0]).string(), "user.xdg.origin.url")) {
        EXPECT_EQ(*origin, "file://CameraRollDomain/Media/DCIM/100APPLE/IMG_0042.JPG");
    }
    if (auto origin = GetExtendedAttribute((fs::path(save) / deep[0]).string(), "user.xdg.origin.url")) {
        // A find from the nested list keeps the input file as its origin, not the record's domain.
        EXPECT_EQ(*origin, "file://" + inputs + "/nested.plist");
    }
    EXPECT_FALSE(Holding(files, Str(clipText)).empty()) << "the clipping's text";
    bool page = false;
    // The page must be the wrapped fragment: it must hold both the fragment and the XHTML root
    // element.
    for (const auto& [name, contents] : files)
        page = page || (fs::path(name).extension() == ".html" && Contains(contents, "<p>a clipped sentence</p>") &&
                        Contains(contents, "<html xmlns"));
    EXPECT_TRUE(page) << "the clipping's page";
}

TEST(PropertyListsEndToEnd, HostileListsCostLittleAndSpoilNoOtherFind) {
    TempDir dir;
    // Each hostile list carries a picture of its own among its bytes; a
    // plain list and a picture sit beside them.
    std::vector<Bytes> pictures;
    // Seven distinct JPEGs, 40 to 64 pixels wide, so each one can be told apart among the results.
    for (int i = 0; i < 7; ++i) pictures.push_back(MakeJPEG(40 + 4 * i, 30, false, 20 + i));
    const Tree plain(Dict({{"picture", Data(pictures[5])}}));
    const std::string inputs = dir.str() + "/inputs";
    fs::create_directory(inputs);
    // The picture is object 1, which the self-referencing top array never reaches.
    WriteFile(inputs + "/loop.plist", BinaryList({ArrayObject({0}, 1), DataObject(pictures[0])}, 1));
    WriteFile(inputs + "/shared.plist", SharedBinaryArrays(64, pictures[1]));
    WriteFile(inputs + "/deep.plist", NestedBinaryArrays(1'000'000, pictures[2]));
    // The picture follows the XML text, after the closing plist tag.
    WriteFile(inputs + "/deep-xml.plist", Concat({NestedXMLArrays(1'000'000), pictures[3]}));
    WriteFile(inputs + "/claim.plist", ClaimingBinaryList(pictures[4]));
    WriteFile(inputs + "/plain.plist", BinaryOf(plain.root));
    WriteFile(inputs + "/photo.jpg", pictures[6]);
    const std::string save = dir.str() + "/results";
    // Sends the program's logs to the temporary folder, where the error log is read below.
    setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);  // the logs, kept apart
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "all", "-saveFolder", save, inputs});
    ASSERT_EQ(r.status, 0) << r.errors;

    const auto files = FilesBelow(save);
    // Every picture must still be carved from the raw bytes, even when its list is turned away.
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_FALSE(Holding(files, pictures[i]).empty()) << "picture " << i;
    EXPECT_FALSE(Holding(files, XMLOf(plain.root)).empty()) << "the plain list as XML text";
    const std::string errors = ReadText(dir.path() / "state/siltra/logs/SiltraError.log");
    // Only the three lists past the limits must be named. The loop and the false claim are not
    // required in the log.
    for (const char* name : {"shared.plist", "deep.plist", "deep-xml.plist"})
        EXPECT_NE(errors.find(name), std::string::npos) << name << " in " << errors;
    rusage usage{};
    // On Linux, ru_maxrss for children is in KiB and gives the largest finished child, so 1 << 20
    // caps it at 1 GiB.
    getrusage(RUSAGE_CHILDREN, &usage);
    // Records the peak in the test's output so it can be tracked over time.
    RecordProperty("peakMemoryKiB", std::to_string(usage.ru_maxrss));
    EXPECT_LT(usage.ru_maxrss, 1 << 20) << "peak memory in KiB";
}
