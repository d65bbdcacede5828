#include "output/index_page.h"

#include <oneapi/tbb/parallel_for_each.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "engine/buffer.h"
#include "engine/diagnostics.h"
#include "engine/digest.h"
#include "engine/file_ops.h"
#include "engine/format_table.h"
#include "engine/paths.h"
#include "engine/limits.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "output/naming.h"
#include "output/renditions.h"

namespace siltra {
namespace {

constexpr int64_t kCanvasWidth = 1200;
constexpr int64_t kBoxMargin = 20;
constexpr int64_t kMaxDisplayWidth = 1180;
constexpr int64_t kDefaultPageHeight = 950;
constexpr int64_t kInnerMargin = 10;
constexpr size_t kMeasureSlices = 16;

bool Overlaps(const PlacedBox& a, const PlacedBox& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A candidate fits when it stays inside the canvas and overlaps no placed
// box; only boxes whose running maximum bottom passes its top can overlap.
bool Fits(const PlacedBox& c, const std::vector<PlacedBox>& placed, const std::vector<int64_t>& maxBottoms,
          int64_t canvasWidth) {
    if (c.right > canvasWidth) return false;
    for (size_t k = placed.size(); k-- > 0;) {
        if (maxBottoms[k] <= c.top) break;
        if (Overlaps(c, placed[k])) return false;
    }
    return true;
}

std::array<PlacedBox, 3> Candidates(const PlacedBox& r, int64_t w, int64_t h) {
    return {PlacedBox{r.top, r.right, r.right + w, r.top + h},        // right of r
            PlacedBox{r.bottom, 0, w, r.bottom + h},                  // at the left edge below r
            PlacedBox{r.bottom, r.left, r.left + w, r.bottom + h}};   // below r
}


// The size an image is shown at: no taller than the page, no wider than 1,180.
std::pair<int64_t, int64_t> ShownSize(int64_t w, int64_t h, int64_t maxHeight) {
    if (h > maxHeight && h > 0) {
        w = maxHeight * w / h;
        h = maxHeight;
    }
    if (w >= kMaxDisplayWidth + 1) {
        h = h * kMaxDisplayWidth / w;
        w = kMaxDisplayWidth;
    }
    return {w, h};
}

// A found file's address from a page in `pageFolder`: relative below it, else absolute.
std::string FileAddress(const std::string& pageFolder, const std::string& path) {
    if (StartsWith(path, pageFolder + "/")) return PercentEncodePath(path.substr(pageFolder.size() + 1));
    return "file://" + PercentEncodePath(path);
}

// Relative even from a type folder's page ("../thumbnails/..."), so the
// output folder can be moved as a whole.
std::string RenditionAddress(const std::string& pageFolder, const std::string& rendition) {
    const std::string relative = std::filesystem::path(rendition).lexically_relative(pageFolder).generic_string();
    if (relative.empty() || !StartsWith(rendition, "/") || !StartsWith(pageFolder, "/")) return FileAddress(pageFolder, rendition);
    return PercentEncodePath(relative);
}

// Named after the found file and a digest of its whole path: found files in
// different folders often share a name, and every page of the job must
// arrive at the same rendition for the same file.
std::string RenditionName(const std::string& path) {
    const std::string digest =
        Md5DigestString(ByteView(reinterpret_cast<const uint8_t*>(path.data()), path.size())).substr(0, 16);
    return DeletingPathExtension(LastPathComponent(path)).substr(0, 60) + "-" + digest + ".png";
}

// A rendition made since the found file was last written is reused, so the
// type folders' pages do not decode again what the job's page did. The
// file's status-change time counts, as its modification time may have been
// set back to its source's.
bool RenditionIsCurrent(const std::string& rendition, const std::string& path) {
    struct stat made {}, file {};
    if (stat(rendition.c_str(), &made) != 0 || stat(path.c_str(), &file) != 0) return false;
    return std::pair(made.st_mtim.tv_sec, made.st_mtim.tv_nsec) >= std::pair(file.st_ctim.tv_sec, file.st_ctim.tv_nsec);
}

std::string UpperCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "41.4 KB": the size a file manager shows.
std::string ByteSizeText(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    for (; size >= 1024 && unit + 1 < std::size(units); ++unit) size /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
    return text;
}

}  // namespace

PlacedBox FindFreeSpace(const std::vector<PlacedBox>& placed, const std::vector<int64_t>& maxBottoms, int64_t w,
                        int64_t h, int64_t canvasWidth, std::vector<int64_t>& failedSquare, size_t extra) {
    const size_t count = placed.size();
    if (count == 0) return {0, 0, w, h};

    // Skip the boxes where a square no larger than this box's smaller side
    // already failed, then the ones where it fails now.
    const int64_t m = std::min(w, h);
    const size_t firstWorth = static_cast<size_t>(
        std::lower_bound(failedSquare.begin(), failedSquare.begin() + static_cast<long>(count), m) - failedSquare.begin());
    size_t fitsAt = count;
    for (size_t k = firstWorth; k < count && fitsAt == count; ++k)
        for (const PlacedBox& c : Candidates(placed[k], m, m))
            if (Fits(c, placed, maxBottoms, canvasWidth)) {
                fitsAt = k;
                break;
            }
    const size_t s = fitsAt > 0 ? fitsAt - 1 : 0;
    for (size_t k = 0; k < s; ++k) failedSquare[k] = std::min(failedSquare[k], m);

    std::optional<PlacedBox> best;
    std::optional<size_t> firstOffering;
    for (size_t k = s; k < count; ++k) {
        if (firstOffering && k > *firstOffering + extra) break;
        for (const PlacedBox& c : Candidates(placed[k], w, h)) {
            if (!Fits(c, placed, maxBottoms, canvasWidth)) continue;
            if (!best || c.top < best->top) best = c;
            if (!firstOffering) firstOffering = k;
        }
    }
    return best.value_or(PlacedBox{0, 0, w, h});
}

ImageMeasure MeasureImageFile(const std::string& path) {
    ImageMeasure m{128, 128, "", false};
    if (auto c = GetExtendedAttribute(path, "user.xdg.comment")) m.comment = *c;
    else if (auto o = GetExtendedAttribute(path, "user.xdg.origin.url")) m.comment = *o;
    // libvips would read a TIFF-based raw file's first directory, often a small preview.
    if (IsCameraRawType(LowerExtension(path))) {
        if (const auto size = RawPixelSize(path)) std::tie(m.width, m.height, m.fromFile) = std::tuple(size->first, size->second, true);
        return m;
    }
    const auto size = ImagePixelSize(path);
    if (!size) return m;
    const auto [w, h] = *size;
    if (w <= 0 || h <= 0) {
        m.width = m.height = 30;
        return m;
    }
    m.width = w;
    m.height = h;
    m.fromFile = true;
    return m;
}

std::optional<std::string> StringBetweenStrings(const std::string& text, const std::string& start,
                                                const std::string& end) {
    const size_t a = text.find(start);
    if (a == std::string::npos) return std::nullopt;
    const size_t from = a + start.size();
    const size_t b = text.find(end, from);
    if (b == std::string::npos) return std::nullopt;
    return text.substr(from, b - from);
}

void MakeIndexFileFrom(const std::vector<std::string>& images, const std::string& pagePath,
                       const std::string& outputFolder, const std::atomic<bool>* stop, const MeasureFunction& measure) {
    if (images.empty()) return;
    DebugLog("Index start");
    std::string begin = "<html>\n<head>\n<title>Index!</title>\n<body>\n", end = "</body></html>\n";
    int64_t pageHeight = kDefaultPageHeight;
    auto tmpl = ReadWholeFile(ResourceDirectory() + "/Panoramic Index Template.html", 1 << 20);
    if (tmpl.buffer) {
        const std::string t(tmpl.buffer->view().asString());
        const size_t body = t.find("<body>"), bodyEnd = t.find("</body>");
        if (body != std::string::npos && bodyEnd != std::string::npos) {
            begin = t.substr(0, body + 6) + "\n";
            end = t.substr(bodyEnd);
            if (auto height = StringBetweenStrings(t, "height:", "px"))
                if (const long h = std::strtol(height->c_str(), nullptr, 10); h != 0) pageHeight = h;
        }
    }
    const int64_t maxHeight = pageHeight - 2 * kInnerMargin;

    // Only a page with something to render makes the renditions' folder.
    std::string renditionFolder;
    if (!outputFolder.empty() && std::any_of(images.begin(), images.end(), [](const std::string& p) {
            return !BrowserShowsImageType(LowerExtension(p));
        }))
        renditionFolder = outputFolder + "/thumbnails";
    if (!renditionFolder.empty() && !MakeFolder(renditionFolder)) {
        DebugLog("no folder for renditions: " + renditionFolder);
        renditionFolder.clear();
    }

    // Measure, and render what a browser cannot show, in parallel in up to 16 slices.
    struct Shown {
        ImageMeasure measure;           // as read from the file
        int64_t width = 0, height = 0;  // on the page
        std::string rendition;          // none: the file itself, or a labelled box
    };
    std::map<std::string, Shown> measured;
    std::mutex measuredMutex;
    const auto slices = ArrayOfArrays(images, kMeasureSlices);
    tbb::parallel_for_each(slices.begin(), slices.end(), [&](const std::vector<std::string>& slice) {
        for (const auto& path : slice) {
            if (stop && stop->load()) break;
            Shown s;
            s.measure = measure(path);
            std::tie(s.width, s.height) = ShownSize(s.measure.width, s.measure.height, maxHeight);
            if (!renditionFolder.empty() && !BrowserShowsImageType(LowerExtension(path)) && !(stop && stop->load())) {
                const std::string rendition = renditionFolder + "/" + RenditionName(path);
                if (RenditionIsCurrent(rendition, path) || WriteRendition(path, s.width, s.height, rendition))
                    s.rendition = rendition;
            }
            std::lock_guard lock(measuredMutex);
            measured[path] = std::move(s);
        }
    });
    DebugLog("Index middle");

    const std::string folder = DeletingLastPathComponent(pagePath);
    std::vector<PlacedBox> placed;
    std::vector<int64_t> maxBottoms, failedSquare(images.size() + 1, kCanvasWidth);
    struct Entry {
        std::string html;
        int64_t top;
    };
    std::vector<Entry> entries;
    for (size_t n = 0; n < images.size(); ++n) {
        const std::string& path = images[n];
        const auto it = measured.find(path);
        const Shown shown = it != measured.end() ? it->second : Shown{};
        const int64_t w = shown.width, h = shown.height;
        const std::string size = (w && h) ? " alt=\"\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"" : "";
        const size_t extra = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(n) - static_cast<int64_t>(images.size()) + 30));
        const PlacedBox box = FindFreeSpace(placed, maxBottoms, w + kBoxMargin, h + kBoxMargin, kCanvasWidth, failedSquare, extra);
        placed.push_back(box);
        maxBottoms.push_back(maxBottoms.empty() ? box.bottom : std::max(maxBottoms.back(), box.bottom));
        const std::string position = "position:absolute;left:" + std::to_string(box.left) + "px;top:" + std::to_string(box.top) + "px";
        const std::string style = " style=\"" + position + "\"";
        const std::string& comment = shown.measure.comment;
        const bool link = StartsWith(comment, "http:");
        const std::string ext = LowerExtension(path);
        std::string html;
        if (BrowserShowsImageType(ext)) {
            const std::string prefix = link ? "<a href=\"" + EscapeHTML(comment) + "\">" : "";
            const std::string suffix = link ? "</a>" : "";
            html = prefix + "<img src=\"" + EscapeHTML(FileAddress(folder, path)) + "\"" + size + style + " />" + suffix + "\n";
        } else {
            // Stands for the found file, so it links there; an origin address moves to the hover text.
            const std::string title = LastPathComponent(path) + (link ? " (" + comment + ")" : "");
            const std::string anchor = "<a href=\"" + EscapeHTML(FileAddress(folder, path)) + "\" title=\"" + EscapeHTML(title) + "\"";
            if (!shown.rendition.empty()) {
                html = anchor + "><img src=\"" + EscapeHTML(RenditionAddress(folder, shown.rendition)) + "\"" + size + style + " /></a>\n";
            } else {
                // Where the image would be drawn: the template's 10-pixel image margin included.
                std::string label = EscapeHTML(ext.empty() ? "FILE" : UpperCase(ext));
                if (const auto bytes = FileSize(path)) label += " " + EscapeHTML(ByteSizeText(*bytes));
                if (shown.measure.fromFile)
                    label += "<br />" + std::to_string(shown.measure.width) + " &times; " + std::to_string(shown.measure.height);
                const std::string boxSize = (w && h) ? ";width:" + std::to_string(w) + "px;height:" + std::to_string(h) + "px" : "";
                html = anchor + " style=\"" + position + boxSize + ";margin:" + std::to_string(kBoxMargin / 2) +
                       "px;box-sizing:border-box;display:flex;align-items:center;justify-content:center;"
                       "overflow:hidden;text-align:center;border:1px dashed #777;background:#2c2c2c;color:#ddd;"
                       "font:12px/1.4 sans-serif;text-decoration:none\">" + label + "</a>\n";
            }
        }
        entries.push_back({std::move(html), box.top});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.top < b.top; });
    std::string page = begin;
    for (const auto& e : entries) page += e.html;
    page += end;
    std::string error;
    if (!WriteFileAtomically(pagePath, ByteView(reinterpret_cast<const uint8_t*>(page.data()), page.size()), &error))
        DebugLog("index page not written: " + error);
    DebugLog("Index end");
}

void IndexPages::jobEnded(const JobEnd& end) {
    const bool stopped = end.stop && end.stop->load();
    if (!end.indexPagesWanted || end.images.empty() || end.images.size() >= limits::kMaxIndexImages ||
        end.photoLibrary || stopped || end.outputFolder.empty() || !IsDirectory(end.outputFolder))
        return;
    MakeIndexFileFrom(end.images, end.outputFolder + "/index.html", end.outputFolder, end.stop);
    for (const std::string& type : ImageTypes(table_)) {
        if (end.stop && end.stop->load()) break;
        const std::string folder = end.outputFolder + "/" + type;
        if (!IsDirectory(folder)) continue;
        std::vector<std::string> ofType;
        for (const auto& p : end.images)
            if (LowerExtension(p) == type) ofType.push_back(p);
        MakeIndexFileFrom(ofType, folder + "/index.html", end.outputFolder, end.stop);
    }
}

}  // namespace siltra
