/*
 * Tests the index page that places found images on a 1,200-pixel-wide page: where images of given
 * sizes go, that placements never overlap, how real files are measured, and what stands in for
 * images a browser cannot show (PNG renditions under thumbnails/, or labelled boxes). Tags() reads
 * placements back from the HTML, PageFor() gets a page for sizes alone, and WriteFound() writes a
 * folder of real files. The same pages are then loaded in headless Chromium, and the last test
 * runs a whole job on a folder.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <vips/vips.h>

#include <regex>
#include <set>

#include "app/shell_commands.h"
#include "engine/file_ops.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"
#include "engine/url_names.h"
#include "engine/text_encoding.h"
#include "fixtures.h"
#include "test_job.h"
#include "output/index_page.h"
#include "output/naming.h"
#include "output/renditions.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// One image on a page: an <img>, perhaps inside a link, or a labelled box.
struct Tag {
    std::string src;  // an <img>'s source; none for a box
    int width = 0, height = 0, left = 0, top = 0;
    std::string href;   // the link around it
    std::string label;  // a box's text
};

// Two passes: first every <img>, with the href of an <a> directly around it and 0 for a missing
// width or height, then every positioned <a> box with its text. Results are grouped by kind, not
// in page order, so callers sort or search them. A box label must sit on one line, since . does
// not match a newline.
std::vector<Tag> Tags(const std::string& page) {
    std::vector<Tag> tags;
    const auto number = [](const std::ssub_match& m) { return m.matched ? std::stoi(m.str()) : 0; };
    const std::regex img(R"re((?:<a href="([^"]*)"[^>]*>)?<img src="([^"]*)"(?: alt="" width="(\d+)" height="(\d+)")? style="position:absolute;left:(-?\d+)px;top:(-?\d+)px" />)re");
    for (std::sregex_iterator it(page.begin(), page.end(), img), end; it != end; ++it) {
        const auto& m = *it;
        tags.push_back({m[2], number(m[3]), number(m[4]), number(m[5]), number(m[6]), m[1], ""});
    }
    const std::regex box(R"re(<a href="([^"]*)"[^>]* style="position:absolute;left:(-?\d+)px;top:(-?\d+)px(?:;width:(\d+)px;height:(\d+)px)?;[^"]*">(.*?)</a>)re");
    for (std::sregex_iterator it(page.begin(), page.end(), box), end; it != end; ++it) {
        const auto& m = *it;
        tags.push_back({"", number(m[4]), number(m[5]), number(m[2]), number(m[3]), m[1], m[6]});
    }
    return tags;
}

// Pages made from sizes given by the test instead of real files.
std::string PageFor(const std::vector<std::pair<int, int>>& sizes, const std::vector<std::string>& comments = {}) {
    // The paths are never written: MakeIndexFileFrom gets each size and comment from the table
    // through the measure callback. The page is read back before the TempDir goes away, and no
    // index.html gives the empty string.
    TempDir dir;
    std::vector<std::string> paths;
    std::map<std::string, ImageMeasure> table;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string p = dir.str() + "/img" + std::to_string(i) + ".jpg";
        paths.push_back(p);
        table[p] = {sizes[i].first, sizes[i].second, i < comments.size() ? comments[i] : ""};
    }
    MakeIndexFileFrom(paths, dir.str() + "/index.html", dir.str(), nullptr, [&](const std::string& p) { return table.at(p); });
    return fs::exists(dir.path() / "index.html") ? ReadText(dir.path() / "index.html") : "";
}

}  // namespace

TEST(IndexPage, PlacementCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> sizes;
        std::vector<std::tuple<std::string, int, int, int, int>> expected;  // src, width, height, left, top by src
    };
    // Images sit 20 pixels apart: a third 500 would need 1,040 to 1,540, past the 1,200 width, so
    // it starts a row at 520. Both oversized cases are halved: 2,360 x 1,000 to 1,180 x 500, and
    // 400 x 1,860 to 200 x 930.
    const Case cases[] = {
        {"one 800 x 600", {{800, 600}}, {{"img0.jpg", 800, 600, 0, 0}}},
        {"three 500 x 500", {{500, 500}, {500, 500}, {500, 500}},
         {{"img0.jpg", 500, 500, 0, 0}, {"img1.jpg", 500, 500, 520, 0}, {"img2.jpg", 500, 500, 0, 520}}},
        {"wide image scaled to 1,180", {{2360, 1000}}, {{"img0.jpg", 1180, 500, 0, 0}}},
        {"tall image scaled to the page", {{400, 1860}}, {{"img0.jpg", 200, 930, 0, 0}}},
    };
    for (const auto& c : cases) {
        auto tags = Tags(PageFor(c.sizes));
        ASSERT_EQ(tags.size(), c.expected.size()) << c.name;
        // Tags() doesn't give page order, so both sides are matched by source name.
        std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.src < b.src; });
        for (size_t i = 0; i < tags.size(); ++i)
            EXPECT_EQ(std::tuple(tags[i].src, tags[i].width, tags[i].height, tags[i].left, tags[i].top), c.expected[i]) << c.name;
    }
    EXPECT_EQ(PageFor({}), "") << "an empty list writes no page";
}

TEST(IndexPage, ManyImagesNeverOverlap) {
    std::vector<PlacedBox> placed;
    // maxBottoms[k] is the lowest bottom among the first k + 1 boxes, kept as a running maximum
    // below; failed starts as 301 entries of the page width.
    std::vector<int64_t> maxBottoms, failed(301, 1200);
    std::mt19937 rng(3);
    for (int n = 0; n < 300; ++n) {
        // A fixed seed gives widths 40 to 639 and heights 40 to 439, the same on every run.
        const int64_t w = 40 + rng() % 600, h = 40 + rng() % 400;
        const PlacedBox b = FindFreeSpace(placed, maxBottoms, w, h, 1200, failed, n >= 270 ? n - 270 : 0);
        ASSERT_LE(b.right, 1200);
        for (const auto& p : placed)
            ASSERT_FALSE(b.left < p.right && p.left < b.right && b.top < p.bottom && p.top < b.bottom) << n;
        placed.push_back(b);
        maxBottoms.push_back(maxBottoms.empty() ? b.bottom : std::max(maxBottoms.back(), b.bottom));
    }
    // After all 300 placements, FindFreeSpace must have left `failed` in non-decreasing order.
    EXPECT_TRUE(std::is_sorted(failed.begin(), failed.end()));
}

TEST(IndexPage, LinksSortingAndAddressLists) {
    // The http comment ending in .png becomes the link around img0; the https one gives no link.
    const std::string page = PageFor({{100, 100}, {100, 100}}, {"http://example.com/a.png", "https://example.com/b"});
    EXPECT_NE(page.find("<a href=\"http://example.com/a.png\"><img src=\"img0.jpg\""), std::string::npos);
    EXPECT_EQ(page.find("<a href=\"https://"), std::string::npos);
    EXPECT_NE(page.find("<body>\n<"), std::string::npos) << "the template's beginning";
    EXPECT_EQ(URLListToHTML({"http://a/", "x"}),
              "<html>\n<head>\n</head>\n<body>\n    <a href=\"http://a/\">http://a/</a><br />\n</body>\n</html>\n");
    // The text between the markers keeps its leading space; without the end marker there is no
    // result.
    EXPECT_EQ(StringBetweenStrings("a height: 950px b", "height:", "px"), " 950");
    EXPECT_FALSE(StringBetweenStrings("no end height:", "height:", "px"));
}

namespace {

using Colour = std::array<uint8_t, 3>;

// A one-colour image: PNG from libpng, TIFF and lossless JPEG 2000 from libvips.
Bytes SolidImage(std::string_view ext, int w, int h, Colour c) {
    // Packed RGB, 3 bytes a pixel. Any extension other than png or tiff gives lossless JPEG 2000,
    // and a failed save returns no bytes.
    Bytes pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), c.begin(), c.end());
    if (ext == "png") return MakePNG(uint32_t(w), uint32_t(h), pixels);
    StartVips();
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    void* bytes = nullptr;
    size_t size = 0;
    const int failed = ext == "tiff" ? vips_tiffsave_buffer(image, &bytes, &size, nullptr)
                                     : vips_jp2ksave_buffer(image, &bytes, &size, "lossless", TRUE, nullptr);
    g_object_unref(image);
    Bytes out;
    if (!failed) out.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    // Called on either path; g_free does nothing on null.
    g_free(bytes);
    return out;
}

struct RGBImage {
    int width = 0, height = 0;
    Bytes pixels;
    Colour at(int x, int y) const {
        // Row-major, 3 bytes a pixel; x and y are not checked against the size.
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

std::optional<RGBImage> ReadPNG(const fs::path& path) {
    const Bytes bytes = ReadFile(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The header read fills in width and height; setting PNG_FORMAT_RGB afterwards makes
    // PNG_IMAGE_SIZE size the buffer at 3 bytes a pixel.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    RGBImage rgb{int(image.width), int(image.height), Bytes(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, rgb.pixels.data(), 0, nullptr)) return std::nullopt;
    return rgb;
}

const fs::path kCorpusDNG = fs::path(SILTRA_CORPUS) / "DNG.dng";

// A TIFF whose header reads as 300 x 200 RGB while its one strip lies past
// the end of the file.
Bytes CutTIFF() {
    // 8 header bytes, a 2-byte count, 9 entries of 12 bytes and a 4-byte next-directory offset
    // make 122 bytes, the size the box label shows.
    Bytes tiff = Concat({Str("II*"), Bytes{0}, LE32(8), LE16(9)});  // the directory at offset 8, 9 entries
    // One strip of 180,000 bytes, exactly 300 x 200 x 3, at offset 100,000, far past the file's
    // end.
    const uint32_t entries[9][3] = {  // tag, type (3 short, 4 long), value
        {256, 3, 300}, {257, 3, 200}, {258, 3, 8}, {259, 3, 1} /* uncompressed */, {262, 3, 2} /* RGB */,
        {273, 4, 100000} /* strip offset */, {277, 3, 3}, {278, 3, 200}, {279, 4, 180000} /* strip length */};
    for (const auto& e : entries) Append(tiff, Concat({LE16(uint16_t(e[0])), LE16(uint16_t(e[1])), LE32(1), LE32(e[2])}));
    Append(tiff, LE32(0));  // no further directory
    return tiff;
}

// File: the file itself in an <img>. Rendition: a PNG that links to the file. Box: a labelled link
// to the file.
enum class Shows { File, Rendition, Box };
struct Found {
    std::string path;   // in the output folder, as a job names it
    int width, height;  // of a one-colour image made here; 0: `bytes` instead
    Colour colour;
    Bytes bytes;
    Shows shows;
    std::string label;  // a box's
};

// A job's output folder: images browsers show and ones they cannot, files
// nothing decodes, and the corpus's DNG when it is there.
std::vector<Found> WriteFound(const fs::path& out) {
    // The PCT's 42,414 bytes are 41.4 KB at 1,024 bytes a kilobyte; the cut TIFF's label gives the
    // size its header claims.
    std::vector<Found> found = {
        {"png/a.png", 200, 100, {220, 0, 0}, {}, Shows::File, ""},
        {"tiff/a.tiff", 2400, 600, {0, 160, 0}, {}, Shows::Rendition, ""},  // shown at 1,180 x 295
        {"Chrome Cache/tiff/a.tiff", 300, 200, {0, 0, 230}, {}, Shows::Rendition, ""},  // the same name elsewhere
        {"jp2/a.jp2", 300, 200, {240, 200, 0}, {}, Shows::Rendition, ""},
        {"pct/a.pct", 0, 0, {}, Bytes(42414, 0), Shows::Box, "PCT 41.4 KB"},
        {"tiff/cut.tiff", 0, 0, {}, CutTIFF(), Shows::Box, "TIFF 122 bytes<br />300 &times; 200"},
    };
    if (fs::exists(kCorpusDNG)) found.push_back({"dng/a.dng", 0, 0, {}, ReadFile(kCorpusDNG), Shows::Rendition, ""});
    for (const auto& f : found)
        WriteFile(out / f.path, f.width ? SolidImage(LowerExtension(f.path), f.width, f.height, f.colour) : f.bytes);
    return found;
}

// Full paths of the found files, or only of those whose lower-cased extension is `ext`.
std::vector<std::string> PathsIn(const fs::path& out, const std::vector<Found>& found, std::string_view ext = "") {
    std::vector<std::string> paths;
    for (const auto& f : found)
        if (ext.empty() || LowerExtension(f.path) == ext) paths.push_back((out / f.path).string());
    return paths;
}

}  // namespace

TEST(IndexPage, MeasuresRealFilesWithoutDecoding) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        int64_t width, height;
        bool fromFile;
    };
    // fromFile separates a size read from the file from the 128 x 128 given when nothing can be
    // read.
    const Case cases[] = {
        {"a.jpg", MakeJPEG(123, 45, false, 1), 123, 45, true},
        {"b.tiff", SolidImage("tiff", 64, 32, {1, 2, 3}), 64, 32, true},
        {"c.jp2", SolidImage("jp2", 40, 24, {1, 2, 3}), 40, 24, true},
        {"d.pct", Bytes(600, 0), 128, 128, false},  // unreadable images get 128 x 128
        {"e.nef", Bytes(600, 0), 128, 128, false},  // as do raw files LibRaw cannot open
    };
    for (const auto& c : cases) {
        WriteFile(dir.path() / c.name, c.bytes);
        const ImageMeasure m = MeasureImageFile((dir.path() / c.name).string());
        EXPECT_EQ(std::tuple(m.width, m.height, m.fromFile), std::tuple(c.width, c.height, c.fromFile)) << c.name;
    }
    if (!fs::exists(kCorpusDNG)) GTEST_SKIP() << "no corpus for the raw case";
    // The picture LibRaw decodes, not the small preview in the DNG's first directory.
    const ImageMeasure dng = MeasureImageFile(kCorpusDNG.string());
    EXPECT_EQ(dng.width, 3474);
    EXPECT_EQ(dng.height, 2314);
}

TEST(IndexPage, ImagesBrowsersCannotShowGetRenditionsOrLabelledBoxes) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const auto found = WriteFound(out);
    const auto paths = PathsIn(out, found);
    // All found files on one page, which must hold exactly one tag for each.
    MakeIndexFileFrom(paths, (out / "index.html").string(), out.string(), nullptr);
    const auto tags = Tags(ReadText(out / "index.html"));
    ASSERT_EQ(tags.size(), found.size());

    // Placed where plain images of the measured sizes are.
    std::vector<std::pair<int, int>> sizes;
    for (const auto& p : paths) {
        const ImageMeasure m = MeasureImageFile(p);
        sizes.emplace_back(int(m.width), int(m.height));
    }
    // Each rendition or box must take exactly the place a plain image of its measured size would.
    const auto plain = Tags(PageFor(sizes));
    ASSERT_EQ(plain.size(), found.size());

    std::set<std::string> renditions;
    for (size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        const std::string address = PercentEncodePath(f.path);
        // A file shown as itself has its address as src; renditions and boxes carry it as href.
        const auto t = std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.href == address || t.src == address; });
        ASSERT_NE(t, tags.end()) << f.path;
        // PageFor names image i img{i}.jpg, so the index in found picks its plain counterpart.
        const auto p = std::find_if(plain.begin(), plain.end(), [&](const Tag& p) { return p.src == "img" + std::to_string(i) + ".jpg"; });
        EXPECT_EQ(std::tuple(t->width, t->height, t->left, t->top), std::tuple(p->width, p->height, p->left, p->top)) << f.path;
        switch (f.shows) {
            case Shows::File:
                EXPECT_EQ(std::pair(t->src, t->href), std::pair(address, std::string())) << f.path;
                break;
            case Shows::Rendition: {
                ASSERT_TRUE(StartsWith(t->src, "thumbnails/")) << f.path;
                renditions.insert(t->src);
                // No larger than shown nor than the image; the ones of images made here fill their place.
                const auto png = ReadPNG(out / t->src);
                ASSERT_TRUE(png) << f.path;
                EXPECT_GT(png->width, 0) << f.path;
                // Images made here must fill their place exactly; the DNG's rendition only has to
                // fit.
                EXPECT_LE(png->width, std::min(t->width, sizes[i].first)) << f.path;
                EXPECT_LE(png->height, std::min(t->height, sizes[i].second)) << f.path;
                if (f.width) {
                    EXPECT_EQ(std::pair(png->width, png->height), std::pair(t->width, t->height)) << f.path;
                }
                break;
            }
            case Shows::Box:
                EXPECT_EQ(std::pair(t->src, t->label), std::pair(std::string(), f.label)) << f.path;
                break;
        }
    }
    // Both a.tiff files count, so equal names in different folders must not share a rendition.
    EXPECT_EQ(renditions.size(), size_t(std::count_if(found.begin(), found.end(), [](const Found& f) { return f.shows == Shows::Rendition; })))
        << "a rendition of its own for each file, names shared or not";

    // A type folder's page shows the same renditions, from one folder up.
    MakeIndexFileFrom(PathsIn(out, found, "tiff"), (out / "tiff/index.html").string(), out.string(), nullptr);
    std::set<std::string> reused;
    for (const Tag& t : Tags(ReadText(out / "tiff/index.html")))
        if (!t.src.empty()) reused.insert(StartsWith(t.src, "../") ? t.src.substr(3) : t.src);
    EXPECT_EQ(reused.size(), 2u);
    EXPECT_TRUE(std::includes(renditions.begin(), renditions.end(), reused.begin(), reused.end()));
}

namespace {

const char* kChromium = "/usr/bin/chromium";

CommandResult RunChromium(const TempDir& dir, const std::vector<std::string>& args) {
    // Headless, with a profile in the temp folder, scale factor 1 so page pixels are screenshot
    // pixels, and a 1,250 x 1,300 window wide enough for the 1,200-pixel layout.
    std::vector<std::string> argv = {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--hide-scrollbars", "--force-device-scale-factor=1",
                                     "--user-data-dir=" + dir.str() + "/profile", "--window-size=1250,1300"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ShellCommands::run(argv);
}

// Appended to a copy of a page: once everything has loaded, it writes how
// many images there are and which have no pixels into the document.
const char* kBrokenImageLister = R"(<script>
addEventListener("load", () => {
    const broken = [...document.images].filter(i => !i.complete || i.naturalWidth === 0).map(i => i.getAttribute("src"));
    const p = document.createElement("p");
    p.id = "broken";
    p.textContent = document.images.length + " images, broken: " + broken.join(" ");
    document.body.append(p);
});
</script>
)";

}  // namespace

TEST(IndexPage, ImagesSitWhereThePageSaysInARealBrowser) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is installed by scripts/install-deps";
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const auto found = WriteFound(out);
    MakeIndexFileFrom(PathsIn(out, found), (out / "index.html").string(), out.string(), nullptr);
    MakeIndexFileFrom(PathsIn(out, found, "tiff"), (out / "tiff/index.html").string(), out.string(), nullptr);

    for (const fs::path& page : {out / "index.html", out / "tiff/index.html"}) {
        std::string html = ReadText(page);
        const auto tags = Tags(html);
        const auto images = std::count_if(tags.begin(), tags.end(), [](const Tag& t) { return !t.src.empty(); });
        // The script goes before the last </body>, and the copy sits beside the page so its
        // relative sources resolve the same way.
        html.insert(html.rfind("</body>"), kBrokenImageLister);
        const fs::path copy = page.parent_path() / "broken-images.html";
        WriteFile(copy, Str(html));
        // The virtual time budget lets the load event fire before --dump-dom prints the document
        // with the script's paragraph.
        const auto r = RunChromium(dir, {"--virtual-time-budget=5000", "--dump-dom", "file://" + copy.string()});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"re(<p id="broken">(\d+) images, broken: ([^<]*)</p>)re")))
            << page << r.errors;
        // Every <img> on the page is counted, and none lacks pixels.
        EXPECT_EQ(std::stol(m[1]), images) << page;
        EXPECT_EQ(m[2], "") << page;
    }

    const std::string shot = dir.str() + "/shot.png";
    const auto r = RunChromium(dir, {"--screenshot=" + shot, "file://" + (out / "index.html").string()});
    const auto image = ReadPNG(shot);
    ASSERT_TRUE(image) << r.errors;
    const auto tags = Tags(ReadText(out / "index.html"));
    for (const Found& f : found) {
        // Made images and boxes have a known colour; the DNG's rendition doesn't, so it is
        // skipped.
        if (!f.width && f.shows != Shows::Box) continue;  // the DNG's colours are unknown
        const std::string address = PercentEncodePath(f.path);
        const auto t = std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.href == address || t.src == address; });
        ASSERT_NE(t, tags.end()) << f.path;
        // Each image, its rendition or its box is drawn inside its place, 10 pixels in from the corner;
        // a box is grey inside its border, with its text in the middle.
        const Colour colour = f.width ? f.colour : Colour{0x2c, 0x2c, 0x2c};
        // Points 3 pixels in from the top-left and 4 in from the bottom-right of the place,
        // shifted by the 10-pixel offset. A box's centre holds its text, so only images also get a
        // centre point.
        std::vector<std::pair<int, int>> points = {{t->left + 10 + 3, t->top + 10 + 3},
                                                   {t->left + 10 + t->width - 4, t->top + 10 + t->height - 4}};
        if (f.width) points.emplace_back(t->left + 10 + t->width / 2, t->top + 10 + t->height / 2);
        for (auto [x, y] : points) {
            ASSERT_LT(x, image->width);
            ASSERT_LT(y, image->height);
            EXPECT_EQ(image->at(x, y), colour) << f.path << " at " << x << "," << y;
        }
    }
}

TEST(IndexPage, AJobOnAFolderOfImagesPlacesThemByTheirSizes) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> sizes;
        std::vector<std::array<int, 4>> expected;  // width, height, left, top (any order)
    };
    const Case cases[] = {
        {"one 800 x 600", {{800, 600}}, {{800, 600, 0, 0}}},
        {"two 500 x 500", {{500, 500}, {500, 500}}, {{500, 500, 0, 0}, {500, 500, 520, 0}}},
        {"wide", {{2360, 1000}}, {{1180, 500, 0, 0}}},
        {"tall", {{400, 1860}}, {{200, 930, 0, 0}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Each image gets its own red, 40 x i, so the files differ.
        for (size_t i = 0; i < c.sizes.size(); ++i)
            WriteFile(dir.path() / "in" / ("img" + std::to_string(i) + ".png"),
                      SolidImage("png", c.sizes[i].first, c.sizes[i].second, {uint8_t(40 * i), 90, 200}));
        TestJob job(dir);
        QuarneController& controller = job.controller;
        // The job takes PNGs only; its output folder gets the main index page and one for the png
        // folder.
        controller.settings.commandLineFormats = "png";
        controller.quarne({dir.str() + "/in"});
        const std::string page = ReadText(controller.lastQuarneOutputDirectory() + "/index.html");
        std::vector<std::array<int, 4>> got;
        for (const Tag& t : Tags(page)) got.push_back({t.width, t.height, t.left, t.top});
        // The job may place the files in any order, so both lists are sorted before comparing.
        std::sort(got.begin(), got.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_TRUE(fs::exists(controller.lastQuarneOutputDirectory() + "/png/index.html")) << c.name;
    }
}
