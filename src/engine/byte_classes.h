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
    constexpr ByteSet operator|(const ByteSet& o) const { return combine(o, [](uint64_t a, uint64_t b) { return a | b; }); }
    constexpr ByteSet operator&(const ByteSet& o) const { return combine(o, [](uint64_t a, uint64_t b) { return a & b; }); }
    constexpr ByteSet operator~() const { return combine(*this, [](uint64_t a, uint64_t) { return ~a; }); }

private:
    constexpr void add(uint8_t b) { words_[b >> 6] |= uint64_t{1} << (b & 63); }
    template <typename Op>
    constexpr ByteSet combine(const ByteSet& o, Op op) const {
        ByteSet s;
        for (size_t i = 0; i < 4; ++i) s.words_[i] = op(words_[i], o.words_[i]);
        return s;
    }
    std::array<uint64_t, 4> words_{};
};

// The bytes of one set among 64 consecutive bytes: bit i for the i-th.
using ByteMask = uint64_t;
inline constexpr size_t kByteMaskBytes = 64;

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
        for (unsigned b = 0; b < 256; ++b)
            if (sets[s].contains(static_cast<uint8_t>(b))) t.member[b] |= static_cast<uint8_t>(1u << s);
        // The low nibbles the set holds under each high nibble; equal
        // choices share one bit.
        std::array<uint16_t, 16> lows{};
        for (unsigned b = 0; b < 256; ++b)
            if (sets[s].contains(static_cast<uint8_t>(b))) lows[b >> 4] |= static_cast<uint16_t>(1u << (b & 15));
        std::array<uint16_t, 16> parts{};
        size_t partCount = 0;
        for (uint16_t l : lows) {
            bool known = l == 0;
            for (size_t i = 0; i < partCount; ++i) known = known || parts[i] == l;
            if (!known) parts[partCount++] = l;
        }
        if (partCount > 8) {
            t.shuffles = false;
            continue;
        }
        if (bitsUsed + partCount > 8) {
            ++lookup;
            bitsUsed = 0;
        }
        if (lookup >= Tables::kMaxLookups) {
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

// Masks of sets [first, first + count) for view[at, at + 64).
void Classify(const Tables& t, ByteView view, size_t at, size_t first, size_t count, ByteMask* masks);
size_t FindFirst(const Tables& t, size_t set, ByteView view, size_t from);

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
        std::array<ByteMask, N> masks{};
        byte_classes_detail::Classify(tables_, view, at, 0, N, masks.data());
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

// The bits of a mask from `from` (inclusive) to `to` (exclusive), both at
// most 64.
constexpr ByteMask MaskBetween(size_t from, size_t to) {
    if (from >= to) return 0;
    const ByteMask upTo = to >= 64 ? ~ByteMask{0} : (ByteMask{1} << to) - 1;
    return upTo & ~((ByteMask{1} << from) - 1);
}

// How many bytes a mask holds. Without the POPCNT instruction (not in the
// x86-64 baseline) std::popcount is a library call; this is a few
// instructions inline.
constexpr size_t CountBytes(ByteMask m) {
#if defined(__POPCNT__) || !defined(__x86_64__)
    return static_cast<size_t>(std::popcount(m));
#else
    m -= (m >> 1) & 0x5555555555555555ull;
    m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<size_t>((m * 0x0101010101010101ull) >> 56);
#endif
}

}  // namespace siltra
