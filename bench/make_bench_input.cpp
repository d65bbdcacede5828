// Writes N MiB of pseudo-random bytes with JPEGs embedded, for bench/job.sh.
#include <cstdio>
#include <cstdlib>

#include "bench_input.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_input MIB PATH\n");
        return 2;
    }
    const size_t mib = std::strtoul(argv[1], nullptr, 10);
    // Built in 64 MiB pieces so a 1 GiB file needs little memory.
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    for (size_t done = 0; done < mib; done += 64) {
        const auto piece = siltra::bench::MakeBenchInput(std::min<size_t>(64, mib - done) << 20);
        if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
