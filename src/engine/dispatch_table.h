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
};

enum class RunMode { Sync, Queued };

struct DispatchRow {
    std::string_view type;
    RunMode mode;
    // Queued media rows report progress after they finish.
    bool mediaProgress;
    int (*run)(const ScanCall&);
};

using DispatchTable = std::vector<DispatchRow>;
const DispatchTable& DefaultDispatchTable();

// Whole-file saves at the top level, by sniffed type.
struct WholeFileSave {
    std::string_view sniffed;
    uint64_t maxLength;                     // inclusive
    std::vector<std::string_view> needs;    // one of these types must be searched
    std::string_view savedAs;
    bool marksHandled;
};
const std::vector<WholeFileSave>& WholeFileSaves();

}  // namespace siltra
