// Index pages: every written image at its own size, packed without overlap
// into a 1,200-pixel-wide page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/job_state.h"

namespace siltra {

struct PlacedBox {
    int64_t top = 0, left = 0, right = 0, bottom = 0;
    bool operator==(const PlacedBox&) const = default;
};

// Free space for a w x h box among `placed` on a canvas `canvasWidth` wide.
// `maxBottoms[k]` is the largest bottom of boxes 0..k; `failedSquare[k]` the
// smallest square that did not fit at box k (lowered as boxes are tried).
// `extra` further boxes are examined after the first that offers a place.
PlacedBox FindFreeSpace(const std::vector<PlacedBox>& placed, const std::vector<int64_t>& maxBottoms, int64_t w,
                        int64_t h, int64_t canvasWidth, std::vector<int64_t>& failedSquare, size_t extra);

struct ImageMeasure {
    int64_t width = 0, height = 0;
    std::string comment;  // the file's comment or origin address
    bool fromFile = false;  // width and height were read from the file, not assumed
};
// Reads an image file's pixel size without decoding it (raw files through
// LibRaw, the others through libvips).
using MeasureFunction = std::function<ImageMeasure(const std::string& path)>;
ImageMeasure MeasureImageFile(const std::string& path);

// Writes the page at `pagePath` for `images`; nothing for an empty list.
// Images a browser cannot show get PNG renditions in "thumbnails" inside
// `outputFolder` (the job's folder, shared by all its pages; empty: none),
// made while measuring, or a labelled box where nothing decodes them.
// Measuring stops early when `stop` is set; the page is still written.
void MakeIndexFileFrom(const std::vector<std::string>& images, const std::string& pagePath,
                       const std::string& outputFolder, const std::atomic<bool>* stop,
                       const MeasureFunction& measure = MeasureImageFile);

// Writes the index pages of a finished job: one in its folder for all its
// images, one in each image type's folder for that type's.
class IndexPages final : public JobObserver {
public:
    explicit IndexPages(const FormatTable& table = DefaultFormatTable()) : table_(table) {}
    void jobEnded(const JobEnd& end) override;

private:
    const FormatTable& table_;
};

std::optional<std::string> StringBetweenStrings(const std::string& text, const std::string& start,
                                                const std::string& end);

}  // namespace siltra
