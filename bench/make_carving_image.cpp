// Writes a disk image with real files of every format that has an extractor
// embedded in it, for bench/carve.sh. The filler is what disks hold between
// files: mostly pseudo-random bytes (as encrypted or compressed data are),
// with stretches of zeros and of plain text. Each file goes in twice:
// at an odd offset, and at a sector boundary (where carvers that read sector
// by sector look). Prints one line per embedded file, "offset size name",
// where size is what its finds should hold (for a compressed stream or an
// archive, what it unpacks to as well).
//   make_carving_image MIB PATH [CORPUS_DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "format_samples.h"

namespace {

using siltra::test::Bytes;

struct Embedded {
    std::string name;
    Bytes bytes;
    size_t expected;  // the bytes its finds hold: the file, or what a stream or archive unpacks to besides
};

// Real files of the formats with an extractor, from other projects' suites.
const char* const kCorpusFiles[] = {
    "hopper.jpg",    "flower.jpg",     "Canon.jpg",   "exif-72dpi-int.jpg", "hopper.png", "exif.png",
    "pil123rgba.png", "chi.gif",       "iss634.gif",  "hopper.bmp",         "pal8rle.bmp", "cow.pict",
    "santa.wmf",     "wrench.emf",     "1.eps",       "balloon_eciRGBv2_aware.jp2", "test-card-lossy-tiled.jp2",
    "hopper.tif",    "hopper_lzw.tif", "CanonRaw.cr2", "Nikon.nef",         "DNG.dng",    "FujiFilm.raf",
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_carving_image MIB PATH [CORPUS_DIR]\n");
        return 2;
    }
    const size_t size = std::strtoul(argv[1], nullptr, 10) << 20;
    std::vector<Embedded> files;
    // A compressed stream's find is a decompressed stream: carve.sh counts
    // those apart, with the other streams the deflate search saves.
    for (const auto& s : siltra::test::FormatSamples())
        files.push_back({"sample " + s.name, s.file, s.row == "flate" ? 0 : s.find.size() + s.holds.size()});
    if (argc > 3)
        for (const char* name : kCorpusFiles)
            if (const auto path = std::filesystem::path(argv[3]) / name; std::filesystem::exists(path))
                if (Bytes bytes = siltra::test::ReadFile(path); !bytes.empty()) files.push_back({name, bytes, bytes.size()});

    // Pseudo-random bytes (xorshift: a gigabyte in a second); every eighth
    // MiB zeros and every eighth (offset by four) words of text; then the files.
    Bytes image(size);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        for (int b = 0; b < 8; ++b) image[i + size_t(b)] = uint8_t(x >> (8 * b));
    }
    const std::string_view words[] = {"the ", "carving ", "of ", "files ", "from ", "disk ", "images ",
                                      "keeps ", "what ", "was ", "lost.\n", "A ", "card ", "holds "};
    for (size_t mib = 0; (mib + 1) << 20 <= size; ++mib) {
        const auto stretch = image.begin() + long(mib << 20);
        if (mib % 8 == 2) std::fill(stretch, stretch + (1 << 20), 0);
        if (mib % 8 == 6)
            for (size_t at = 0, w = mib; at < (1u << 20); ++w) {
                const std::string_view word = words[(w * 7 + at) % std::size(words)];
                const size_t n = std::min(word.size(), (1u << 20) - at);
                std::copy(word.begin(), word.begin() + long(n), stretch + long(at));
                at += n;
            }
    }
    const size_t slots = 2 * files.size();
    const size_t spacing = size / (slots + 1);
    for (size_t k = 0; k < slots; ++k) {
        const Embedded& f = files[k / 2];
        size_t at = spacing * (k + 1);
        at = k % 2 ? (at & ~size_t{511}) : (at | 1);  // a sector boundary, or an odd offset
        if (at + f.bytes.size() > size || f.bytes.size() >= spacing) {
            std::fprintf(stderr, "make_carving_image: %s does not fit; make the image larger\n", f.name.c_str());
            return 1;
        }
        std::copy(f.bytes.begin(), f.bytes.end(), image.begin() + long(at));
        std::printf("%zu %zu %s\n", at, f.expected, f.name.c_str());
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_carving_image: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
