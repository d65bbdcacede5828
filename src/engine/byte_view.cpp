/*
 * Byte searches behind ByteView: FindEitherByte and FindBytePair test 16 positions per SSE2 step,
 * and FindBytePair first tries 32 per AVX2 step when the processor reports it. Each finishes the
 * remaining bytes one at a time from where the wide loop stopped. findLast scans backwards for the
 * needle's anchor byte and confirms each candidate with a full compare.
 */
#include "engine/byte_view.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace siltra {

const uint8_t* FindEitherByte(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
        // The movemask has one bit per byte, and its lowest set bit is the earliest match: mask
        // 0b100100 gives p + i + 2.
        if (mask) return p + i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b) return p + i;
    return nullptr;
}

namespace {

#if defined(__x86_64__)
// 32 starts a block, on processors that have AVX2.
__attribute__((target("avx2"))) size_t BytePairBlocksAVX2(const uint8_t* p, size_t n, uint8_t a, uint8_t b,
                                                          const uint8_t** hit) {
    const __m256i va = _mm256_set1_epi8(static_cast<char>(a)), vb = _mm256_set1_epi8(static_cast<char>(b));
    size_t i = 0;
    // The second load reads p + i + 1 through p + i + 32, so a block needs 33 bytes: with n = 40
    // only i = 0 runs, leaving starts 32 to 38 to the caller.
    for (; i + 33 <= n; i += 32) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        const unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(first, va), _mm256_cmpeq_epi8(second, vb))));
        if (mask) {
            *hit = p + i + static_cast<size_t>(__builtin_ctz(mask));
            break;
        }
    }
    // Returns where scanning stopped so the caller resumes there; on a hit this is the matching
    // block's start.
    return i;
}
#endif

}  // namespace

const uint8_t* FindBytePair(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
    if (n < 2) return nullptr;
    size_t i = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        const uint8_t* hit = nullptr;
        i = BytePairBlocksAVX2(p, n, a, b, &hit);
        if (hit) return hit;
    }
#endif
#if defined(__SSE2__)
    // Each block compares 16 starts, reading one byte past them.
    const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
    for (; i + 17 <= n; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, va), _mm_cmpeq_epi8(second, vb)));
        if (mask) return p + i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i + 1 < n; ++i)
        if (p[i] == a && p[i + 1] == b) return p + i;
    return nullptr;
}

std::optional<size_t> ByteView::findLast(std::string_view needle) const {
    const size_t n = needle.size();
    // An empty needle or one longer than the view has no match; this also keeps size_ - n + 1 from
    // wrapping.
    if (n == 0 || n > size_) return std::nullopt;
    // Backwards over the anchor byte with memrchr, then a compare.
    const size_t anchor = NeedleAnchor(needle);
    const auto a = static_cast<unsigned char>(needle[anchor]);
    size_t starts = size_ - n + 1;  // candidate starts still to look at: [0, starts)
    while (starts > 0) {
        // Searching from data_ + anchor for `starts` bytes covers exactly the anchor positions of
        // starts 0 to starts - 1.
        const void* hit = memrchr(data_ + anchor, a, starts);
        if (!hit) return std::nullopt;
        // With size_ 10, a 3-byte needle and anchor 1: starts is 8, the search covers bytes 1 to
        // 8, and a hit at 6 gives at = 5.
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data_) - anchor;
        if (std::memcmp(data_ + at, needle.data(), n) == 0) return at;
        // A mismatch leaves only starts below `at`, so each pass shrinks the range and the loop
        // ends.
        starts = at;
    }
    return std::nullopt;
}

}  // namespace siltra
