// Small real files of every format with an extractor, built in code, and the
// builders they are made with. Tests that go over all formats at once (exact
// lengths, broken files) take their cases from FormatSamples(): a new format
// adds one sample there.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace siltra::test {

struct FormatSample {
    std::string name;
    std::string row;       // the format-table row that finds it
    bool rawFlag = false;  // searched with raw files among the types
    Bytes file;            // a complete file
    Bytes find;            // what its find holds (the file, or the file with a header added)
    std::string savedAs;   // the type of the find
    Bytes broken;          // a damaged copy: no find, or one that hides nothing after it
    Bytes holds;           // what a container holds that is found besides it
    bool oncePerBuffer = false;  // the row reports one find per buffer at most
    // The row reads a buffer as one text (text salvage): its one find is made
    // from all of the buffer, so other bytes around the file or a broken copy
    // change the find itself. Such a sample is checked on its own.
    bool wholeBuffer = false;
};
std::vector<FormatSample> FormatSamples();
// The movie and Flash samples (movie_samples.cpp).
void AddMovieSamples(std::vector<FormatSample>& samples);

// Runs a format-table row over `data` as the scanner would at the top level.
std::vector<Report> RunRow(const std::string& row, const Bytes& data, bool rawFlag = false,
                           const std::string& path = "/in/disk.img");

// A zip of one stored file.
Bytes StoredZip(const std::string& name, const Bytes& data);
// `data` as one zlib stream.
Bytes Zlib(const Bytes& data, int level = 9);

// A real PNG of a pattern that varies with `seed`.
Bytes PatternPNG(uint32_t w, uint32_t h, int seed);
// A 2 x 2 GIF89a with a global colour table, a comment whose first sub-block
// is empty-headed, a graphic control extension and one image.
Bytes MakeGIF();
Bytes MakeBMP(uint32_t w, uint32_t h, uint32_t headerSize = 40);
// A real TIFF from libtiff in the given byte order.
Bytes MakeTIFF(bool bigEndian, uint32_t w, uint32_t h);

// A hand-made little-endian TIFF: one IFD with the given extra entries, one
// strip of `stripBytes` at `stripAt`; entries are (tag, type, count, value).
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};
Bytes HandTIFF(std::vector<Entry> entries, uint32_t stripAt, uint32_t stripBytes, size_t total,
               const std::vector<std::pair<uint32_t, std::string>>& blobs = {}, uint32_t ifdAt = 8);

// A Minolta MRW of 500 x 600 pixels: 12 bits in 16-bit words unpacked ('R'),
// or 16-bit pixels packed ('Y').
Bytes MakeMRW(uint8_t storage = 'R');
// A Canon CRW: "II", "HEAPCCDR" at 6, and the root directory that the last 4
// bytes point at, more than a megabyte into the heap.
Bytes MakeCRW(bool pointerIntact = true);

// A version 2 picture written opcode by opcode. Each opcode starts on an
// even offset from the size word: op() adds the pad byte odd data needs.
class PictWriter {
public:
    explicit PictWriter(uint16_t sizeWord = 0);
    PictWriter& op(uint16_t o);
    PictWriter& word(uint16_t w);
    PictWriter& byte(uint8_t x);
    PictWriter& bytes(const Bytes& x);
    PictWriter& rect(int16_t top, int16_t left, int16_t bottom, int16_t right);
    // A region of bounds only: size word 10.
    PictWriter& region();
    // The PixMap fields after rowBytes and bounds: version, packType, packSize,
    // resolutions, pixelType, pixelSize, cmpCount, cmpSize, planeBytes, pmTable, reserved.
    PictWriter& pixMapRest(uint16_t packType, uint16_t pixelSize);
    // seed, flags, size (entries - 1), entries of a value and an RGB colour.
    PictWriter& colourTable(uint16_t entries);
    // `rows` packed rows led by a byte count (a word when wordCounts).
    PictWriter& countedRows(int rows, bool wordCounts, size_t count);
    Bytes end();

    // Bytes that hold the end opcode 00 FF at even and odd places.
    static Bytes Scribble(size_t n, int seed);

private:
    Bytes b_;
};

// JPEG 2000 codestream pieces: a marker segment (its length counts itself and
// the parameters), SOC and the main header of a 64 x 64 grey image in one
// tile followed by `extra`, and a tile-part of SOT, SOD and `dataSize` bytes
// without FF (coded data never holds an FF D9 pair); Psot is its true length
// unless given.
Bytes Segment(uint16_t marker, const Bytes& params);
Bytes MainHeader(const Bytes& extra = {});
Bytes TilePart(uint16_t tile, size_t dataSize, uint32_t seed, std::optional<uint32_t> psot = std::nullopt);
inline const Bytes kEOC = {0xFF, 0xD9};
// Signature box, file type and a header box with the image header.
Bytes HeadBoxes();
// A JPEG 2000 file whose codestream box has length 0, in the 32-bit field
// or, with `longLength`, in the 64-bit one.
Bytes OpenJP2(const Bytes& codestream, bool longLength = false);
Bytes SizedJP2(const Bytes& codestream);

// A PDF of one Helvetica text page per entry of `pages`, with a classic
// cross-reference table or a cross-reference stream; with `jpeg`, the first
// page also shows that JPEG as an image.
Bytes MakePDF(const std::vector<std::string>& pages, bool xrefStream = false, const Bytes& jpeg = {});
// `pdf` (with a classic table) followed by an incremental update that
// replaces its catalog.
Bytes WithIncrementalUpdate(const Bytes& pdf);

}  // namespace siltra::test
