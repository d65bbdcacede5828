/*
 * Maps photo-library menu titles to input paths and queues jobs for them on the controller.
 * IThumbFolder scans the first-level entries of several mount roots in order and returns the first
 * one holding "Photos/Thumbs". IPhotoSourcePath prefers the segment file of each thumbnail cache
 * when it exists. ApertureSourceFor starts from the default library path, takes LibraryPath from
 * the Aperture preferences plist when that value is non-empty, and picks a filename filter from
 * the title.
 */
#include "app/photo_library.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/buffer.h"
#include "engine/paths.h"
#include "engine/plist.h"
#include "engine/quarne_controller.h"

namespace siltra {

std::optional<std::string> IThumbFolder() {
    const char* user = std::getenv("USER");
    std::vector<std::string> roots;
    if (user && *user) {
        roots.push_back(std::string("/media/") + user);
        roots.push_back(std::string("/run/media/") + user);
    }
    roots.push_back("/mnt");
    roots.push_back("/Volumes");
    for (const auto& root : roots) {
        std::error_code ec;
        // The error_code form means a missing root yields no entries instead of throwing.
        for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
            const std::string candidate = e.path().string() + "/Photos/Thumbs";
            if (IsDirectory(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> IPhotoSourcePath(const std::string& title) {
    const std::string lib = ExpandTilde("~/Pictures/iPhoto Library/");
    auto either = [&](const char* segment, const char* whole) {
        // Returns the segment file when it exists, otherwise the whole file, without checking that
        // the whole file exists.
        return FileExists(lib + segment) ? lib + segment : lib + whole;
    };
    if (title == "iPod Photo Cache") return lib + "iPod Photo Cache";
    if (title == "JPEG Thumbs") return either("ThumbJPGSegment.data", "ThumbJPG.data");
    if (title == "64 x 64 Thumbs") return either("Thumb64Segment.data", "Thumb64.data");
    if (title == "32 x 32 Thumbs") return either("Thumb32Segment.data", "Thumb32.data");
    // For an unknown title, quarneIPhoto queues nothing.
    return std::nullopt;
}

ApertureSource ApertureSourceFor(const std::string& title) {
    ApertureSource s{ExpandTilde("~/Pictures/Aperture Library.aplibrary"), ""};
    // Reads at most 4 MiB of the plist; when it is unreadable, the default library path stands.
    auto r = ReadWholeFile(ExpandTilde("~/Library/Preferences/com.apple.Aperture.plist"), 4u << 20);
    if (r.buffer)
        if (auto d = FromPlist(std::string(r.buffer->view().asString())))
            if (auto it = d->find("LibraryPath"); it != d->end())
                if (auto p = it->second.asString(); p && !p->empty()) s.path = ExpandTilde(*p);
    // Titles other than these two leave the filter empty.
    if (title == "Thumbnails") s.filenameFilter = "AP.Thumbnails";
    if (title == "Previews") s.filenameFilter = "/Previews/";
    return s;
}

void quarneIPhoto(QuarneController& controller, const std::string& title) {
    if (auto path = IPhotoSourcePath(title)) controller.threadQuarne({*path});
}

void quarneAperture(QuarneController& controller, const std::string& title) {
    const ApertureSource source = ApertureSourceFor(title);
    // The filter is set before the job is queued, so the job uses the filter for this title.
    controller.setFilenameFilterSubstring(source.filenameFilter);
    controller.threadQuarne({source.path});
}

}  // namespace siltra
