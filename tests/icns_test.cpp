/*
 * Builds a 16 x 16 icon family in code and checks that IconFamilyToTIFF gives each icon one page
 * of a single TIFF, with the s8mk mask becoming is32's alpha rather than a page of its own. It
 * also checks that the icns input reader takes a file only by its .icns name.
 */
#include <gtest/gtest.h>

#include <tiffio.h>

#include "engine/quarner.h"
#include "extractors/media/still_images.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {


// The big-endian length counts the 8 header bytes as well as the body.
Bytes Element(const char* type, const Bytes& body) {
    Bytes e(type, type + 4);
    Append(e, BE32(uint32_t(body.size() + 8)));
    Append(e, body);
    return e;
}

// The icon RLE: runs of equal bytes packed, the rest as literals.
Bytes Pack(const Bytes& plane) {
    // A run of 3 to 130 equal bytes becomes a header of run + 125 (128 to 255) and the byte; a
    // shorter run becomes a literal with header n - 1. Literals are never merged, so the 0..255
    // ramp packs into 512 bytes, while 256 equal bytes pack into 4 (headers 255 and 251 for runs
    // of 130 and 126).
    Bytes out;
    for (size_t i = 0; i < plane.size();) {
        size_t run = 1;
        while (i + run < plane.size() && plane[i + run] == plane[i] && run < 130) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(run + 125));
            out.push_back(plane[i]);
            i += run;
        } else {
            const size_t n = std::min<size_t>(run, 128);
            out.push_back(uint8_t(n - 1));
            out.insert(out.end(), plane.begin() + long(i), plane.begin() + long(i + n));
            i += n;
        }
    }
    return out;
}

// size x size opaque RGBA pixels of one colour, written as a PNG.
Bytes PNGOf(uint32_t size, uint8_t r, uint8_t g, uint8_t b) {
    Bytes pixels;
    for (uint32_t i = 0; i < size * size; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    return MakePNG(size, size, pixels, 4);
}

Bytes MakeIconFamily() {
    // is32 has red 200, green equal to the pixel index and blue 10; the mask hides only pixel 0;
    // ic04 holds packed A, R, G, B planes after its ARGB tag; ic07 is a 128 x 128 blue PNG.
    Bytes r(256, 200), g(256), b(256, 10), mask(256, 255);
    for (size_t i = 0; i < 256; ++i) g[i] = uint8_t(i);
    mask[0] = 0;
    Bytes packed = Pack(r);
    Append(packed, Pack(g));
    Append(packed, Pack(b));
    Bytes argb = {'A', 'R', 'G', 'B'};
    Append(argb, Pack(Bytes(256, 255)));  // alpha
    Append(argb, Pack(Bytes(256, 1)));
    Append(argb, Pack(Bytes(256, 2)));
    Append(argb, Pack(Bytes(256, 3)));
    Bytes body = Element("is32", packed);
    Append(body, Element("s8mk", mask));
    Append(body, Element("ic04", argb));
    Append(body, Element("ic07", PNGOf(128, 0, 0, 255)));
    Bytes family = {'i', 'c', 'n', 's'};
    Append(family, BE32(uint32_t(body.size() + 8)));
    Append(family, body);
    return family;
}

}  // namespace

TEST(Icns, EveryIconBecomesAPageOfOneTIFF) {
    const Bytes family = MakeIconFamily();
    const auto tiff = IconFamilyToTIFF(ByteView(family.data(), family.size()));
    ASSERT_TRUE(tiff);
    const auto pages = ReadTIFFPages(*tiff);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].width, 16u);
    // is32 pixel 5: R 200, G 5, B 10, opaque; pixel 0 is masked out.
    EXPECT_EQ(TIFFGetR(pages[0].abgr[5]), 200u);
    EXPECT_EQ(TIFFGetG(pages[0].abgr[5]), 5u);
    EXPECT_EQ(TIFFGetB(pages[0].abgr[5]), 10u);
    EXPECT_EQ(TIFFGetA(pages[0].abgr[0]), 0u);
    EXPECT_EQ(TIFFGetB(pages[1].abgr[7]), 3u) << "ic04 ARGB";
    EXPECT_EQ(pages[2].width, 128u);
    EXPECT_EQ(TIFFGetB(pages[2].abgr[100]), 255u) << "ic07 PNG";

    // Truncated families decode what is whole; garbage decodes nothing.
    Bytes cut(family.begin(), family.begin() + 200);
    // The is32 element alone spans bytes 8 to 536 (its 8-byte header and 4 + 512 + 4 packed
    // bytes), so a 200-byte cut holds no whole icon.
    EXPECT_FALSE(IconFamilyToTIFF(ByteView(cut.data(), cut.size())));
    const Bytes noise = RandomBytes(500, 1);
    EXPECT_FALSE(IconFamilyToTIFF(ByteView(noise.data(), noise.size())));
}

TEST(Icns, IconFileInputsAreReadByName) {
    const Bytes family = MakeIconFamily();
    const InputReader& reader = FindFormat("icns")->inputReaders.at(0);
    for (const char* path : {"/in/App.icns", "/in/App.bin"}) {
        RecordingProgress p;
        Quarner q(p);
        ExtractorCall call(p, &q, std::make_shared<const CallSetup>(CallSetup{.data = MakeBuffer(family), .from = path,
                                                                              .originally = path}));
        WholeInputState state;
        reader.read(call, state);
        // The same bytes are taken only under the .icns name, as one TIFF report whose original is
        // the input path; under .bin the reader declines and reports nothing.
        if (std::string_view(path).ends_with(".icns")) {
            EXPECT_TRUE(state.handled);
            EXPECT_EQ(state.count, 1);
            ASSERT_EQ(p.reports.size(), 1u);
            EXPECT_EQ(p.reports[0].type, "tiff");
            EXPECT_EQ(p.reports[0].original, path);
        } else {
            EXPECT_FALSE(state.handled);
            EXPECT_TRUE(p.reports.empty());
        }
    }
}
