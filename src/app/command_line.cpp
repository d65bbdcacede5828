/*
 * Turns the argument vector into a CommandLine and builds the usage text. ParseCommandLine walks
 * the arguments after the program name. Each "-key" must pass IsKnownOptionKey, which accepts the
 * boolean keys, the settings' preference keys, the format table's preference keys and a few
 * others. Boolean keys take an optional value word, and every other key needs a value.
 * "-fileTypes" is checked and kept apart from the options, and so is "-password". Bare arguments
 * and everything after "--" become absolute inputs, split by whether they exist. The first error
 * sets `error` and stops parsing, so later arguments are never read.
 */
#include "app/command_line.h"

#include <algorithm>

#include "engine/settings.h"
#include "engine/format_table.h"
#include "engine/paths.h"

#include <filesystem>

namespace siltra {
namespace {

// Keys whose value may be left out. The lookup is a linear search of a fixed list, built once on
// first call.
bool IsBooleanKey(const std::string& key) {
    static const std::vector<std::string> keys = {
        "preserveDates", "quitAfterUse", "returnFoundFolders", "makeIndexFile", "indexToOriginals",
        "returnOnlyLargestFile", "skipRawConversion", "skipWMVConversion", "dontSaveDuplicates",
        "spotlightComments", "showThumbFeedback", "organizeOutput", "placeLogFilesWithResults", "transferEXIF",
        "showResultsInFinder", "fixExtensions", "rawToJPEG", "rawToTIFF", "cloneFolderStructure", "concatenate",
        "partMode", "makeThumbnails", "pdfPageSpliter", "advancedUse"};
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Inputs are logged and named by their full path.
std::string AbsoluteInput(const std::string& arg) {
    const std::string p = ExpandTilde(arg);
    std::error_code ec;
    const auto abs = std::filesystem::absolute(p, ec).lexically_normal().string();
    // When the path cannot be made absolute, the tilde-expanded argument is used as written.
    if (ec || abs.empty()) return p;
    // Drops one trailing slash but keeps the root: "/tmp/x/" gives "/tmp/x", while "/" stays "/".
    return abs.size() > 1 && abs.back() == '/' ? abs.substr(0, abs.size() - 1) : abs;
}

std::string JoinTypes(const std::vector<std::string>& types, const char* separator) {
    std::string out;
    // The separator goes only between items: {"jpg","png"} with "," gives "jpg,png", and an empty
    // list gives "".
    for (const auto& t : types) out += (out.empty() ? "" : separator) + t;
    return out;
}

// The types "-fileTypes" names, checked against the types with an extractor;
// "all" stands for all of them. Sets `error` for a type none handles.
std::string FileTypesArgument(const std::string& value, std::string& error) {
    const std::vector<std::string> known = SearchableTypes();
    // "all" is matched without regard to case and expands to every known type in table order.
    if (ToLower(value) == "all") return JoinTypes(known, ",");
    const std::vector<std::string> types = CommaSeparated(ToLower(value));
    // The first unknown type stops the check and returns an empty string with `error` set, so no
    // partial list is used.
    for (const auto& type : types)
        if (std::find(known.begin(), known.end(), type) == known.end()) {
            error = "-fileTypes: no extractor handles the type \"" + type + "\"; the known types are " +
                    JoinTypes(known, ", ") + " (or all)";
            return {};
        }
    // Reached when CommaSeparated yields no types. The error is set, but the empty join is still
    // returned.
    if (types.empty()) error = "-fileTypes needs at least one type: " + JoinTypes(known, ", ") + " (or all)";
    return JoinTypes(types, ",");
}

bool IsBooleanWord(std::string_view s) {
    const std::string l = ToLower(s);
    // Accepted spellings of a boolean value, in any case, such as "YES" or "False".
    return l == "0" || l == "1" || l == "yes" || l == "no" || l == "true" || l == "false";
}

}  // namespace

// Checks the boolean keys first, then the settings keys, then the format table's keys, then the
// fixed extras.
bool IsKnownOptionKey(const std::string& key) {
    if (IsBooleanKey(key)) return true;
    for (const auto& k : QuarneSettings::preferenceKeys())
        if (k == key) return true;
    for (const auto& row : DefaultFormatTable())
        if (!row.preferenceKey.empty() && row.preferenceKey == key) return true;
    static const std::vector<std::string> others = {"excludeExtensions", "customFileNameFormat", "saveFolder",
                                                    "extractedFolderSuffix", "fileTypes", "partSize", "partOverlap"};
    return std::find(others.begin(), others.end(), key) != others.end();
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    // Starts at 1 because args[0] is the program name.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "-?" || a == "--help") {
            cl.help = true;
            continue;
        }
        if (a == "--version") {
            cl.version = true;
            continue;
        }
        // "--" ends option parsing: every later argument is an input, even one that starts with
        // "-".
        if (a == "--") {
            for (++i; i < args.size(); ++i) {
                const std::string p = AbsoluteInput(args[i]);
                (FileExists(p) ? cl.inputs : cl.missingInputs).push_back(p);
            }
            break;
        }
        // Handled before the generic option branch, so the value is consumed even when it looks
        // like an option.
        if (a == "-password") {
            // Any next argument is the password, even one that starts with "-".
            if (i + 1 >= args.size()) {
                cl.error = "option -password needs a value";
                return cl;
            }
            cl.password = args[++i];
            continue;
        }
        // A lone "-" fails the size test and falls through to become an input path.
        if (a.size() > 1 && a[0] == '-') {
            const std::string key = a.substr(1);
            if (!IsKnownOptionKey(key)) {
                cl.error = "unknown option " + a;
                return cl;
            }
            // The next argument counts as a value only when it exists and is not option-like, so
            // "-saveFolder -x" reports a missing value.
            const bool hasNext = i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-');
            if (IsBooleanKey(key)) {
                // A boolean takes a value only when one is written; otherwise the flag means yes.
                if (hasNext && IsBooleanWord(args[i + 1])) cl.options.emplace_back(key, PValue(args[++i]));
                else cl.options.emplace_back(key, PValue(true));
            } else {
                if (!hasNext) {
                    cl.error = "option " + a + " needs a value";
                    return cl;
                }
                std::string value = args[++i];
                // The save folder is normalised the same way inputs are, so relative paths and "~"
                // resolve against the current directory and home.
                if (key == "saveFolder") value = AbsoluteInput(value);
                if (key == "fileTypes") {
                    // fileTypes goes to its own field, never into `options`; a bad list ends
                    // parsing here.
                    cl.fileTypes = FileTypesArgument(value, cl.error);
                    if (!cl.error.empty()) return cl;
                } else {
                    cl.options.emplace_back(key, PValue(value));
                }
            }
            continue;
        }
        const std::string p = AbsoluteInput(a);
        (FileExists(p) ? cl.inputs : cl.missingInputs).push_back(p);
    }
    return cl;
}

std::string UsageText(const std::string& program) {
    const std::vector<std::string> items = {
        "Siltra usage",
        program + "  [options*] folderToQuarne",
        "",
        "Options",
        "Inherited from Siltra's user interface, with command line overrides",
        "",
        "-h",
        "  print this list.",
        "",
        "-cloneFolderStructure",
        "  overrides Siltra's normal saving location for found files and mirrors the folder structure of the folder "
        "quarned.",
        "",
        "-returnOnlyLargestFile 0|1",
        "  values accepted 0 (default) or 1. If the file has more than one JPG only the largest is saved out "
        "otherwise all found jpg files are saved",
        "",
        "-excludeExtensions extensionsToSkip",
        "  Comma separated list of file extensions to skip eg. jpg,psd",
        "",
        "-saveFolder",
        "  The folder where the results are placed.",
        "",
        "-password secret",
        "  unlocks a single password-protected PDF input (asked for on a terminal when not given).",
        "",
        "-fileTypes jpg,png,...|all",
        "  the types to search for, separated by commas (default jpg; all: every one): " +
            JoinTypes(SearchableTypes(), ", "),
        "",
        "--version",
        "  print the version.",
        "",
        "folderToQuarne",
        "  the folder which will be processed",
        "",
        "",
        "Example",
        program + " -cloneFolderStructure -returnOnlyLargestFile 1 -excludeExtensions jpg,psd -saveFolder "
                  "~/Desktop/Results ~/Desktop/RawTest",
        "",
    };
    std::string out;
    // Each item is followed by a blank line, so the empty items add extra spacing between
    // sections.
    for (const auto& item : items) out += item + "\n\n";
    return out;
}

}  // namespace siltra
