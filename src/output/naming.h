// Output-folder rules, type folders and unique paths.
#pragma once

#include <optional>
#include <string>
#include <vector>


namespace siltra {

// The first free variant of `path`: "base-N.ext" for N = 1..9,999, then
// longer suffixes; never a path that exists.
std::string UniquePathName(const std::string& path);

// "Chrome Cache", "FireFox Cache", "Safari Cache" or none, from an input path.
std::optional<std::string> CacheNameForPath(const std::string& path);

struct OutputFolderRequest {
    std::vector<std::string> inputs;
    std::string scriptedResultsFolder;
    int64_t saveRadioChosen = 1;
    std::string saveFolder = "~/Siltra";
    std::optional<std::string> extractedFolderSuffix;  // none: " Quarne"
    bool organizeOutput = true;
    bool cloneFolderStructure = false;
};

struct OutputFolderChoice {
    std::string path;
    bool existsAlready = false;  // the inputs' own folder is used
};

// Where a job writes; creates nothing but `saveFolder` itself.
OutputFolderChoice CalculateQuarneOutputFolder(const OutputFolderRequest& request);

// The folder a found file of `type` goes into, and the extension it gets.
struct TypeFolder {
    std::string folder;
    std::string extension;
};
TypeFolder TypeFolderFor(const std::string& type);

}  // namespace siltra
