#include <gtest/gtest.h>

#include <png.h>

#include <regex>

#include "app/logs.h"
#include "app/preferences.h"
#include "app/shell_commands.h"
#include "app/stats.h"
#include "engine/file_ops.h"
#include "engine/quarne_controller.h"
#include "fixtures.h"
#include "output/index_page.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

struct Tag {
    std::string src;
    int width = 0, height = 0, left = 0, top = 0;
};

std::vector<Tag> Tags(const std::string& page) {
    std::vector<Tag> tags;
    const std::regex img(R"re(<img src="([^"]*)"(?: alt="" width="(\d+)" height="(\d+)")? style="position:absolute;left:(-?\d+)px;top:(-?\d+)px" />)re");
    for (std::sregex_iterator it(page.begin(), page.end(), img), end; it != end; ++it) {
        const auto& m = *it;
        tags.push_back({m[1], m[2].matched ? std::stoi(m[2]) : 0, m[3].matched ? std::stoi(m[3]) : 0, std::stoi(m[4]),
                        std::stoi(m[5])});
    }
    return tags;
}

// Pages made from sizes given by the test instead of real files.
std::string PageFor(const std::vector<std::pair<int, int>>& sizes, const std::vector<std::string>& comments = {}) {
    TempDir dir;
    std::vector<std::string> paths;
    std::map<std::string, ImageMeasure> table;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string p = dir.str() + "/img" + std::to_string(i) + ".jpg";
        paths.push_back(p);
        table[p] = {sizes[i].first, sizes[i].second, i < comments.size() ? comments[i] : ""};
    }
    MakeIndexFileFrom(paths, dir.str() + "/index.html", nullptr, [&](const std::string& p) { return table.at(p); });
    return fs::exists(dir.path() / "index.html") ? ReadText(dir.path() / "index.html") : "";
}

}  // namespace

TEST(IndexPage, PlacementCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> sizes;
        std::vector<Tag> expected;  // in placement order
    };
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
        std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.src < b.src; });
        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].src, c.expected[i].src) << c.name;
            EXPECT_EQ(tags[i].width, c.expected[i].width) << c.name;
            EXPECT_EQ(tags[i].height, c.expected[i].height) << c.name;
            EXPECT_EQ(tags[i].left, c.expected[i].left) << c.name;
            EXPECT_EQ(tags[i].top, c.expected[i].top) << c.name;
        }
    }
    EXPECT_EQ(PageFor({}), "") << "an empty list writes no page";
}

TEST(IndexPage, ManyImagesNeverOverlap) {
    std::vector<PlacedBox> placed;
    std::vector<int64_t> maxBottoms, failed(301, 1200);
    std::mt19937 rng(3);
    for (int n = 0; n < 300; ++n) {
        const int64_t w = 40 + rng() % 600, h = 40 + rng() % 400;
        const PlacedBox b = FindFreeSpace(placed, maxBottoms, w, h, 1200, failed, n >= 270 ? n - 270 : 0);
        ASSERT_LE(b.right, 1200);
        for (const auto& p : placed)
            ASSERT_FALSE(b.left < p.right && p.left < b.right && b.top < p.bottom && p.top < b.bottom) << n;
        placed.push_back(b);
        maxBottoms.push_back(maxBottoms.empty() ? b.bottom : std::max(maxBottoms.back(), b.bottom));
    }
    EXPECT_TRUE(std::is_sorted(failed.begin(), failed.end()));
}

TEST(IndexPage, LinksSortingAndAddressLists) {
    const std::string page = PageFor({{100, 100}, {100, 100}}, {"http://example.com/a.png", "https://example.com/b"});
    EXPECT_NE(page.find("<a href=\"http://example.com/a.png\"><img src=\"img0.jpg\""), std::string::npos);
    EXPECT_EQ(page.find("<a href=\"https://"), std::string::npos);
    EXPECT_NE(page.find("<body>\n<"), std::string::npos) << "the template's beginning";
    EXPECT_EQ(URLListToHTML({"http://a/", "x"}),
              "<html>\n<head>\n</head>\n<body>\n    <a href=\"http://a/\">http://a/</a><br />\n</body>\n</html>\n");
    EXPECT_EQ(StringBetweenStrings("a height: 950px b", "height:", "px"), " 950");
    EXPECT_FALSE(StringBetweenStrings("no end height:", "height:", "px"));
}

TEST(IndexPage, MeasuresRealFilesWithoutDecoding) {
    TempDir dir;
    const auto jpg = dir.path() / "a.jpg";
    WriteFile(jpg, MakeJPEG(123, 45, false, 1));
    const ImageMeasure m = MeasureImageFile(jpg.string());
    EXPECT_EQ(m.width, 123);
    EXPECT_EQ(m.height, 45);
    WriteFile(dir.path() / "b.pct", Bytes(600, 0));
    EXPECT_EQ(MeasureImageFile((dir.path() / "b.pct").string()).width, 128) << "unreadable images get 128 x 128";
}

namespace {
Bytes SolidPNG(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {r, g, b});
    return MakePNG(uint32_t(w), uint32_t(h), pixels);
}
}  // namespace

TEST(IndexPage, ImagesSitWhereThePageSaysInARealBrowser) {
    const char* chromium = "/usr/bin/chromium";
    if (!fs::exists(chromium)) GTEST_SKIP() << "chromium is installed by scripts/install-deps";
    TempDir dir;
    const std::vector<std::tuple<int, int, std::array<uint8_t, 3>>> images = {
        {500, 300, {255, 0, 0}}, {500, 300, {0, 200, 0}}, {300, 200, {0, 0, 255}}, {700, 150, {255, 255, 0}}};
    std::vector<std::string> paths;
    for (size_t i = 0; i < images.size(); ++i) {
        const auto& [w, h, c] = images[i];
        const std::string p = dir.str() + "/img" + std::to_string(i) + ".png";
        WriteFile(p, SolidPNG(w, h, c[0], c[1], c[2]));
        paths.push_back(p);
    }
    const std::string page = dir.str() + "/index.html";
    MakeIndexFileFrom(paths, page, nullptr);
    const auto tags = Tags(ReadText(page));
    ASSERT_EQ(tags.size(), images.size());

    const std::string shot = dir.str() + "/shot.png";
    const auto r = ShellCommands::run({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                       "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                       "--disable-sync", "--hide-scrollbars", "--force-device-scale-factor=1",
                                       "--user-data-dir=" + dir.str() + "/profile", "--window-size=1250,1100",
                                       "--screenshot=" + shot, "file://" + page});
    ASSERT_TRUE(fs::exists(shot)) << r.errors;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const Bytes shotBytes = ReadFile(shot);
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, shotBytes.data(), shotBytes.size()));
    image.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    auto pixel = [&](int x, int y) {
        const size_t at = (size_t(y) * image.width + size_t(x)) * 3;
        return std::array<uint8_t, 3>{pixels[at], pixels[at + 1], pixels[at + 2]};
    };
    for (const Tag& t : tags) {
        const size_t i = size_t(std::stoi(t.src.substr(3)));
        const auto& colour = std::get<2>(images[i]);
        // Each image is drawn inside its box, 10 pixels in from the box's corner.
        for (auto [x, y] : {std::pair{t.left + 10 + 2, t.top + 10 + 2}, std::pair{t.left + 10 + t.width - 3, t.top + 10 + t.height - 3},
                            std::pair{t.left + 10 + t.width / 2, t.top + 10 + t.height / 2}}) {
            ASSERT_LT(x, int(image.width));
            ASSERT_LT(y, int(image.height));
            EXPECT_EQ(pixel(x, y), colour) << t.src << " at " << x << "," << y;
        }
    }
}

TEST(IndexPage, AJobOnAFolderOfImagesPlacesThemAsSpecified) {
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
        for (size_t i = 0; i < c.sizes.size(); ++i)
            WriteFile(dir.path() / "in" / ("img" + std::to_string(i) + ".png"),
                      SolidPNG(c.sizes[i].first, c.sizes[i].second, uint8_t(40 * i), 90, 200));
        Preferences store(dir.str() + "/prefs.plist");
        store.setArgument("saveFolder", PValue(dir.str() + "/out"));
        QuarneLogs logs;
        QuarningStats stats;
        QuarneController controller(store, logs, stats);
        controller.setRunningFromCommandLine(true);
        controller.loadSettings();
        controller.settings.commandLineFormats = "png";
        controller.quarne({dir.str() + "/in"});
        const std::string page = ReadText(controller.lastQuarneOutputDirectory() + "/index.html");
        std::vector<std::array<int, 4>> got;
        for (const Tag& t : Tags(page)) got.push_back({t.width, t.height, t.left, t.top});
        std::sort(got.begin(), got.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_TRUE(fs::exists(controller.lastQuarneOutputDirectory() + "/png/index.html")) << c.name;
    }
}
