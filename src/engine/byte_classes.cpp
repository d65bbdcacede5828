/*
 * Produces the set masks of one 64-byte block by three routes: a portable one that looks up each
 * byte's sets in member and gathers the bits with multiplications, a tail route that copies the
 * last, shorter block into zeros, and an AVX2 route that looks up both nibbles of one set with
 * byte shuffles. FindFirst steps through the view block by block, picks the route for each block
 * and stops at the first block with a member.
 */
#include "engine/byte_classes.h"

#include <cstring>

namespace siltra::byte_classes_detail {

void ClassifyBytewise(const Tables& t, const uint8_t* bytes, size_t first, size_t count, ByteMask* masks) {
    std::array<uint64_t, kByteMaskBytes / 8> classes{};
    // Bit s of byte i ends up at bit 8 * (i % 8) + s of word i / 8.
    for (size_t i = 0; i < kByteMaskBytes; ++i) classes[i / 8] |= uint64_t{t.member[bytes[i]]} << (8 * (i % 8));
    // Byte i's bit 0 lands on bit 56 + i; no two products meet.
    for (size_t s = 0; s < count; ++s) {
        ByteMask m = 0;
        for (size_t w = 0; w < classes.size(); ++w) {
            const uint64_t bits = (classes[w] >> (first + s)) & 0x0101010101010101ull;
            // The top byte holds one bit per byte of the word, in byte order; shifting by 8 * w
            // puts word w's eight bytes at bits 8w to 8w + 7.
            m |= ((bits * 0x0102040810204080ull) >> 56) << (8 * w);
        }
        masks[s] = m;
    }
}

void ClassifyTail(const Tables& t, ByteView view, size_t at, size_t first, size_t count, ByteMask* masks) {
    // Read from a zeroed copy, the masks cut at the view's end.
    std::array<uint8_t, kByteMaskBytes> block{};
    // Holds at most 64 bytes, none when at is at or past the view's end.
    const ByteView part = view.from(at).first(kByteMaskBytes);
    if (!part.empty()) std::memcpy(block.data(), part.data(), part.size());
    ClassifyBytewise(t, block.data(), first, count, masks);
    // Needed because a set may hold the byte 0, which would otherwise mark the padding past the
    // end.
    for (size_t s = 0; s < count; ++s) masks[s] &= MaskBetween(0, part.size());
}

#if SILTRA_BYTE_CLASSES_AVX2
namespace {

// One set's mask of 64 bytes.
__attribute__((target("avx2"))) ByteMask SetMaskAVX2(const Tables& t, size_t set, const uint8_t* bytes) {
    // lookupOf and bitsOf pick the table pair and the bits that make up this one set.
    const size_t k = t.lookupOf[set];
    const __m256i lowNibble = _mm256_set1_epi8(0x0F), toTopBit = _mm256_set1_epi8(0x7F);
    const __m256i loTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[k].data())));
    const __m256i hiTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[k].data())));
    const __m256i bits = _mm256_set1_epi8(static_cast<char>(t.bitsOf[set]));
    ByteMask m = 0;
    for (size_t h = 0; h < 2; ++h) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * h));
        const __m256i lo = _mm256_and_si256(v, lowNibble), hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibble);
        const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(loTable, lo), _mm256_shuffle_epi8(hiTable, hi));
        // A class byte of 0x04 becomes 0x83, top bit set; 0 becomes 0x7F, top bit clear.
        const __m256i in = _mm256_adds_epu8(_mm256_and_si256(classes, bits), toTopBit);
        m |= ByteMask{static_cast<uint32_t>(_mm256_movemask_epi8(in))} << (32 * h);
    }
    return m;
}

}  // namespace
#endif

size_t FindFirst(const Tables& t, size_t set, ByteView view, size_t from) {
    for (size_t at = from; at < view.size(); at += kByteMaskBytes) {
        ByteMask m = 0;
        const ByteView block = view.sub(at, kByteMaskBytes);
        // Only the final block of the view can be shorter than 64 bytes.
        if (block.size() != kByteMaskBytes) {
            ClassifyTail(t, view, at, set, 1, &m);
#if SILTRA_BYTE_CLASSES_AVX2
        } else if (t.shuffles && HasAVX2()) {
            m = SetMaskAVX2(t, set, block.data());
#endif
        } else {
            ClassifyBytewise(t, block.data(), set, 1, &m);
        }
        // The lowest set bit is the earliest member; a mask of 0b1000 at 128 gives 131.
        if (m) return at + static_cast<size_t>(std::countr_zero(m));
    }
    // Also returned at once when from is at or past the view's end.
    return view.size();
}

}  // namespace siltra::byte_classes_detail
