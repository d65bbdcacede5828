// One fuzz target for every row of the format table that has an extractor,
// and for the readers that take whole inputs: SILTRA_FUZZ_FORMAT names the
// one to run. With SILTRA_FUZZ_SEEDS=DIR it writes each target's seed into
// DIR/NAME/ and prints the target names instead, one a line.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/format_table.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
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

const WholeInputTarget kWholeInputTargets[] = {
    {"sniff",
     [](Quarner&, const BufferPtr& b) {
         (void)GuessExtension(b->view());
         (void)IsPDFCode(b->view());
         (void)ReasonablePDBHeader(b->view());
     },
     "%PDF-1.4\n"sv},
    {"icns", [](Quarner& q, const BufferPtr& b) { q.quarneDirectExtract(b, "/in/fuzz.icns", "/in/fuzz.icns"); },
     "icns\0\0\0\x10is32\0\0\0\x08"sv},
    {"gzip", [](Quarner& q, const BufferPtr& b) { q.quarneGZip(b, "/in/fuzz.bin", "/in/fuzz.bin", 0); },
     "\0\0\0\0\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xCB\x48\xCD\xC9\xC9\x57\xC8\x40\x90\x00\x80\x88\xF9\xE5\x11\x00\x00\x00"sv},
    {"rar", [](Quarner& q, const BufferPtr& b) { q.quarneRAR(b, "/in/fuzz.exe", "/in/fuzz.exe"); },
     "MZ\0\0Rar!\x1A\x07\x01\x00\x0C\x91\xCB\x1C\x05\x01\x00\x00\x00"sv},
    {"cab", [](Quarner& q, const BufferPtr& b) { q.quarneCAB(b, "/in/fuzz.exe", "/in/fuzz.exe", 0); },
     "MZ\0\0MSCF\0\0\0\0\x50\0\0\0\0\0\0\0\x2C\0\0\0\0\0\0\0\x03\x01\x01\0\x01\0\0\0"sv},
    {"chm", [](Quarner& q, const BufferPtr& b) { q.quarneCHM(b, "/in/fuzz.exe", "/in/fuzz.exe", 0); },
     "MZ\0\0ITSF\x03\0\0\0\x60\0\0\0\x01\0\0\0"sv},
    {"installshield",
     [](Quarner& q, const BufferPtr& b) { q.quarneInstallShieldCAB(b, "/in/fuzz.cab", "/in/fuzz.cab", 0); },
     "ISc(\x0C\x00\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00"sv},
    {"ithmb",
     [](Quarner& q, const BufferPtr& b) {
         q.quarneIThumb(b, "/in/F1009_1.ithmb", "/in/F1009_1.ithmb");
         q.quarneIThumb(b, "/in/F3004_1.ithmb", "/in/F3004_1.ithmb");
     },
     "\0\0\0\0"sv},
    {"xmp", [](Quarner& q, const BufferPtr& b) { q.quarneDirectExtract(b, "/in/fuzz.xmp", "/in/fuzz.xmp"); },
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
    // Web archives and pages: quoted-printable parts, data addresses, titles.
    {"mht",
     [](Quarner& q, const BufferPtr& b) {
         q.quarneBase64(b, "/in/fuzz.mht", "/in/fuzz.mht");
         q.quarneHTML(b, "/in/fuzz.mht", "/in/fuzz.mht");
         q.quarneBase64(b, "/in/fuzz.html", "/in/fuzz.html");
         q.quarneBase64(b, "/in/fuzz.enex", "/in/fuzz.enex");
     },
     "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\nContent-Location: "
     "http://a.b/p.html\r\n\r\n<html><title>T=3D</title></html>\r\n\r\n--b\r\nContent-Transfer-Encoding: "
     "base64\r\nContent-Location: x.png\r\n\r\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\r\n--b--\r\n"sv},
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("SILTRA_FUZZ_SEEDS")) {
        for (const auto& row : DefaultFormatTable())
            if (row.extractor) WriteSeed(dir, std::string(row.type), PaddedFuzzSeed(row));
        for (const auto& t : kWholeInputTargets) {
            std::string seed(t.seed);
            if (seed.size() < 1024) seed.resize(1024, ' ');  // past every reader's smallest buffer
            WriteSeed(dir, t.name, seed);
        }
        std::exit(0);
    }
    const char* name = std::getenv("SILTRA_FUZZ_FORMAT");
    const std::string wanted = name ? name : "";
    if (const FormatRow* row = FindFormat(wanted); row && row->extractor) gRow = row;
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
    // Plain; as an SWF input with raw recovery (SWF image joins, camera
    // naming); and in largest-only mode for a raw input.
    static const std::string plain = "/in/fuzz.bin", swf = "/in/fuzz.swf", crw = "/in/fuzz.crw";
    for (const Pass& pass : Passes(*gRow)) {
        progress.largestOnly = false;
        pass.extractor(ScanCall{quarner, buffer, plain, plain, 0, true, false, false});
        pass.extractor(ScanCall{quarner, buffer, swf, swf, 0, false, true, false});
        progress.largestOnly = true;
        pass.extractor(ScanCall{quarner, buffer, crw, crw, 0, true, false, false});
    }
    return 0;
}
