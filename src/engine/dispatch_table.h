// The declarative tables of the scanner: the per-format switches, the data
// extractors run for each type, and the whole-file saves by sniffed type.
// Adding a format means one row here and its extractor file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffer.h"

namespace siltra {

class Quarner;

// A user-visible format switch and the preference key older stores used.
struct FormatSwitch {
    std::string_view type;
    std::string_view earlierKey;
};
const std::vector<FormatSwitch>& FormatSwitches();
bool IsSwitchType(std::string_view type);

// What a data extractor row gets to see of the scanner call.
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
};

enum class RunMode { Sync, Queued };

struct DispatchRow {
    std::string_view type;
    RunMode mode;
    // Queued media rows report progress after they finish.
    bool mediaProgress;
    int (*run)(const ScanCall&);
    // Also run once per scanner call, at its first type, when the silent
    // deflate scan is wanted.
    bool runsSilently = false;
    // Also run on the input's resource fork, when it has one (sync).
    bool onResourceFork = false;
    // Also run at the first type of the loop when "raw" is searched.
    bool atFirstTypeWhenRaw = false;
};

// The silent deflate scan runs with more than three types, or for Office
// binaries when the job did not come from a script.
bool SilentDeflateWanted(int typeCount, const std::string& sniffed, bool fromScript);

using DispatchTable = std::vector<DispatchRow>;
const DispatchTable& DefaultDispatchTable();

// Whole-file saves at the top level, by sniffed type.
struct WholeFileSave {
    std::string_view sniffed;
    uint64_t maxLength;                     // inclusive
    std::vector<std::string_view> needs;    // one of these types must be searched (none: always)
    std::string_view savedAs;
    bool marksHandled;
};
const std::vector<WholeFileSave>& WholeFileSaves();

}  // namespace siltra
