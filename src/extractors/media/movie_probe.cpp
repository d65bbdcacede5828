// Movie readers' shared parts: the multi-signature search and the
// libavformat probe over bytes in memory.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/diagnostics.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "extractors/media/movies.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace siltra {
namespace {

constexpr size_t kMaxPairs = 8;

#if defined(__x86_64__)
// Blocks of 32 starts on processors with AVX2; returns where it stopped.
__attribute__((target("avx2"))) size_t AnyPairBlocksAVX2(const uint8_t* p, size_t n, std::span<const BytePair> pairs,
                                                         const uint8_t** hit) {
    __m256i first[kMaxPairs], second[kMaxPairs];
    const size_t k = std::min(pairs.size(), kMaxPairs);
    for (size_t j = 0; j < k; ++j) {
        first[j] = _mm256_set1_epi8(static_cast<char>(pairs[j][0]));
        second[j] = _mm256_set1_epi8(static_cast<char>(pairs[j][1]));
    }
    size_t i = 0;
    for (; i + 33 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        __m256i any = _mm256_setzero_si256();
        for (size_t j = 0; j < k; ++j)
            any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(a, first[j]), _mm256_cmpeq_epi8(b, second[j])));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(any));
        if (mask) {
            *hit = p + i + static_cast<size_t>(__builtin_ctz(mask));
            break;
        }
    }
    return i;
}
#endif

// The first start in [p, p + n - 1) of any pair, or nullptr.
const uint8_t* FindAnyPair(const uint8_t* p, size_t n, std::span<const BytePair> pairs) {
    if (n < 2) return nullptr;
    if (pairs.size() == 1) return FindBytePair(p, n, pairs[0][0], pairs[0][1]);
    size_t i = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && pairs.size() <= kMaxPairs) {
        const uint8_t* hit = nullptr;
        i = AnyPairBlocksAVX2(p, n, pairs, &hit);
        if (hit) return hit;
    }
#endif
    for (; i + 1 < n; ++i)
        for (const BytePair& pair : pairs)
            if (p[i] == pair[0] && p[i + 1] == pair[1]) return p + i;
    return nullptr;
}

// The probe's reader: bytes of one view with a position.
struct MemoryReader {
    ByteView bytes;
    size_t position = 0;
};

int ReadPacket(void* opaque, uint8_t* out, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    if (size <= 0) return 0;
    const size_t left = r->bytes.size() - std::min(r->position, r->bytes.size());
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(out, r->bytes.sub(r->position, n).data(), n);
    r->position += n;
    return static_cast<int>(n);
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<int64_t>(r->bytes.size());
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<int64_t>(r->position); break;
        case SEEK_END: base = size; break;
        default: return -1;
    }
    if ((offset > 0 && base > INT64_MAX - offset)) return -1;
    const int64_t to = base + offset;
    if (to < 0 || to > size) return -1;
    r->position = static_cast<size_t>(to);
    return to;
}

}  // namespace

std::optional<size_t> FindAnyPairArmed(Quarner& q, ByteView v, std::span<const BytePair> pairs, size_t from,
                                       size_t bound, std::atomic<uint64_t>& cursor, uint64_t stopValue) {
    constexpr size_t kChunk = 1 << 20;
    bound = std::min(bound, v.size());
    if (pairs.empty() || from >= bound) return std::nullopt;
    const uint64_t armedAt = cursor.load();
    QuickStopScope armed(q, &cursor, stopValue);
    for (size_t p = from; p < bound; p += kChunk) {
        if (cursor.load(std::memory_order_relaxed) != armedAt) return std::nullopt;  // quick stop
        if (q.quarnerController.stopQuarner()) return std::nullopt;
        const size_t chunkEnd = std::min(bound, p + kChunk);
        // Starts in [p, chunkEnd); a pair's second byte may be at chunkEnd.
        const size_t span = std::min(v.size() - p, chunkEnd - p + 1);
        const ByteView chunk = v.sub(p, span);
        if (const uint8_t* hit = FindAnyPair(chunk.data(), chunk.size(), pairs)) {
            const auto at = p + static_cast<size_t>(hit - chunk.data());
            if (at < chunkEnd) return at;
        }
    }
    return std::nullopt;
}

int MovieStreamCount(ByteView movie, const char* formatWhitelist) {
    static std::once_flag quiet;
    // Damaged candidates are expected: libavformat's complaints are noise.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (movie.empty()) return 0;
    constexpr int kIOBufferSize = 1 << 15;
    MemoryReader reader{movie, 0};
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!ioBuffer) return 0;
    AVIOContext* io = avio_alloc_context(ioBuffer, kIOBufferSize, 0, &reader, ReadPacket, nullptr, SeekPacket);
    if (!io) {
        av_free(ioBuffer);
        return 0;
    }
    AVFormatContext* fc = avformat_alloc_context();
    int streams = 0;
    if (fc) {
        fc->pb = io;
        fc->flags |= AVFMT_FLAG_CUSTOM_IO;
        fc->format_whitelist = av_strdup(formatWhitelist);
        // On failure avformat_open_input frees the context itself.
        if (avformat_open_input(&fc, nullptr, nullptr, nullptr) == 0) {
            if (avformat_find_stream_info(fc, nullptr) >= 0) streams = static_cast<int>(fc->nb_streams);
            avformat_close_input(&fc);
        }
    }
    // The context may have replaced its buffer: free whichever it holds now.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return streams;
}

bool IsPlayableMovie(ByteView movie, std::string_view path) {
    if (LowerExtension(path) != "mov") return true;
    const int streams = MovieStreamCount(movie, kQuickTimeFormats);
    DebugLog("movie probe: " + std::to_string(streams) + " streams in " + std::string(path));
    return streams > 0;
}

}  // namespace siltra
