/*
 * Builds the scanner's fixed tables as function-local statics, each made once on its first call
 * and returned by reference. The tables are the format switches with their older preference keys,
 * the extractor rows with their run mode and flags, and the whole-file saves by sniffed type. Rows
 * reach the Quarner only through the ScanCall they are given. The JPEG and TIFF rows first try a
 * camera-raw conversion and report 0 when it succeeds.
 */
#include "engine/dispatch_table.h"

#include <algorithm>

#include "engine/paths.h"
#include "engine/quarner.h"

namespace siltra {

// The 28 switches in their listed order, each user type paired with the key older stores kept it
// under.
const std::vector<FormatSwitch>& FormatSwitches() {
    static const std::vector<FormatSwitch> switches = {
        {"pdf", "scanForPDF"},     {"jpg", "scanForJPEG"},  {"jp2", "scanForJP2"},   {"gif", "scanForGIF"},
        {"png", "scanForPNG"},     {"swf", "scanForFlash"}, {"flv", "scanForFLV"},   {"base64", "scanForBase64"},
        {"bmp", "scanForBmp"},     {"wav", "scanForWav"},   {"flate", "scanForFlate"}, {"zip", "scanForZip"},
        {"ascii", "scanForASCII"}, {"rtf", "scanForRTF"},   {"tiff", "scanForTIFF"}, {"wmf", "scanForWMF"},
        {"pct", "scanForPICT"},    {"eps", "scanForEPS"},   {"wmv", "scanForWMV"},   {"avi", "scanForAVI"},
        {"mov", "scanForMOV"},     {"mpg", "scanForMPG"},   {"mp3", "scanForMP3"},   {"aiff", "scanForAIFF"},
        {"au", "scanForAU"},       {"snd", "scanForSND"},   {"raw", "scanForRAW"},   {"html", "scanForHTML"},
    };
    return switches;
}

// Linear, exact and case-sensitive: "pdf" matches but "PDF" does not.
bool IsSwitchType(std::string_view type) {
    const auto& s = FormatSwitches();
    return std::any_of(s.begin(), s.end(), [&](const FormatSwitch& f) { return f.type == type; });
}

namespace {

// JPEGs, or for a camera raw input the converted image when one is wanted
// (and not already saved beside the input), falling back to its previews.
int JPEGRow(const ScanCall& c) {
    // The conversion path is tried only when a converted copy is wanted and raw-to-JPEG is set;
    // otherwise the plain JPEG search runs.
    if (c.conversionWanted && c.rawToJPEG) {
        // With the save radio not chosen, a .jpg at the from-path with its extension taken off
        // means nothing is extracted and 0 is reported.
        if (!c.saveRadioChosen && FileExists(DeletingPathExtension(c.from) + ".jpg")) return 0;
        // A successful conversion reports 0; a failed one falls through to searching the data for
        // JPEGs.
        if (c.quarner.quarneRAW(c.data, c.from, c.originally, "jpg")) return 0;
    }
    return c.quarner.quarneJPEG(c.data, c.from, c.originally, c.transferEXIF);
}

// TIFFs: for a raw input the converted TIFF when wanted; else the walker,
// which names raw files by camera when raw files are searched.
int TIFFRow(const ScanCall& c) {
    // A successful TIFF conversion ends the row with 0, as in the JPEG row.
    if (c.conversionWanted && c.rawToTIFF && c.quarner.quarneRAW(c.data, c.from, c.originally, "tiff")) return 0;
    // The walker is skipped only for a top-level TIFF-based raw input while "raw" is not searched;
    // that case reports 0.
    if (c.rawFlag || !c.topLevel || !c.tiffBasedRawInput)
        return c.quarner.quarneTIFF(c.data, c.from, c.originally, c.rawFlag);
    return 0;
}

// Runs the three raw walkers in turn, drops their results and always reports 0.
int RawRow(const ScanCall& c) {
    c.quarner.quarneCRW(c.data, c.from, c.originally);
    c.quarner.quarneMRW(c.data, c.from, c.originally);
    c.quarner.quarneRAF(c.data, c.from, c.originally);
    return 0;
}

}  // namespace

// Positional fields after the run function are runsSilently, onResourceFork and
// atFirstTypeWhenRaw. Here only the tiff row sets atFirstTypeWhenRaw and only the pct row sets
// onResourceFork.
const DispatchTable& DefaultDispatchTable() {
    static const DispatchTable table = {
        {"jpg", RunMode::Sync, true, JPEGRow},
        {"tiff", RunMode::Sync, true, TIFFRow, false, false, true},
        {"raw", RunMode::Queued, false, RawRow},
        {"png", RunMode::Queued, true,
         [](const ScanCall& c) { return c.quarner.quarnePNG(c.data, c.from, c.originally); }},
        {"gif", RunMode::Sync, true,
         [](const ScanCall& c) { return c.quarner.quarneGIF(c.data, c.from, c.originally); }},
        {"bmp", RunMode::Sync, true,
         [](const ScanCall& c) { return c.quarner.quarneBMP(c.data, c.from, c.originally); }},
        {"eps", RunMode::Queued, false,
         [](const ScanCall& c) { return c.quarner.quarneEPS(c.data, c.from, c.originally); }},
        {"wmf", RunMode::Queued, false,
         [](const ScanCall& c) { return c.quarner.quarneWMF(c.data, c.from, c.originally); }},
        {"jp2", RunMode::Sync, false,
         [](const ScanCall& c) { return c.quarner.quarneJP2(c.data, c.from, c.originally); }},
        {"pct", RunMode::Sync, false,
         [](const ScanCall& c) { return c.quarner.quarnePICT(c.data, c.from, c.originally); }, false, true},
    };
    return table;
}

// With 4 types this is true whatever was sniffed. With 3 types it is true for "xls" when not from
// a script, and false for "doc" when from a script.
bool SilentDeflateWanted(int typeCount, const std::string& sniffed, bool fromScript) {
    if (typeCount > 3) return true;
    return (sniffed == "doc" || sniffed == "pps" || sniffed == "xls") && !fromScript;
}

// maxLength is inclusive, so an ico of exactly 999,999 bytes is saved and one byte more is not.
// UINT64_MAX rows have no length limit in effect, and psd's empty needs list means it is always
// saved.
const std::vector<WholeFileSave>& WholeFileSaves() {
    static const std::vector<WholeFileSave> saves = {
        {"ico", 999'999, {"bmp"}, "ico", true},
        {"woff", 4'999'999, {"flate"}, "woff", true},
        {"flac", 99'999'999, {"aiff"}, "flac", false},
        {"opus", 4'999'999, {"aiff"}, "opus", true},
        {"webm", 49'999'999, {"mov"}, "webm", true},
        {"woff2", 4'999'999, {"flate"}, "woff2", true},
        {"icns", UINT64_MAX, {"tiff"}, "icns", false},
        {"psd", UINT64_MAX, {}, "psd", false},
    };
    return saves;
}

}  // namespace siltra
