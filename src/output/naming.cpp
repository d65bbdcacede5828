/*
 * Decides where a job writes and what each found file is called. CalculateQuarneOutputFolder picks
 * the job folder from the request, using CacheNameForPath to name browser-cache inputs and
 * UniquePathName so that an existing folder is reused only when it is the inputs' own folder.
 * TypeFolderFor maps a found file's type to its sub-folder and extension.
 */
#include "output/naming.h"

#include <sys/stat.h>

#include "engine/buffer.h"
#include "engine/limits.h"
#include "engine/paths.h"

namespace siltra {

std::string UniquePathName(const std::string& path) {
    if (!FileExists(path)) return path;
    const std::string ext = PathExtension(path);
    const std::string base = ext.empty() ? path : DeletingPathExtension(path);
    auto variant = [&](const std::string& suffix) { return ext.empty() ? base + suffix : base + suffix + "." + ext; };
    // Numbered names come before the extension: if "photo.jpg" is taken, "photo-1.jpg" is tried
    // first, and a path without an extension such as "notes" gives "notes-1".
    for (int i = 1; i <= limits::kMaxUniqueSuffix; ++i)
        if (std::string p = variant("-" + std::to_string(i)); !FileExists(p)) return p;
    // All numbered names are taken: count on with a second number, never
    // overwriting anything.
    for (long i = 1;; ++i)
        if (std::string p = variant("-" + std::to_string(limits::kMaxUniqueSuffix) + "-" + std::to_string(i));
            !FileExists(p))
            return p;
}

std::optional<std::string> CacheNameForPath(const std::string& path) {
    // These are substring tests run in this order, so the first one that matches names the cache.
    if (path.find("Google/Chrome") != std::string::npos) return "Chrome Cache";
    if (path.find("/Firefox") != std::string::npos) return "FireFox Cache";
    if (path.find("com.apple.Safari") != std::string::npos) return "Safari Cache";
    return std::nullopt;
}

OutputFolderChoice CalculateQuarneOutputFolder(const OutputFolderRequest& r) {
    if (r.inputs.empty()) return {UniquePathName(ExpandTilde("~/Desktop/Quarne")), false};
    const std::string& first = r.inputs.front();
    const std::string& last = r.inputs.back();
    const std::string lastStem = DeletingPathExtension(LastPathComponent(last));

    // A scripted folder is used only when it exists as a directory; otherwise the settings decide.
    if (!r.scriptedResultsFolder.empty() && IsDirectory(ExpandTilde(r.scriptedResultsFolder))) {
        const std::string folder = r.inputs.size() == 1
                                       ? r.scriptedResultsFolder + "/" + DeletingPathExtension(LastPathComponent(first)) + " Quarne"
                                       : r.scriptedResultsFolder + "/Quarne";
        return {UniquePathName(ExpandTilde(folder)), false};
    }
    const std::string suffix = r.extractedFolderSuffix.value_or(" Quarne");

    OutputFolderChoice candidate;
    // The candidate is built only when the save choice is not 1. Only the first and last inputs
    // are compared; if they share a parent, that folder is returned as is and marked as existing.
    if (r.saveRadioChosen != 1) {
        const std::string p1 = DeletingLastPathComponent(first), p2 = DeletingLastPathComponent(last);
        if (!r.organizeOutput && p1 == p2) {
            candidate = {p1, true};
        } else {
            // Up to two extensions are removed, so "/x/disk.img.gz" gives "/x/disk Quarne" with
            // the default suffix.
            candidate = {UniquePathName(DeletingPathExtension(DeletingPathExtension(last)) + suffix), false};
        }
    }
    const auto cacheName = CacheNameForPath(last);

    // Cloning takes precedence over the candidate built above.
    if (r.saveRadioChosen == 1 || r.cloneFolderStructure) {
        const std::string saveFolder = ExpandTilde(r.saveFolder);
        mkdir(saveFolder.c_str(), 0755);  // usually exists; a failure shows when the job folder is made
        std::string folder;
        if (r.cloneFolderStructure) {
            folder = r.inputs.size() == 1 ? r.saveFolder + "/" + lastStem : r.saveFolder;
        } else if (r.inputs.size() > 1 && !cacheName) {
            folder = r.saveFolder + "/Quarne";
        } else {
            folder = r.saveFolder + "/" + (cacheName ? *cacheName : lastStem) + suffix;
        }
        return {UniquePathName(ExpandTilde(folder)), false};
    }
    if (!candidate.path.empty()) return candidate;
    // This point is reached only when the candidate path came out empty.
    if (cacheName || r.inputs.size() == 1)
        return {UniquePathName(ExpandTilde("~/Desktop/" + (cacheName ? *cacheName : lastStem) + " Quarne")), false};
    return {UniquePathName(ExpandTilde("~/Desktop/Quarne")), false};
}

// An empty type goes to "other" with no extension, "hdr" goes to "cab", both URL lists go to
// "URLs", and any other type names both its folder and its extension.
TypeFolder TypeFolderFor(const std::string& type) {
    if (type.empty()) return {"other", ""};
    if (type == "hdr") return {"cab", "hdr"};
    if (type == "urls.txt") return {"URLs", "txt"};
    if (type == "urls.html") return {"URLs", "html"};
    return {type, type};
}

}  // namespace siltra
