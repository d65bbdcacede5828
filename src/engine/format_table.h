// The formats Siltra knows, in one table: each row is a type the user can
// switch on, with the extractor that searches for it, how the scanner runs
// it, and what else the row stands for (whole-file saves, index pages,
// fuzzing). The preference switches, `-fileTypes all`, the command line's
// type list, the index pages' type list and the fuzz targets all read it, so
// a new format is its extractor file (and `Quarner` method), one row here and
// one sample in the tests' format samples.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffer.h"

namespace siltra {

class Quarner;

// What an extractor row gets to see of the scanner call.
struct ScanCall {
    Quarner& quarner;
    const BufferPtr& data;
    const std::string& from;
    const std::string& originally;
    int recursionLevel;      // the caller's level, passed to container extractors
    bool topLevel;           // the first active scanner call
    bool rawFlag;            // "raw" is among the searched types
    bool transferEXIF;
    // For inflating rows: whether inflated streams are saved as finds (the
    // explicit "flate" pass) or only scanned (the silent pass).
    bool saveInflates = false;
    // Camera raw inputs (top level only): whether a converted copy is wanted,
    // and the settings that shape it.
    bool conversionWanted = false;
    bool tiffBasedRawInput = false;
    bool rawToJPEG = false;
    bool rawToTIFF = false;
    bool saveRadioChosen = false;
    // "tiff" is searched: images taken out of PDFs get a TIFF copy too.
    bool tiffSearched = false;
    // The buffer's sniffed type, and whether a whole-file reader already
    // took the input's text out (the text rows then leave it alone).
    std::string_view sniffed = {};
    bool textHandled = false;
};

// Sync rows run on the scanning thread and add to its count; queued rows
// run in parallel on the scanner call's task group.
enum class RunMode { Sync, Queued };

// One extractor of a row and how the scanner runs it.
struct Pass {
    int (*extractor)(const ScanCall&) = nullptr;
    RunMode runMode = RunMode::Sync;
};

// An input sniffed as `sniffed` and at most `maxLength` bytes long is saved
// whole as `savedAs` at the top level, when the row is searched.
struct WholeFileSave {
    std::string_view sniffed;
    uint64_t maxLength;  // inclusive
    std::string_view savedAs;
    bool marksHandled;   // the type loop is then skipped
};

struct FormatRow {
    std::string_view type;           // the switch, the type folder and the results-log type
    // The key preference stores of earlier versions kept the switch under;
    // empty for a row that is no switch (its whole-file saves always apply).
    std::string_view preferenceKey = {};
    // Searches a buffer; null while no extractor is built for the type (the
    // switch is kept, so stored preferences keep their meaning).
    int (*extractor)(const ScanCall&) = nullptr;
    RunMode runMode = RunMode::Sync;
    // Further extractors of the type, run after the first in this order,
    // each with its own run mode.
    std::vector<Pass> alsoRuns = {};
    bool imageType = false;          // its finds appear on the index pages
    // Further types the extractor saves its finds as ("emf" beside "wmf",
    // camera makes beside "tiff").
    std::vector<std::string_view> alsoSaves = {};
    bool alsoSavesCameraRaw = false;  // those further types are camera raw files
    std::vector<WholeFileSave> wholeFileSaves = {};
    // Bytes that start the fuzzer's corpus for this row: a small file the
    // extractor finds (PaddedFuzzSeed makes it long enough to be searched).
    std::string_view fuzzSeed = {};
    bool progressAfterQueuedRun = false;  // queued media rows report progress when done
    bool runsSilently = false;            // also once per call as the silent deflate pass
    bool onResourceFork = false;          // also on the input's resource fork
    bool atFirstTypeWhenRaw = false;      // brought to the first type when "raw" is searched
};

using FormatTable = std::vector<FormatRow>;
// Every extractor of a row, the first one first; empty when it has none.
std::vector<Pass> Passes(const FormatRow& row);
const FormatTable& DefaultFormatTable();

// The row of `type` in the default table, or null.
const FormatRow* FindFormat(std::string_view type);
// Every type with an extractor, sorted: what `-fileTypes all` searches.
std::vector<std::string> SearchableTypes();
// Whether files saved as `savedType` are images shown on the index pages.
bool IsImageType(std::string_view savedType);
// The image types that get a folder of their own with its own index page.
std::vector<std::string> ImageTypes();
// The row's fuzz seed, padded past every extractor's smallest buffer.
std::string PaddedFuzzSeed(const FormatRow& row);
// Whether files saved as `savedType` are camera raw files.
bool IsCameraRawType(std::string_view savedType);

// The silent deflate scan runs with more than three types, or for Office
// binaries when the job did not come from a script.
bool SilentDeflateWanted(int typeCount, const std::string& sniffed, bool fromScript);

}  // namespace siltra
