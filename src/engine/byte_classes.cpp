#include "engine/byte_classes.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SILTRA_BYTE_CLASSES_AVX2 1
#include <immintrin.h>
#endif

namespace siltra::byte_classes_detail {
namespace {

// Without vector shuffles: each byte's set bits from `member`, then one bit
// of eight bytes gathered by a multiplication (byte i's bit 0 lands on bit
// 56 + i, no two products meet).
void ClassifyBytewise(const Tables& t, const uint8_t* bytes, size_t first, size_t count, ByteMask* masks) {
    std::array<uint64_t, kByteMaskBytes / 8> classes{};
    for (size_t i = 0; i < kByteMaskBytes; ++i) classes[i / 8] |= uint64_t{t.member[bytes[i]]} << (8 * (i % 8));
    for (size_t s = 0; s < count; ++s) {
        ByteMask m = 0;
        for (size_t w = 0; w < classes.size(); ++w) {
            const uint64_t bits = (classes[w] >> (first + s)) & 0x0101010101010101ull;
            m |= ((bits * 0x0102040810204080ull) >> 56) << (8 * w);
        }
        masks[s] = m;
    }
}

#if SILTRA_BYTE_CLASSES_AVX2
__attribute__((target("avx2"))) inline __m256i Lookup(__m256i table, __m256i nibbles) {
    return _mm256_shuffle_epi8(table, nibbles);
}

__attribute__((target("avx2"))) void ClassifyAVX2(const Tables& t, const uint8_t* bytes, size_t first, size_t count,
                                                  ByteMask* masks) {
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    __m256i lo[2], hi[2];
    for (size_t h = 0; h < 2; ++h) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * h));
        lo[h] = _mm256_and_si256(v, lowNibble);
        hi[h] = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibble);
    }
    __m256i classes[Tables::kMaxLookups][2];
    std::array<bool, Tables::kMaxLookups> looked{};
    // A byte is in the set when it has one of the set's bits: saturating
    // addition of 0x7F then sets its top bit, which movemask collects.
    const __m256i toTopBit = _mm256_set1_epi8(0x7F);
    for (size_t s = first; s < first + count; ++s) {
        const size_t k = t.lookupOf[s];
        if (!looked[k]) {
            const __m256i loTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[k].data())));
            const __m256i hiTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[k].data())));
            for (size_t h = 0; h < 2; ++h) classes[k][h] = _mm256_and_si256(Lookup(loTable, lo[h]), Lookup(hiTable, hi[h]));
            looked[k] = true;
        }
        const __m256i bits = _mm256_set1_epi8(static_cast<char>(t.bitsOf[s]));
        ByteMask m = 0;
        for (size_t h = 0; h < 2; ++h) {
            const __m256i in = _mm256_adds_epu8(_mm256_and_si256(classes[k][h], bits), toTopBit);
            m |= ByteMask{static_cast<uint32_t>(_mm256_movemask_epi8(in))} << (32 * h);
        }
        masks[s - first] = m;
    }
}

bool HasAVX2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

void ClassifyBlock(const Tables& t, const uint8_t* bytes, size_t first, size_t count, ByteMask* masks) {
#if SILTRA_BYTE_CLASSES_AVX2
    if (t.shuffles && HasAVX2()) return ClassifyAVX2(t, bytes, first, count, masks);
#endif
    ClassifyBytewise(t, bytes, first, count, masks);
}

}  // namespace

void Classify(const Tables& t, ByteView view, size_t at, size_t first, size_t count, ByteMask* masks) {
    const ByteView whole = view.sub(at, kByteMaskBytes);
    if (whole.size() == kByteMaskBytes) return ClassifyBlock(t, whole.data(), first, count, masks);
    // The view's last bytes: read from a zeroed copy, the masks cut at the
    // view's end.
    std::array<uint8_t, kByteMaskBytes> block{};
    const ByteView part = view.from(at);
    if (!part.empty()) std::memcpy(block.data(), part.data(), part.size());
    ClassifyBlock(t, block.data(), first, count, masks);
    for (size_t s = 0; s < count; ++s) masks[s] &= MaskBetween(0, part.size());
}

size_t FindFirst(const Tables& t, size_t set, ByteView view, size_t from) {
    for (size_t at = from; at < view.size(); at += kByteMaskBytes) {
        ByteMask m = 0;
        Classify(t, view, at, set, 1, &m);
        if (m) return at + static_cast<size_t>(std::countr_zero(m));
    }
    return view.size();
}

}  // namespace siltra::byte_classes_detail
