// The photo-library sources of the menus: a music player's thumbnail
// folder, a photo library's caches and an Aperture library, and the jobs
// that search them.
#pragma once

#include <optional>
#include <string>

namespace siltra {

class QuarneController;

// Mounted volumes holding a music player's photo thumbnails ("Photos/Thumbs").
std::optional<std::string> IThumbFolder();
// The inputs the photo-library menu items stand for.
std::optional<std::string> IPhotoSourcePath(const std::string& title);
struct ApertureSource {
    std::string path;
    std::string filenameFilter;
};
ApertureSource ApertureSourceFor(const std::string& title);

// Queue a job on the source a menu item names.
void quarneIPhoto(QuarneController& controller, const std::string& title);
void quarneAperture(QuarneController& controller, const std::string& title);

}  // namespace siltra
