// Fix-extensions mode: nothing is extracted; inputs whose contents are a
// picture or document of another type than their extension says get a shell
// line that renames them, and one that undoes it.
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

// The types whose inputs are worth renaming when their extension is wrong.
bool IsFixableType(const std::string& type) { return type == "jpg" || type == "tif" || type == "psd" || type == "png"; }

// Shell words in single quotes, for logs meant to be run as scripts.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace

void QuarneController::fixExtensionsStep(const std::string& sniffed, const std::string& originally) {
    const std::string ext = LowerExtension(originally);
    if (sniffed != ext && IsFixableType(sniffed)) {
        const std::string fixed = originally + "." + sniffed;
        logs_.fixExtensions("mv " + ShellQuote(originally) + " " + ShellQuote(fixed) + "\n",
                            "mv " + ShellQuote(fixed) + " " + ShellQuote(originally) + "\n");
    }
    const std::string stem = DeletingPathExtension(originally);
    if (EndsWith(stem, "_edTMP")) {
        const std::string base = stem.substr(0, stem.size() - 6);
        const std::string withExt = PathExtension(originally).empty() ? base : base + "." + PathExtension(originally);
        if (FileExists(base) || FileExists(withExt)) logs_.fixExtensions("rm " + ShellQuote(originally) + " \n", "");
    }
}

}  // namespace siltra
