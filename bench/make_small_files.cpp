// Writes a folder of small files, as a mail store, a cache or a photo
// library's sidecar files are: for bench/small_files.sh.
//   make_small_files COUNT FOLDER
// Files are 200 to 6,000 bytes: random bytes, text, and the small format
// samples of the tests (each cut or padded to its file's size).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "format_samples.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_small_files COUNT FOLDER\n");
        return 2;
    }
    using siltra::test::Bytes;
    const size_t count = std::strtoul(argv[1], nullptr, 10);
    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder);
    std::vector<Bytes> samples;
    for (const auto& s : siltra::test::FormatSamples())
        if (s.file.size() <= 6'000) samples.push_back(s.file);
    const std::string words =
        "the quick brown fox jumps over the lazy dog while seven wizards quietly judge boxing matches ";
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const size_t size = 200 + x % 5'801;
        Bytes file;
        switch (i % 10) {
        case 0: case 1: case 2: case 3:
            file = siltra::test::RandomBytes(size, uint32_t(i));
            break;
        case 4: case 5: case 6:
            while (file.size() < size) file.insert(file.end(), words.begin(), words.end());
            file.resize(size);
            break;
        default:
            file = samples[i % samples.size()];
            if (file.size() < size) {
                const Bytes pad = siltra::test::RandomBytes(size - file.size(), uint32_t(i));
                file.insert(file.end(), pad.begin(), pad.end());
            }
        }
        siltra::test::WriteFile(folder / ("f" + std::to_string(i) + ".bin"), file);
    }
    return 0;
}
