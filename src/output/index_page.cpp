#include "output/index_page.h"

#include <oneapi/tbb/parallel_for_each.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "engine/buffer.h"
#include "engine/diagnostics.h"
#include "engine/paths.h"
#include "engine/sniff.h"
#include "engine/file_ops.h"
#include "engine/url_names.h"
#include "output/naming.h"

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

std::string HTMLAttribute(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::once_flag vipsOnce;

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
    ImageMeasure m{128, 128, ""};
    if (auto c = GetExtendedAttribute(path, "user.xdg.comment")) m.comment = *c;
    else if (auto o = GetExtendedAttribute(path, "user.xdg.origin.url")) m.comment = *o;
    std::call_once(vipsOnce, [] {
        if (VIPS_INIT("siltra") != 0) DebugLog("libvips could not start");
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
    // Only the header is read: the pixels are never decoded here.
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image) {
        vips_error_clear();
        return m;
    }
    const int w = vips_image_get_width(image), h = vips_image_get_height(image);
    g_object_unref(image);
    if (w <= 0 || h <= 0) {
        m.width = m.height = 30;
        return m;
    }
    m.width = w;
    m.height = h;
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

std::string URLListToHTML(const std::vector<std::string>& addresses) {
    std::string html = "<html>\n<head>\n</head>\n<body>\n";
    for (const auto& a : addresses)
        if (a.size() > 3) html += "    <a href=\"" + HTMLAttribute(a) + "\">" + HTMLAttribute(a) + "</a><br />\n";
    return html + "</body>\n</html>\n";
}

void MakeIndexFileFrom(const std::vector<std::string>& images, const std::string& pagePath,
                       const std::atomic<bool>* stop, const MeasureFunction& measure) {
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

    // Measure in parallel, in up to 16 slices.
    std::map<std::string, ImageMeasure> measured;
    std::mutex measuredMutex;
    const auto slices = ArrayOfArrays(images, kMeasureSlices);
    tbb::parallel_for_each(slices.begin(), slices.end(), [&](const std::vector<std::string>& slice) {
        for (const auto& path : slice) {
            if (stop && stop->load()) break;
            ImageMeasure m = measure(path);
            if (m.height > maxHeight && m.height > 0) {
                m.width = maxHeight * m.width / m.height;
                m.height = maxHeight;
            }
            std::lock_guard lock(measuredMutex);
            measured[path] = std::move(m);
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
        int64_t w = it != measured.end() ? it->second.width : 0, h = it != measured.end() ? it->second.height : 0;
        const std::string comment = it != measured.end() ? it->second.comment : "";
        if (w >= kMaxDisplayWidth + 1) {
            h = h * kMaxDisplayWidth / w;
            w = kMaxDisplayWidth;
        }
        const std::string size = (w && h) ? " alt=\"\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"" : "";
        const size_t extra = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(n) - static_cast<int64_t>(images.size()) + 30));
        const PlacedBox box = FindFreeSpace(placed, maxBottoms, w + kBoxMargin, h + kBoxMargin, kCanvasWidth, failedSquare, extra);
        placed.push_back(box);
        maxBottoms.push_back(maxBottoms.empty() ? box.bottom : std::max(maxBottoms.back(), box.bottom));
        const std::string style =
            " style=\"position:absolute;left:" + std::to_string(box.left) + "px;top:" + std::to_string(box.top) + "px\"";
        const bool link = StartsWith(comment, "http:");
        const std::string prefix = link ? "<a href=\"" + HTMLAttribute(comment) + "\">" : "";
        const std::string suffix = link ? "</a>" : "";
        std::string html;
        if (StartsWith(path, folder + "/"))
            html = prefix + "<img src=\"" + PercentEncodePath(path.substr(folder.size() + 1)) + "\"" + size + style + " />" + suffix + "\n";
        else
            html = prefix + "<img src=\"file://" + PercentEncodePath(path) + "\"" + size + style + " />" + suffix + "\n";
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

}  // namespace siltra
