// The command line: "siltra [options*] INPUT...". Options are preference keys
// ("-key value"; a bare flag means yes) that hold for this run only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/preferences.h"

namespace siltra {

struct CommandLine {
    std::vector<std::string> inputs;          // existing paths, "~" expanded
    std::vector<std::string> missingInputs;   // named but not found
    std::vector<std::pair<std::string, PValue>> options;
    // "-fileTypes" as lower-case types separated by commas ("all" expanded
    // to every searchable type); "" when absent.
    std::string fileTypes;
    // "-password": unlocks a single PDF input. Kept apart from the options,
    // which are logged; never shown.
    std::optional<std::string> password;
    bool help = false;
    bool version = false;
    std::string error;                        // a malformed command line
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText(const std::string& programName);
// Keys accepted as options.
bool IsKnownOptionKey(const std::string& key);

}  // namespace siltra
