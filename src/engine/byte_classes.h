// Which bytes of a view belong to which of a few sets, 64 bytes at a time.
// A reader that judges gigabytes byte by byte pays a hard-to-predict branch
// per byte; one that asks for the sets' masks of 64 bytes at once pays a few
// vector instructions per 64, then steps from one byte of interest to the
// next with bit operations. Offsets in, offsets and masks out: no pointer
// leaves this helper.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/byte_view.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SILTRA_BYTE_CLASSES_AVX2 1
#include <immintrin.h>
#endif

namespace siltra {

// A set of byte values.
class ByteSet {
public:
    constexpr ByteSet() = default;
    static constexpr ByteSet Of(std::string_view bytes) {
        ByteSet s;
        for (char c : bytes) s.add(static_cast<uint8_t>(c));
        return s;
    }
    // The bytes from `first` to `last`, both included.
    static constexpr ByteSet Range(uint8_t first, uint8_t last) {
        ByteSet s;
        for (unsigned b = first; b <= last; ++b) s.add(static_cast<uint8_t>(b));
        return s;
    }
    constexpr bool contains(uint8_t b) const { return (words_[b >> 6] >> (b & 63)) & 1; }
    constexpr ByteSet operator|(const ByteSet& o) const {
        ByteSet s;
        for (size_t i = 0; i < 4; ++i) s.words_[i] = words_[i] | o.words_[i];
        return s;
    }
    constexpr ByteSet operator&(const ByteSet& o) const {
        ByteSet s;
        for (size_t i = 0; i < 4; ++i) s.words_[i] = words_[i] & o.words_[i];
        return s;
    }
    constexpr ByteSet operator~() const {
        ByteSet s;
        for (size_t i = 0; i < 4; ++i) s.words_[i] = ~words_[i];
        return s;
    }

private:
    constexpr void add(uint8_t b) { words_[b >> 6] |= uint64_t{1} << (b & 63); }
    std::array<uint64_t, 4> words_{};
};

// The bytes of one set among 64 consecutive bytes: bit i for the i-th.
using ByteMask = uint64_t;
inline constexpr size_t kByteMaskBytes = 64;

// The bits of a mask from `from` (included) to `to` (excluded), both at
// most 64.
constexpr ByteMask MaskBetween(size_t from, size_t to) {
    if (from >= to) return 0;
    const ByteMask upTo = to >= 64 ? ~ByteMask{0} : (ByteMask{1} << to) - 1;
    return upTo & ~((ByteMask{1} << from) - 1);
}

// How many bytes a mask holds: one instruction in code compiled for
// processors with POPCNT, a short library routine elsewhere.
constexpr size_t CountBytes(ByteMask m) { return static_cast<size_t>(std::popcount(m)); }

namespace byte_classes_detail {

// A byte's class bits in lookup k are lo[k][byte & 15] & hi[k][byte >> 4]:
// each bit stands for the bytes of some high nibbles with some low nibbles,
// and a set is the union of a few such bits (one per distinct choice of low
// nibbles among its high nibbles). Vector code looks both nibbles up with
// byte shuffles; `member` answers for one byte, bit s for set s.
struct Tables {
    static constexpr size_t kMaxLookups = 4;
    std::array<std::array<uint8_t, 16>, kMaxLookups> lo{}, hi{};
    std::array<uint8_t, 8> lookupOf{}, bitsOf{};
    std::array<uint8_t, 256> member{};
    size_t sets = 0, lookups = 0;
    bool shuffles = true;  // false: a set has too many parts, only `member` answers
};

constexpr Tables BuildTables(const ByteSet* sets, size_t count) {
    Tables t;
    t.sets = count;
    size_t lookup = 0, bitsUsed = 0;
    for (size_t s = 0; s < count; ++s) {
        // The low nibbles the set holds under each high nibble; equal
        // choices share one bit.
        std::array<uint16_t, 16> lows{};
        for (unsigned b = 0; b < 256; ++b) {
            if (!sets[s].contains(static_cast<uint8_t>(b))) continue;
            t.member[b] |= static_cast<uint8_t>(1u << s);
            lows[b >> 4] |= static_cast<uint16_t>(1u << (b & 15));
        }
        std::array<uint16_t, 16> parts{};
        size_t partCount = 0;
        for (uint16_t l : lows) {
            bool known = l == 0;
            for (size_t i = 0; i < partCount; ++i) known = known || parts[i] == l;
            if (!known) parts[partCount++] = l;
        }
        if (bitsUsed + partCount > 8) {
            ++lookup;
            bitsUsed = 0;
        }
        if (partCount > 8 || lookup >= Tables::kMaxLookups) {
            t.shuffles = false;
            continue;
        }
        t.lookupOf[s] = static_cast<uint8_t>(lookup);
        for (size_t i = 0; i < partCount; ++i) {
            const auto bit = static_cast<uint8_t>(1u << bitsUsed++);
            t.bitsOf[s] |= bit;
            for (unsigned n = 0; n < 16; ++n) {
                if (parts[i] & (1u << n)) t.lo[lookup][n] |= bit;
                if (lows[n] == parts[i]) t.hi[lookup][n] |= bit;
            }
        }
        t.lookups = lookup + 1;
    }
    return t;
}

// Masks of sets [first, first + count) for the 64 bytes at `bytes`, one
// byte at a time (each byte's sets from `member`, then one bit of eight
// bytes gathered by a multiplication).
void ClassifyBytewise(const Tables& t, const uint8_t* bytes, size_t first, size_t count, ByteMask* masks);
// The same for view[at, at + 64) when fewer than 64 bytes are left: bits
// past the view's end are 0.
void ClassifyTail(const Tables& t, ByteView view, size_t at, size_t first, size_t count, ByteMask* masks);
size_t FindFirst(const Tables& t, size_t set, ByteView view, size_t from);

#if SILTRA_BYTE_CLASSES_AVX2
inline bool HasAVX2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Both nibbles of 32 bytes looked up at once. Defined here so that code
// compiled for AVX2 inlines it, the tables' constants folded in.
template <size_t N>
__attribute__((target("avx2"))) inline void ClassifyAVX2(const Tables& t, const uint8_t* bytes, ByteMask* masks) {
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    __m256i lo[2], hi[2];
    for (size_t h = 0; h < 2; ++h) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * h));
        lo[h] = _mm256_and_si256(v, lowNibble);
        hi[h] = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibble);
    }
    __m256i classes[Tables::kMaxLookups][2];
#pragma GCC unroll 4
    for (size_t k = 0; k < t.lookups; ++k) {
        const __m256i loTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[k].data())));
        const __m256i hiTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[k].data())));
        for (size_t h = 0; h < 2; ++h)
            classes[k][h] = _mm256_and_si256(_mm256_shuffle_epi8(loTable, lo[h]), _mm256_shuffle_epi8(hiTable, hi[h]));
    }
    // A byte is in the set when it has one of the set's bits: saturating
    // addition of 0x7F then sets its top bit, which movemask collects.
    const __m256i toTopBit = _mm256_set1_epi8(0x7F);
#pragma GCC unroll 8
    for (size_t s = 0; s < N; ++s) {
        const __m256i bits = _mm256_set1_epi8(static_cast<char>(t.bitsOf[s]));
        ByteMask m = 0;
        for (size_t h = 0; h < 2; ++h) {
            const __m256i in = _mm256_adds_epu8(_mm256_and_si256(classes[t.lookupOf[s]][h], bits), toTopBit);
            m |= ByteMask{static_cast<uint32_t>(_mm256_movemask_epi8(in))} << (32 * h);
        }
        masks[s] = m;
    }
}
#endif

}  // namespace byte_classes_detail

// Up to eight sets of bytes, told apart 64 bytes at a time.
template <size_t N>
class ByteClasses {
    static_assert(N >= 1 && N <= 8, "a class mask holds eight sets at most");

public:
    constexpr explicit ByteClasses(const std::array<ByteSet, N>& sets)
        : tables_(byte_classes_detail::BuildTables(sets.data(), N)) {}

    // For each set, which of the bytes from `at` to `at + 63` it holds; bits
    // for bytes past the view's end are 0 (all of them when `at` is).
    std::array<ByteMask, N> classify(ByteView view, size_t at) const {
        std::array<ByteMask, N> masks;
        const ByteView block = view.sub(at, kByteMaskBytes);
        if (block.size() != kByteMaskBytes) {
            byte_classes_detail::ClassifyTail(tables_, view, at, 0, N, masks.data());
            return masks;
        }
#if SILTRA_BYTE_CLASSES_AVX2
        if (tables_.shuffles && byte_classes_detail::HasAVX2()) {
            byte_classes_detail::ClassifyAVX2<N>(tables_, block.data(), masks.data());
            return masks;
        }
#endif
        byte_classes_detail::ClassifyBytewise(tables_, block.data(), 0, N, masks.data());
        return masks;
    }
    // The offset of the first byte at or after `from` that set `set` holds;
    // the view's size when there is none.
    size_t findFirst(ByteView view, size_t set, size_t from = 0) const {
        return byte_classes_detail::FindFirst(tables_, set, view, from);
    }
    constexpr bool contains(size_t set, uint8_t b) const { return (tables_.member[b] >> set) & 1; }

private:
    byte_classes_detail::Tables tables_;
};

}  // namespace siltra
