// One fuzz target for every row of the format table that has an extractor,
// and for the readers that take whole inputs: SILTRA_FUZZ_FORMAT names the
// one to run. With SILTRA_FUZZ_SEEDS=DIR it writes each target's seed into
// DIR/NAME/ and prints the target names instead, one a line.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <plist/plist.h>

#include "engine/format_table.h"
#include "engine/plist.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/archives/archives.h"
#include "extractors/documents/docx_writer.h"
#include "extractors/documents/html.h"
#include "extractors/documents/ole.h"
#include "extractors/documents/text_conversion.h"
#include "extractors/documents/wps.h"
#include "extractors/media/movies.h"
#include "extractors/media/still_images.h"
#include "extractors/pdf/pdf_document.h"
#include "extractors/stores/stores.h"
#include "extractors/text/ascii.h"
#include "extractors/text/base64.h"
#include "extractors/text/hex.h"
#include "extractors/text/utf16.h"
#include "extractors/media/audio.h"
#include "extractors/text/text_functions.h"
#include "recording_progress.h"

namespace {

using namespace siltra;
using namespace std::string_view_literals;

// Readers that are no table row, with a seed each.
struct WholeInputTarget {
    const char* name;
    void (*run)(Quarner&, const BufferPtr&);
    std::string_view seed;
};

// A compound file of 512-byte sectors: the FAT in sector 0, the directory
// in sector 1 and one 4096-byte stream "CONTENTS" after them holding
// works-suite text at 512; `lead` bytes of other data come first.
std::string CompoundFileSeed(size_t lead) {
    std::string f(lead + 512 + 10 * 512, '\0');
    auto put32 = [&f, lead](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[lead + at + size_t(i)] = static_cast<char>(v >> (8 * i));
    };
    const std::string_view signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    f.replace(lead, signature.size(), signature);
    f[lead + 30] = 9, f[lead + 32] = 6;
    put32(44, 1), put32(48, 1), put32(56, 4096), put32(60, 0xFFFFFFFE), put32(68, 0xFFFFFFFE);
    for (uint32_t k = 0; k < 109; ++k) put32(76 + 4 * k, k == 0 ? 0 : 0xFFFFFFFF);
    const size_t fat = 512, dir = 1024, stream = 1536;
    for (uint32_t k = 0; k < 128; ++k) put32(fat + 4 * k, k == 0 ? 0xFFFFFFFD : k == 1 ? 0xFFFFFFFE
                                                        : k < 9 ? k + 1 : k == 9 ? 0xFFFFFFFE : 0xFFFFFFFF);
    auto entry = [&](size_t at, std::string_view name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
        for (size_t i = 0; i < name.size(); ++i) f[lead + at + 2 * i] = name[i];
        f[lead + at + 64] = static_cast<char>((name.size() + 1) * 2);
        f[lead + at + 66] = static_cast<char>(type);
        put32(at + 68, 0xFFFFFFFF), put32(at + 72, 0xFFFFFFFF), put32(at + 76, child);
        put32(at + 116, start), put32(at + 120, size);
    };
    entry(dir, "Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry(dir + 128, "CONTENTS", 2, 0xFFFFFFFF, 2, 4096);
    const std::string_view text = "A letter of the works suite, salvaged as text and as a document.";
    for (size_t i = 0; i < text.size(); ++i) f[lead + stream + 512 + 2 * i] = text[i];
    return f;
}
const std::string kCompoundFileSeed = CompoundFileSeed(0);
const std::string kEmbeddedCompoundFileSeed = CompoundFileSeed(37);
// Hexadecimal text in three dump styles, decoding to more than the 256
// bytes a find needs: PNG signatures and header chunks.
const std::string kHexSeed = [] {
    std::string seed = "dump:\n";
    for (int i = 0; i < 6; ++i) seed += "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de\n";
    seed += "0x89,0x50,0x4e,0x47,0x0d,0x0a,0x1a,0x0a,0x00,0x00,0x00,0x0d,0x49,0x48,0x44,0x52\n";
    seed += "89:50:4e:47:0d:0a:1a:0a:00:00:00:0d:49:48:44:52:00:00:00:01:00:00:00:01:08:02\n";
    return seed;
}();

// An installer receipt listing ".", "./a" and "./a/b": the header, six
// entry blocks, a leaf, the tree header, the block table and "Paths".
const std::string kReceiptSeed = [] {
    std::string blocks;
    std::vector<std::pair<uint32_t, uint32_t>> table{{0, 0}};
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto add = [&](const std::string& block) {
        table.emplace_back(uint32_t(512 + blocks.size()), uint32_t(block.size()));
        blocks += block;
        return uint32_t(table.size() - 1);
    };
    std::string leaf = std::string("\0\1\0\3", 4) + be32(0) + be32(0);
    const std::pair<uint32_t, const char*> entries[] = {{0, "."}, {1, "a"}, {2, "b"}};
    for (uint32_t id = 1; const auto& [parent, name] : entries) {
        const uint32_t file = add(be32(id++) + be32(0));
        leaf += be32(file) + be32(add(be32(parent) + name + std::string(1, '\0')));
    }
    const uint32_t tree = add("tree" + be32(1) + be32(add(leaf)) + be32(4096) + be32(3) + std::string(1, '\0'));
    std::string index = be32(uint32_t(table.size()));
    for (const auto& [address, length] : table) index += be32(address) + be32(length);
    const std::string vars = be32(1) + be32(tree) + "\5Paths";
    const uint32_t indexAt = uint32_t(512 + blocks.size());
    std::string header = "BOMStore" + be32(1) + be32(uint32_t(table.size() - 1)) + be32(indexAt) +
                         be32(uint32_t(index.size())) + be32(indexAt + uint32_t(index.size())) + be32(uint32_t(vars.size()));
    header.resize(512, '\0');
    return header + blocks + index + vars;
}();

// Little-endian UTF-16 text with a byte-order mark, an accented letter and
// a surrogate pair; long enough to stay UTF-16 once padded with blanks.
const std::string kUTF16Seed = [] {
    std::string seed("\xFF\xFE", 2);
    for (int i = 0; i < 20; ++i)
        for (char ch : std::string_view("UTF-16 text ")) seed += std::string{ch, '\0'};
    seed += std::string("\xE9\0\x3D\xD8\x00\xDE\n\0", 8);
    return seed;
}();

// A binary property list made by libplist, `root` freed: past 1024 bytes
// of its own, as padding after its trailer would spoil it.
std::string BinaryPlistSeed(plist_t root) {
    plist_dict_set_item(root, "filler", plist_new_string(std::string(1024, '-').c_str()));
    char* bin = nullptr;
    uint32_t n = 0;
    plist_to_bin(root, &bin, &n);
    std::string seed(bin, n);
    plist_to_bin_free(bin);
    plist_free(root);
    return seed;
}
// A backup record whose list holds every kind of value, one data value twice.
const std::string kPlistSeed = [] {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Data", plist_new_data("\xFF\xD8\xFF\xE0 picture", 12));
    plist_dict_set_item(root, "Path", plist_new_string("Media/DCIM/a.jpg"));
    plist_dict_set_item(root, "Domain", plist_new_string("CameraRollDomain"));
    plist_t list = plist_new_array();
    for (plist_t item : {plist_new_uint(1), plist_new_real(2.5), plist_new_bool(1), plist_new_date(3, 0),
                         plist_new_uid(4), plist_new_string("caf\xC3\xA9"), plist_new_data("shared", 6),
                         plist_new_data("shared", 6)})
        plist_array_append_item(list, item);
    plist_dict_set_item(root, "list", list);
    return BinaryPlistSeed(root);
}();
const std::string kClippingSeed = [] {
    plist_t typed = plist_new_dict();
    plist_dict_set_item(typed, "public.utf8-plain-text", plist_new_string("clipped"));
    plist_dict_set_item(typed, "public.html", plist_new_data("<p>clipped</p>", 14));
    plist_dict_set_item(typed, "public.rtf", plist_new_data("{\\rtf1 clipped}", 15));
    plist_dict_set_item(typed, "com.apple.webarchive", plist_new_data("bplist00", 8));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "UTI-Data", typed);
    return BinaryPlistSeed(root);
}();
// A Word document of two paragraphs, one with a tab.
const std::string kDocxSeed = MakeDocx("A document read in memory.\nIts second\tparagraph.").value_or("");
// A small database made by libsqlite3 on pages of 512 bytes: blobs on their
// page and on overflow pages, text to quote, an index, a view, a trigger and
// a note store's two tables.
const std::string kSQLiteSeed = [] {
    sqlite3* db = nullptr;
    std::string seed;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
        sqlite3_exec(db,
                     "PRAGMA page_size=512;"
                     "CREATE TABLE pics(id INTEGER PRIMARY KEY AUTOINCREMENT, pic BLOB, \"na me\" TEXT, r REAL);"
                     "INSERT INTO pics(pic, \"na me\", r) VALUES"
                     "(x'89504e470d0a1a0a0000000d49484452', 'it''s' || char(10), 1.5),"
                     "(x'ffd8ffe0' || zeroblob(700), NULL, -0.25);"
                     "CREATE INDEX byName ON pics(\"na me\");"
                     "CREATE VIEW v AS SELECT id FROM pics;"
                     "CREATE TRIGGER tr AFTER INSERT ON pics BEGIN SELECT 1; END;"
                     "CREATE TABLE ZNOTEBODY(Z_PK INTEGER PRIMARY KEY, ZCONTENT TEXT);"
                     "CREATE TABLE ZNOTE(Z_PK INTEGER PRIMARY KEY, ZBODY INTEGER, ZTITLE TEXT);"
                     "INSERT INTO ZNOTEBODY VALUES(1, 'body | text');"
                     "INSERT INTO ZNOTE VALUES(1, 1, 'title');",
                     nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_int64 size = 0;
        if (unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0)) {
            seed.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
            sqlite3_free(bytes);
        }
    }
    sqlite3_close(db);
    return seed;
}();

// Every whole-input reader of `type`'s row on an input named `path`.
void ReadWholeInput(Quarner& q, const BufferPtr& b, std::string_view type, const std::string& path) {
    const auto setup = std::make_shared<const CallSetup>(CallSetup{.data = b, .from = path, .originally = path});
    WholeInputState state;
    for (const InputReader& reader : FindFormat(type)->inputReaders) {
        ExtractorCall call(q.quarnerController, &q, setup);
        reader.read(call, state);
    }
}

// An extractor over the whole buffer, named `path`, searched directly.
void RunWhole(Extractor extractor, Quarner& q, const BufferPtr& b, const std::string& path) {
    ExtractorCall call(q.quarnerController, &q,
                       std::make_shared<const CallSetup>(CallSetup{.data = b, .from = path, .originally = path}));
    extractor(call);
}

// A property list as the reader takes it, and as a backup record: what the
// pre-pass admits, libplist builds no larger.
void ReadPlist(Quarner& q, const BufferPtr& b) {
    if (const auto list = PropertyList::parse(b->view())) {
        const PlistTreeSize tree = MeasurePlistTree(list->root());
        if (tree.depth > list->shape().depth || tree.nodes > list->shape().nodes) std::abort();
    }
    RunWhole(quarnePlist, q, b, "/in/fuzz.plist");
    RunWhole(quarnePlist, q, b, "/in/fuzz.mdbackup");
}

const WholeInputTarget kWholeInputTargets[] = {
    {"sniff",
     [](Quarner&, const BufferPtr& b) {
         (void)GuessExtension(b->view());
         (void)IsPDFCode(b->view());
         (void)ReasonablePDBHeader(b->view());
     },
     "%PDF-1.4\n"sv},
    {"icns", [](Quarner& q, const BufferPtr& b) { ReadWholeInput(q, b, "icns", "/in/fuzz.icns"); },
     "icns\0\0\0\x10is32\0\0\0\x08"sv},
    {"gzip", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneGZip, q, b, "/in/fuzz.bin"); },
     "\0\0\0\0\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xCB\x48\xCD\xC9\xC9\x57\xC8\x40\x90\x00\x80\x88\xF9\xE5\x11\x00\x00\x00"sv},
    {"rar", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneRAR, q, b, "/in/fuzz.exe"); },
     "MZ\0\0Rar!\x1A\x07\x01\x00\x0C\x91\xCB\x1C\x05\x01\x00\x00\x00"sv},
    {"cab", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneCAB, q, b, "/in/fuzz.exe"); },
     "MZ\0\0MSCF\0\0\0\0\x50\0\0\0\0\0\0\0\x2C\0\0\0\0\0\0\0\x03\x01\x01\0\x01\0\0\0"sv},
    {"chm", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneCHM, q, b, "/in/fuzz.exe"); },
     "MZ\0\0ITSF\x03\0\0\0\x60\0\0\0\x01\0\0\0"sv},
    {"installshield",
     [](Quarner& q, const BufferPtr& b) { RunWhole(quarneInstallShieldCAB, q, b, "/in/fuzz.cab"); },
     "ISc(\x0C\x00\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00"sv},
    {"sound_samples",
     [](Quarner&, const BufferPtr& b) {
         (void)GuessAIFFData(b->view());
         (void)WritePCMToAIFF(b->view(), true, 2, 44'200);
         (void)ID3v2Title(b->view());
     },
     "ID3\x03\0\0\0\0\x10TIT2\0\0\0\x06\0\0\x01\xFF\xFEH\0\0sfil\x80\x81\x7F\x80\x82\x7E"sv},
    {"ithmb",
     [](Quarner& q, const BufferPtr& b) {
         for (const std::string path : {"/in/F1009_1.ithmb", "/in/F3004_1.ithmb"}) {
             ExtractorCall call(q.quarnerController, CallSetup{.data = b, .from = path, .originally = path});
             quarneIThumb(call);
         }
     },
     "\0\0\0\0"sv},
    // The in-memory movie probe that decides whether a movie is damaged.
    {"movieprobe", [](Quarner&, const BufferPtr& b) { (void)IsPlayableMovie(b->view(), "/in/fuzz.mov"); },
     "\0\0\0\x14" "ftypqt  \0\0\0\0qt  " "\0\0\0\x10" "moov" "\0\0\0\x08" "mvhd"sv},
    // The PDF reader: tables, objects, deep copies and one-image PDFs (no TIFF copies).
    {"pdfparse",
     [](Quarner& q, const BufferPtr& b) {
         QuarnePDFDocument(b, q.quarnerController, "/in/fuzz.pdf", "/in/fuzz.pdf", true, false);
     },
     "%PDF-1.4\n%----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------"
     "----------------------------------------------------------------------\n1 0 obj\n"
     "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n"
     "<< /Subtype /Image /Width 3 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 3 0 R >>\n"
     "stream\nABCDEFGHI\nendstream\nendobj\n3 0 obj\n9\nendobj\n4 0 obj\n"
     "[ 1 null (a\\)b) <00 FF> 2 0 R ]\nendobj\nxref\n0 5\n0000000000 65535 f \n0000000711 00000 n \n"
     "0000000760 00000 n \n0000000901 00000 n \n0000000918 00000 n \ntrailer\n"
     "<< /Size 5 /Root 1 0 R >>\nstartxref\n965\n%%EOF\n"sv},
    {"ole", [](Quarner& q, const BufferPtr& b) { RunWhole(quarnePOIFS, q, b, "/in/fuzz.eml"); },
     kEmbeddedCompoundFileSeed},
    {"office", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneOffice, q, b, "/in/fuzz.ppt"); }, kCompoundFileSeed},
    {"wps", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneWPS, q, b, "/in/fuzz.wps"); }, kCompoundFileSeed},
    {"hex", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneHEX, q, b, "/in/fuzz.txt"); }, kHexSeed},
    // Installer receipts: the paths listed (installed files are not read).
    {"bom",
     [](Quarner& q, const BufferPtr& b) {
         RunWhole([](ExtractorCall& c) { return quarneBOM(c, false); }, q, b, "/in/fuzz.bom");
     },
     kReceiptSeed},
    {"utf16",
     [](Quarner& q, const BufferPtr& b) {
         (void)UTF16toUTF8(b->view());
         RunWhole(quarneASCII, q, b, "/in/fuzz.wps");
     },
     kUTF16Seed},
    // The text-encoding module: every conversion gives valid UTF-8, every
    // escape reads back, every reading moves forward.
    {"textencoding",
     [](Quarner&, const BufferPtr& b) {
         const ByteView v = b->view();
         const std::string_view s = v.asString();
         for (const std::string& utf8 :
              {UTF8FromUTF16(v, ByteOrder::LittleEndian), UTF8FromUTF16(UTF16UpToNul(v), ByteOrder::BigEndian),
               UTF8FromLatin1(v), UTF8FromMacRoman(v)})
             if (!IsValidUTF8(utf8) || !IsValidUTF8(TruncateUTF8(utf8, s.size() / 3))) std::abort();
         for (size_t i = 0; i < s.size();) {
             const size_t from = i;
             (void)NextCodePoint(s, i);
             if (i <= from || i > s.size()) std::abort();
         }
         if (FromHex(ToHex(v, HexCase::Upper)) != s || PercentDecode(PercentEncodePath(s)) != s) std::abort();
         const std::string_view needle = s.substr(s.size() / 2, 5);
         const auto first = FindIgnoringCase(v, needle), last = v.findLast(needle);
         if (!needle.empty() && (!first || !last || *first > *last || *last + needle.size() > s.size())) std::abort();
     },
     "A\0B\0\x3D\xD8\x00\xDE caf\xC3\xA9 \xE0\x80\x80 %41%4 0aF \xED\xA0\x80 \xF4\x90\x80\x80"sv},
    {"plist", ReadPlist, kPlistSeed},
    {"textclipping", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneTextClipping, q, b, "/in/fuzz.textclipping"); },
     kClippingSeed},
    {"xmp", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneXMP, q, b, "/in/fuzz.xmp"); },
     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
     "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"48,51.5N\">"
     "<exif:GPSLongitude>2,17.3E</exif:GPSLongitude></rdf:Description></rdf:RDF></x:xmpmeta>"sv},
    {"cleanupmhtml",
     [](Quarner&, const BufferPtr& b) {
         (void)CleanupMHTML(b->view());
         (void)SimpleStripTags(b->view());
         (void)ISOClean(b->view().asString().substr(0, 200));
     },
     "<p class=3D\"a\">caf=E9 soft=\r\nbreak=\n</p>"sv},
    {"sqlite", [](Quarner& q, const BufferPtr& b) { RunWhole(quarneSQLite, q, b, "/in/fuzz.db"); }, kSQLiteSeed},
    // Web archives and pages: quoted-printable parts, data addresses, titles.
    {"mht",
     [](Quarner& q, const BufferPtr& b) {
         RunWhole(quarneBase64, q, b, "/in/fuzz.mht");
         RunWhole(quarneHTML, q, b, "/in/fuzz.mht");
         RunWhole(quarneBase64, q, b, "/in/fuzz.html");
         RunWhole(quarneBase64, q, b, "/in/fuzz.enex");
     },
     "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\nContent-Location: "
     "http://a.b/p.html\r\n\r\n<html><title>T=3D</title></html>\r\n\r\n--b\r\nContent-Transfer-Encoding: "
     "base64\r\nContent-Location: x.png\r\n\r\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\r\n--b--\r\n"sv},
    // Word XML and OpenDocument packages read in memory and their text saved
    // (no converter program runs for them).
    {"document_text",
     [](Quarner& q, const BufferPtr& b) {
         const std::string path = "/in/fuzz.docx";
         ExtractorCall call(q.quarnerController, CallSetup{.data = b, .from = path, .originally = path});
         (void)quarneWithTextUtil(call, "txt", "NSISOLatin1StringEncoding");
     },
     kDocxSeed},
    // Their main parts and HTML pages as text.
    {"document_xml",
     [](Quarner& q, const BufferPtr& b) {
         const std::string path = "/in/fuzz.xml";
         ExtractorCall call(q.quarnerController, CallSetup{.data = b, .from = path, .originally = path});
         (void)WordXMLText(call, b->view());
         (void)OpenDocumentXMLText(call, b->view());
         (void)HTMLText(b->view());
     },
     "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text><text:h>Fuzz</text:h>"
     "<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/><text:span>d</text:span></text:p>"
     "</office:text></office:body></office:document-content>"sv},
};

const FormatRow* gRow = nullptr;
const WholeInputTarget* gWholeInput = nullptr;

void WriteSeed(const std::string& dir, const std::string& name, std::string_view seed) {
    const std::string folder = dir + "/" + name;
    mkdir(dir.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    if (FILE* f = std::fopen((folder + "/seed").c_str(), "wb")) {
        std::fwrite(seed.data(), 1, seed.size(), f);
        std::fclose(f);
    }
    std::printf("%s\n", name.c_str());
}

}  // namespace

// libheif 1.15's HEVC encoder plugin leaves two x265 parameter blocks
// (about 2 KiB) behind on every encode; the leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("SILTRA_FUZZ_SEEDS")) {
        for (const auto& row : DefaultFormatTable())
            if (!row.passes.empty()) WriteSeed(dir, std::string(row.type), PaddedFuzzSeed(row));
        for (const auto& t : kWholeInputTargets) {
            std::string seed(t.seed);
            if (seed.size() < 1024) seed.resize(1024, ' ');  // past every reader's smallest buffer
            WriteSeed(dir, t.name, seed);
        }
        std::exit(0);
    }
    const char* name = std::getenv("SILTRA_FUZZ_FORMAT");
    const std::string wanted = name ? name : "";
    if (const FormatRow* row = FindFormat(wanted); row && !row->passes.empty()) gRow = row;
    for (const auto& t : kWholeInputTargets)
        if (wanted == t.name) gWholeInput = &t;
    if (!gRow && !gWholeInput) {
        std::fprintf(stderr, "fuzz_format: set SILTRA_FUZZ_FORMAT to a type with an extractor (\"%s\" is none)\n",
                     wanted.c_str());
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const BufferPtr buffer = MakeBuffer(ByteView(data, size));
    CheckingProgress progress;
    Quarner quarner(progress);
    if (gWholeInput) {
        gWholeInput->run(quarner, buffer);
        return 0;
    }
    // Plain, searched directly and through the signature index; as an SWF
    // input below the top level with raw recovery (SWF image joins, camera
    // naming); and in largest-only mode for a raw input.
    static const ExtractorSettings plainSettings, rawSettings{.types = {"raw"}},
        largestSettings{.returnOnlyLargestFile = true};
    auto run = [&](const std::string& path, bool topLevel, const ExtractorSettings& settings, bool indexed) {
        CallSetup setup;
        setup.data = buffer;
        setup.from = setup.originally = path;
        setup.topLevel = topLevel;
        setup.settings = &settings;
        const auto shared = std::make_shared<const CallSetup>(std::move(setup));
        SignatureIndex index;
        CallRange range;
        if (indexed && !gRow->signatures.empty()) {
            index.build(SignatureSet::Of(gRow->signatures), buffer->view(), 0, size, false);
            range.index = &index;
        }
        for (const Pass& pass : gRow->passes)
            for (Extractor extractor : pass.run) {
                ExtractorCall call(progress, &quarner, shared, range);
                extractor(call);
            }
    };
    static const std::string plain = "/in/fuzz.bin", swf = "/in/fuzz.swf", crw = "/in/fuzz.crw";
    run(plain, true, plainSettings, false);
    run(plain, true, plainSettings, true);
    run(swf, false, rawSettings, false);
    run(crw, true, largestSettings, false);
    return 0;
}
