#include "engine/format_table.h"

#include <algorithm>

#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

using namespace std::string_view_literals;

// JPEGs, or for a camera raw input the converted image when one is wanted
// (and not already saved beside the input), falling back to its previews.
int JPEGRow(const ScanCall& c) {
    if (c.conversionWanted && c.rawToJPEG) {
        if (!c.saveRadioChosen && FileExists(DeletingPathExtension(c.from) + ".jpg")) return 0;
        if (c.quarner.quarneRAW(c.data, c.from, c.originally, "jpg")) return 0;
    }
    return c.quarner.quarneJPEG(c.data, c.from, c.originally, c.transferEXIF);
}

// TIFFs: for a raw input the converted TIFF when wanted; else the walker,
// which names raw files by camera when raw files are searched.
int TIFFRow(const ScanCall& c) {
    if (c.conversionWanted && c.rawToTIFF && c.quarner.quarneRAW(c.data, c.from, c.originally, "tiff")) return 0;
    if (c.rawFlag || !c.topLevel || !c.tiffBasedRawInput)
        return c.quarner.quarneTIFF(c.data, c.from, c.originally, c.rawFlag);
    return 0;
}

int RawRow(const ScanCall& c) {
    c.quarner.quarneCRW(c.data, c.from, c.originally);
    c.quarner.quarneMRW(c.data, c.from, c.originally);
    c.quarner.quarneRAF(c.data, c.from, c.originally);
    return 0;
}

// zlib and bzip2 streams anywhere.
int DeflateRow(const ScanCall& c) {
    return c.quarner.quarneDeflate(c.data, c.from, c.originally, c.saveInflates, c.recursionLevel);
}

// Compound files rebuilt from their sectors, near the top of the
// containers; the finds queued so far are written out first.
int CompoundFileRow(const ScanCall& c) {
    if (c.recursionLevel > 2) return 0;
    c.quarner.quarnerController.writeFoundFiles();
    return c.quarner.quarnePOIFS(c.data, c.from, c.originally, c.recursionLevel + 1);
}

// Zip archives.
int ZipRow(const ScanCall& c) { return c.quarner.quarneZip(c.data, c.from, c.originally, c.recursionLevel); }

// The other archives, one after another: gzip members, RAR and cabinets in
// self-extractors, and compiled help and hexadecimal dumps in buffers that
// are not too large, near the top of the containers.
int ArchivesRow(const ScanCall& c) {
    int found = c.quarner.quarneGZip(c.data, c.from, c.originally, c.recursionLevel);
    found += c.quarner.quarneRAR(c.data, c.from, c.originally);
    found += c.quarner.quarneCAB(c.data, c.from, c.originally, c.recursionLevel);
    if (c.data->size() <= 49'999'999 && c.recursionLevel <= 1) {
        found += c.quarner.quarneCHM(c.data, c.from, c.originally, c.recursionLevel);
        found += c.quarner.quarneHEX(c.data, c.from, c.originally, c.recursionLevel);
    }
    return found;
}

// Readable text, unless a whole-file reader took it out already or the input
// is XML (saved whole). Below the top level, Office Open XML parts and
// decompressed streams are left out: their text is markup or noise.
int ASCIIRow(const ScanCall& c) {
    if (c.textHandled || c.sniffed == "xml") return 0;
    if (!c.topLevel) {
        const std::string inputExt = LowerExtension(c.originally);
        if (inputExt == "docx" || inputExt == "pptx" || inputExt == "xlsx" || EndsWith(c.from, "inflated")) return 0;
    }
    return c.quarner.quarneASCII(c.data, c.from, c.originally);
}

// Installer cabinets, given as inputs of their own.
int InstallerCabinetRow(const ScanCall& c) {
    if (!c.topLevel) return 0;
    return c.quarner.quarneInstallShieldCAB(c.data, c.from, c.originally, c.recursionLevel);
}

// PDF documents; their images get TIFF copies when TIFFs are searched.
int PDFRow(const ScanCall& c) { return c.quarner.quarnePDF(c.data, c.from, c.originally, c.tiffSearched); }
// AIFF and Core Audio files, one after the other.
int AIFFRow(const ScanCall& c) {
    return c.quarner.quarneAIFF(c.data, c.from, c.originally) + c.quarner.quarneCAF(c.data, c.from, c.originally);
}

// 27 MPEG-1 layer I frames of 32 bytes (32 kbit/s at 48 kHz): 26 of them
// followed by another, as many as an MP3 needs.
std::string_view MP3Seed() {
    static const std::string seed = [] {
        std::string frame("\xFF\xFF\x14\x00", 4);
        frame.resize(32, '\0');
        std::string frames;
        for (int i = 0; i < 27; ++i) frames += frame;
        return frames;
    }();
    return seed;
}

// The plain extractors: buffer, from-name and input path.
template <int (Quarner::*method)(const BufferPtr&, const std::string&, const std::string&)>
int Plain(const ScanCall& c) {
    return (c.quarner.*method)(c.data, c.from, c.originally);
}

// Web pages, then the addresses in the buffer.
int HTMLRow(const ScanCall& c) {
    const int found = c.quarner.quarneHTML(c.data, c.from, c.originally);
    c.quarner.quarneURL(c.data, c.from, c.originally);
    return found;
}

constexpr uint64_t kNoLimit = UINT64_MAX;

// An MPEG-1 program stream of one pack, one video packet of bytes that look
// compressed and the end code: a stream must be over 10,000 bytes to count.
std::string_view MPEGFuzzSeed() {
    static const std::string seed = [] {
        constexpr size_t kPayload = 10'200;
        std::string s("\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x00\x01\x00\x00\x01\xE0", 16);
        s += char(kPayload >> 8);
        s += char(kPayload & 0xFF);
        for (size_t i = 0; i < kPayload; ++i) s += char(0x80 | ((i * 37) & 0x7F));
        s += std::string("\x00\x00\x01\xB9", 4);
        return s;
    }();
    return seed;
}

}  // namespace

const FormatTable& DefaultFormatTable() {
    static const FormatTable table = {
        {.type = "jpg", .preferenceKey = "scanForJPEG", .extractor = JPEGRow, .imageType = true,
         .fuzzSeed = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x04\x00\x01"
                     "\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"
                     "\x12\x34\xFF\xD9"sv},
        {.type = "tiff", .preferenceKey = "scanForTIFF", .extractor = TIFFRow, .imageType = true,
         .alsoSaves = {"cr2", "nef", "orf", "erf", "arw", "sr2", "pef", "dng", "dcr"}, .alsoSavesCameraRaw = true,
         .wholeFileSaves = {{.sniffed = "icns", .maxLength = kNoLimit, .savedAs = "icns", .marksHandled = false}},
         .fuzzSeed = "II*\0\x08\0\0\0\x03\0\x00\x01\x03\0\x01\0\0\0\x10\0\0\0\x01\x01\x03\0\x01\0\0\0\x10\0\0\0"
                     "\x11\x01\x04\0\x01\0\0\0\x2A\0\0\0\0\0\0\0"sv,
         .atFirstTypeWhenRaw = true},
        {.type = "raw", .preferenceKey = "scanForRAW", .extractor = RawRow, .runMode = RunMode::Queued,
         .imageType = true, .alsoSaves = {"crw", "raf", "mrw"}, .alsoSavesCameraRaw = true,
         // A Fuji RAF header whose preview, CFA header and CFA data follow it.
         .fuzzSeed = "FUJIFILMCCD-RAW 0201FF383501                                                        "
                     "\0\0\0\x94\0\0\0" "d\0\0\0\xF8\0\0\0" "d\0\0\x01\x5C\0\0\0" "d"sv},
        {.type = "png", .preferenceKey = "scanForPNG", .extractor = Plain<&Quarner::quarnePNG>,
         .runMode = RunMode::Queued, .imageType = true,
         .fuzzSeed = "\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xDE"
                     "\0\0\0\0IEND\xAE\x42\x60\x82"sv,
         .progressAfterQueuedRun = true},
        {.type = "gif", .preferenceKey = "scanForGIF", .extractor = Plain<&Quarner::quarneGIF>, .imageType = true,
         .fuzzSeed = "GIF89a\x01\0\x01\0\0\0\0\x21\xFE\x02hi\0\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B"sv},
        {.type = "bmp", .preferenceKey = "scanForBmp", .extractor = Plain<&Quarner::quarneBMP>, .imageType = true,
         .wholeFileSaves = {{.sniffed = "ico", .maxLength = 999'999, .savedAs = "ico", .marksHandled = true}},
         .fuzzSeed = "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0"sv},
        {.type = "eps", .preferenceKey = "scanForEPS", .extractor = Plain<&Quarner::quarneEPS>,
         .runMode = RunMode::Queued,
         .fuzzSeed = "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginBinary: 2\n\x80\x81\n%%EndBinary\n%%Trailer\n%%EOF\n"sv},
        {.type = "wmf", .preferenceKey = "scanForWMF", .extractor = Plain<&Quarner::quarneWMF>,
         .runMode = RunMode::Queued, .imageType = true, .alsoSaves = {"emf"},
         .fuzzSeed = "\xD7\xCD\xC6\x9A\0\0\0\0\0\0\x10\0\x10\0\xE0\x01\0\0\0\0\0\0"
                     "\x01\0\x09\0\0\x03\x10\0\0\0\x01\0\x04\0\0\0\0\0\x04\0\0\0\x03\x01\x08\0\x03\0\0\0\0\0"sv},
        {.type = "jp2", .preferenceKey = "scanForJP2", .extractor = Plain<&Quarner::quarneJP2>, .imageType = true,
         // Signature, file type and header boxes, then an open codestream box:
         // SOC, SIZ of a 16 x 16 grey image, one tile-part, EOC.
         .fuzzSeed = "\0\0\0\x0CjP  \x0D\x0A\x87\x0A" "\0\0\0\x14" "ftypjp2 \0\0\0\0jp2 "
                     "\0\0\0\x1E" "jp2h\0\0\0\x16" "ihdr\0\0\0\x10\0\0\0\x10\0\x01\x07\x07\0\0"
                     "\0\0\0\0jp2c\xFF\x4F\xFF\x51\0\x29\0\0\0\0\0\x10\0\0\0\x10\0\0\0\0\0\0\0\0"
                     "\0\0\0\x10\0\0\0\x10\0\0\0\0\0\0\0\0\0\x01\x07\x01\x01"
                     "\xFF\x90\0\x0A\0\0\0\0\0\x0F\0\x01\xFF\x93\0\xFF\xD9"sv},
        {.type = "pct", .preferenceKey = "scanForPICT", .extractor = Plain<&Quarner::quarnePICT>, .imageType = true,
         .fuzzSeed = "\0\0\0\0\0\0\0\x0A\0\x0A\0\x11\x02\xFF\x0C\0\xFF\xFE\0\0\0\x48\0\0\0\x48\0\0\0\0\0\0\0\x0A"
                     "\0\x0A\0\0\0\0\0\x1E\0\xFF"sv,
         .onResourceFork = true},
        {.type = "flate", .preferenceKey = "scanForFlate", .extractor = CompoundFileRow,
         .alsoRuns = {{DeflateRow, RunMode::Queued}},
         .wholeFileSaves = {{.sniffed = "woff", .maxLength = 4'999'999, .savedAs = "woff", .marksHandled = true},
                            {.sniffed = "woff2", .maxLength = 4'999'999, .savedAs = "woff2", .marksHandled = true}},
         // A zlib stream of a GIF header and 300 zero bytes.
         .fuzzSeed = "\x78\xDA\x73\xF7\x74\xB3\xB0\x4C\x64\x18\x05\x44\x03\x00\xF7\xCB\x01\xA9"sv,
         .runsSilently = true},
        {.type = "zip", .preferenceKey = "scanForZip", .extractor = ZipRow, .runMode = RunMode::Queued,
         .alsoRuns = {{ArchivesRow, RunMode::Queued}, {InstallerCabinetRow, RunMode::Sync}},
         // A zip of one stored file, "a.txt" holding "hi".
         .fuzzSeed = "\x50\x4B\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00\x02\x00\x00\x00\x05\x00\x00\x00\x61\x2E\x74\x78\x74\x68\x69"
                     "\x50\x4B\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00\x02\x00\x00\x00"
                     "\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x61\x2E\x74\x78\x74"
                     "\x50\x4B\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x33\x00\x00\x00\x25\x00\x00\x00\x00\x00"sv},
        // Web and mail documents.
        {.type = "base64", .preferenceKey = "scanForBase64", .extractor = Plain<&Quarner::quarneBase64>,
         .runMode = RunMode::Queued,
         // A mail part: a named picture of 195 bytes as base64.
         .fuzzSeed = "Content-Type: image/png; name=\"a.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                     "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"
                     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                     "--b--\r\n"sv},
        {.type = "rtf", .preferenceKey = "scanForRTF", .extractor = Plain<&Quarner::quarneRTF>,
         .fuzzSeed = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard Hello \\{world\\}\\par}"sv,
         .onResourceFork = true},
        {.type = "html", .preferenceKey = "scanForHTML", .extractor = HTMLRow,
         .fuzzSeed = "<!DOCTYPE html>\n<html><head><title>Seed: a/b page</title></head>"
                     "<body><a href=\"http://example.com/x.html\">x</a></body></html>\n"sv},

        // Movies and Flash.
        {.type = "swf", .preferenceKey = "scanForFlash", .extractor = Plain<&Quarner::quarneSWF>,
         // Header, an empty frame rectangle, rate and count, and the End tag.
         .fuzzSeed = "FWS\x06" "\x0F\0\0\0" "\0" "\0\x0C\x01\0" "\0\0"sv},
        {.type = "flv", .preferenceKey = "scanForFLV", .extractor = Plain<&Quarner::quarneFLV>,
         // Header and one video tag of 4 bytes with its trailer.
         .fuzzSeed = "FLV\x01\x01\0\0\0\x09\0\0\0\0" "\x09\0\0\x04\0\0\0\0\0\0\0" "\x12\x34\x56\x78" "\0\0\0\x0F"sv},
        {.type = "wmv", .preferenceKey = "scanForWMV", .extractor = Plain<&Quarner::quarneWMV>,
         .runMode = RunMode::Queued,
         // A header object of 1,024 bytes whose File Properties object
         // records a seekable file of that size.
         .fuzzSeed = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C" "\0\x04\0\0\0\0\0\0"
                     "\x01\0\0\0" "\x01\x02"
                     "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65" "\x68\0\0\0\0\0\0\0"
                     "0123456789abcdef" "\0\x04\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0"
                     "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\x02\0\0\0"
                     "\0\x10\0\0" "\0\x10\0\0" "\0\0\0\0"sv,
         .progressAfterQueuedRun = true},
        {.type = "avi", .preferenceKey = "scanForAVI", .extractor = Plain<&Quarner::quarneAVI>,
         .runMode = RunMode::Queued,
         .fuzzSeed = "RIFF\x10\0\0\0" "AVI " "JUNK\x04\0\0\0" "abcd"sv,
         .progressAfterQueuedRun = true},
        {.type = "mov", .preferenceKey = "scanForMOV", .extractor = Plain<&Quarner::quarneMOV>,
         .runMode = RunMode::Queued,
         .wholeFileSaves = {{.sniffed = "webm", .maxLength = 49'999'999, .savedAs = "webm", .marksHandled = true}},
         // A QuickTime file type atom and a movie atom holding an empty movie header.
         .fuzzSeed = "\0\0\0\x14" "ftypqt  \0\0\0\0qt  " "\0\0\0\x10" "moov" "\0\0\0\x08" "mvhd"sv,
         .progressAfterQueuedRun = true},
        {.type = "mpg", .preferenceKey = "scanForMPG", .extractor = Plain<&Quarner::quarneMPEG>,
         .runMode = RunMode::Queued, .fuzzSeed = MPEGFuzzSeed(), .progressAfterQueuedRun = true},

        {.type = "pdf", .preferenceKey = "scanForPDF", .extractor = PDFRow,
         // One page of text with a classic cross-reference table.
         .fuzzSeed = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n"
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n"
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >> >>\n"
                     "endobj\n4 0 obj\n<< /Length 34 >>\nstream\nBT /F1 12 Tf 10 50 Td (Fuzz) Tj ET\n"
                     "endstream\nendobj\n5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n"
                     "endobj\nxref\n0 6\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
                     "0000000115 00000 n \n0000000241 00000 n \n0000000325 00000 n \ntrailer\n"
                     "<< /Size 6 /Root 1 0 R >>\nstartxref\n395\n%%EOF\n"sv},

        // Sounds.
        {.type = "wav", .preferenceKey = "scanForWav", .extractor = Plain<&Quarner::quarneWAV>,
         .alsoSaves = {"webp", "heic"},
         // 8-bit mono PCM, four samples.
         .fuzzSeed = "RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1F\0\0\x40\x1F\0\0\x01\0\x08\0"
                     "data\x04\0\0\0\x80\x81\x7F\x80"sv},
        {.type = "mp3", .preferenceKey = "scanForMP3", .extractor = Plain<&Quarner::quarneMP3>,
         .runMode = RunMode::Queued, .fuzzSeed = MP3Seed(), .progressAfterQueuedRun = true},
        {.type = "aiff", .preferenceKey = "scanForAIFF", .extractor = AIFFRow, .runMode = RunMode::Queued,
         .alsoSaves = {"caf"},
         .wholeFileSaves = {{.sniffed = "flac", .maxLength = 99'999'999, .savedAs = "flac", .marksHandled = false},
                            {.sniffed = "opus", .maxLength = 4'999'999, .savedAs = "opus", .marksHandled = true}},
         // An AIFF of two 8-bit samples at 11,025 Hz, then a CAF of four 8-bit samples.
         .fuzzSeed = "FORM\0\0\0\x30" "AIFFCOMM\0\0\0\x12\0\x01\0\0\0\x02\0\x08\x40\x0C\xAC\x44\0\0\0\0\0\0"
                     "SSND\0\0\0\x0A\0\0\0\0\0\0\0\0\x01\x02"
                     "caff\0\x01\0\0" "desc\0\0\0\0\0\0\0\x20\x40\xE5\x88\x80\0\0\0\0lpcm\0\0\0\0"
                     "\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0\x08" "data\0\0\0\0\0\0\0\x08\0\0\0\0\x01\x02\x03\x04"sv,
         .progressAfterQueuedRun = true},
        {.type = "au", .preferenceKey = "scanForAU", .extractor = Plain<&Quarner::quarneAU>,
         .runMode = RunMode::Queued,
         // 8-bit linear PCM, 8 kHz, mono, four samples.
         .fuzzSeed = ".snd\0\0\0\x18\0\0\0\x04\0\0\0\x02\0\0\x1F\x40\0\0\0\x01\x01\x02\x03\x04"sv,
         .progressAfterQueuedRun = true},

        {.type = "ascii", .preferenceKey = "scanForASCII", .extractor = ASCIIRow, .runMode = RunMode::Queued,
         .fuzzSeed = "Plain words of a short note, kept whole.\n"sv, .onResourceFork = true},

        // The sound-resource switch: its step reads resource forks (see the scanner).
        {.type = "snd", .preferenceKey = "scanForSND"},

        // Photoshop files are saved whole whatever is searched.
        {.type = "psd",
         .wholeFileSaves = {{.sniffed = "psd", .maxLength = kNoLimit, .savedAs = "psd", .marksHandled = false}}},
    };
    return table;
}

std::vector<Pass> Passes(const FormatRow& row) {
    std::vector<Pass> passes;
    if (!row.extractor) return passes;
    passes.push_back({row.extractor, row.runMode});
    passes.insert(passes.end(), row.alsoRuns.begin(), row.alsoRuns.end());
    return passes;
}

const FormatRow* FindFormat(std::string_view type) {
    const auto& table = DefaultFormatTable();
    const auto it = std::find_if(table.begin(), table.end(), [&](const FormatRow& r) { return r.type == type; });
    return it == table.end() ? nullptr : &*it;
}

std::vector<std::string> SearchableTypes() {
    std::vector<std::string> types;
    for (const auto& row : DefaultFormatTable())
        if (row.extractor) types.emplace_back(row.type);
    std::sort(types.begin(), types.end());
    return types;
}

bool IsImageType(std::string_view savedType) {
    for (const auto& row : DefaultFormatTable()) {
        if (!row.imageType) continue;
        if (row.type == savedType) return true;
        if (std::find(row.alsoSaves.begin(), row.alsoSaves.end(), savedType) != row.alsoSaves.end()) return true;
    }
    return false;
}

std::vector<std::string> ImageTypes() {
    std::vector<std::string> types;
    for (const auto& row : DefaultFormatTable()) {
        if (!row.imageType) continue;
        types.emplace_back(row.type);
        for (auto t : row.alsoSaves) types.emplace_back(t);
    }
    return types;
}

std::string PaddedFuzzSeed(const FormatRow& row) {
    constexpr size_t kSeedSize = 1024;  // above every extractor's smallest buffer
    std::string seed(row.fuzzSeed);
    if (seed.size() < kSeedSize) seed.resize(kSeedSize, ' ');
    return seed;
}

bool IsCameraRawType(std::string_view savedType) {
    for (const auto& row : DefaultFormatTable())
        if (row.alsoSavesCameraRaw &&
            std::find(row.alsoSaves.begin(), row.alsoSaves.end(), savedType) != row.alsoSaves.end())
            return true;
    return false;
}

bool SilentDeflateWanted(int typeCount, const std::string& sniffed, bool fromScript) {
    if (typeCount > 3) return true;
    return (sniffed == "doc" || sniffed == "pps" || sniffed == "xls") && !fromScript;
}

}  // namespace siltra
