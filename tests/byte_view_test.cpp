/*
 * Checks that ByteView's bounds test and readers refuse any offset and length that run past the
 * end, including sums that overflow size_t. Checks that a ByteCursor stays failed once a read has
 * failed. Runs FindEitherByte, FindBytePair, find and findEither over many buffer lengths and
 * match positions. Each search must return the first match and must never look beyond the length
 * it is given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/byte_view.h"

using siltra::ByteView;

TEST(ByteView, BoundsNeverWrap) {
    const std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8};
    const ByteView v(b.data(), b.size());
    struct Case { size_t off, n; bool inside; };
    // {8, 0} counts as inside because an empty range at the very end is allowed. {1, SIZE_MAX} and
    // {SIZE_MAX, 1} would wrap round to a small sum if off + n were added naively.
    const Case cases[] = {{0, 0, true}, {0, 8, true}, {8, 0, true}, {7, 1, true}, {8, 1, false},
                          {9, 0, false}, {1, SIZE_MAX, false}, {SIZE_MAX, 1, false}, {SIZE_MAX, SIZE_MAX, false}};
    for (const auto& c : cases) EXPECT_EQ(v.has(c.off, c.n), c.inside) << c.off << "+" << c.n;
    // Bytes 4 to 7 are 5, 6, 7, 8, so the big-endian value is 0x05060708.
    EXPECT_EQ(*v.u32be(4), 0x05060708u);
    // Bytes 6 and 7 are 7 and 8, so reading low byte first gives 0x0807.
    EXPECT_EQ(*v.u16le(6), 0x0807u);
    // The read would need bytes 5 to 8, but the last index is 7.
    EXPECT_FALSE(v.u32be(5));
    EXPECT_FALSE(v.u64le(1));
    EXPECT_FALSE(v.u8(SIZE_MAX));
    EXPECT_TRUE(v.sub(SIZE_MAX, 2).empty());
    EXPECT_TRUE(v.from(9).empty());
    // A two-byte match at 7 would need index 8, which is one past the end.
    EXPECT_FALSE(v.matches(7, {8, 9}));
    EXPECT_EQ(*v.find("\x05\x06"), 4u);
    EXPECT_FALSE(v.find("\x08\x09"));
}

TEST(ByteView, CursorFailureIsSticky) {
    const std::vector<uint8_t> b = {0, 1, 0, 0, 0, 2};
    siltra::ByteCursor c(ByteView(b.data(), b.size()));
    // Bytes 0,1 give 1 and bytes 0,0,0,2 give 2, which uses all six bytes.
    EXPECT_EQ(c.u16be(), 1);
    EXPECT_EQ(c.u32be(), 2u);
    EXPECT_TRUE(c.ok());
    c.u8();
    EXPECT_FALSE(c.ok());
    // A zero-length skip would fit, but it does not clear the earlier failure.
    c.skip(0);
    EXPECT_FALSE(c.ok());
}

TEST(ByteView, FindEitherByteAtEveryAlignment) {
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 100u}) {
        for (size_t at = 0; at < n; at += 7) {
            std::vector<uint8_t> b(n, 0x20);
            b[at] = 'M';
            EXPECT_EQ(siltra::FindEitherByte(b.data(), n, 'I', 'M'), b.data() + at) << n << " " << at;
            // Never past the given length.
            EXPECT_EQ(siltra::FindEitherByte(b.data(), at, 'I', 'M'), nullptr);
        }
        std::vector<uint8_t> none(n, 0x20);
        EXPECT_EQ(siltra::FindEitherByte(none.data(), n, 'I', 'M'), nullptr);
    }
}

TEST(ByteView, FindEitherFromAStartNeverPastTheEnd) {
    const std::vector<uint8_t> b = {'a', '\r', 'b', '\n', 'c'};
    const ByteView v(b.data(), b.size());
    struct Case {
        size_t start;
        std::optional<size_t> found;
    };
    // From 1 the '\r' at 1 is found, and from 2 the '\n' at 3. From 4 only 'c' is left, and any
    // start at or past 5 finds nothing.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 3}, {4, std::nullopt}, {5, std::nullopt}, {99, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(v.findEither('\n', '\r', c.start), c.found) << c.start;
    // A view cut before the byte does not see it.
    EXPECT_EQ(v.first(3).findEither('\n', 'x', 2), std::nullopt);
    EXPECT_EQ(ByteView().findEither('a', 'b'), std::nullopt);
}

TEST(ByteView, FindBytePairAndFindAtEveryAlignment) {
    for (size_t n : {0u, 1u, 2u, 16u, 17u, 18u, 33u, 100u}) {
        // The pair needs two bytes, so lengths 0 and 1 run no cases.
        for (size_t at = 0; at + 1 < n; ++at) {
            // A lone first byte before the pair, and a pair cut by the end.
            std::vector<uint8_t> b(n, 0x20);
            // A lone 'P' two bytes earlier makes a search that matches on the first byte alone
            // stop at the wrong place.
            if (at > 1) b[at - 2] = 'P';
            b[at] = 'P', b[at + 1] = 'K';
            EXPECT_EQ(siltra::FindBytePair(b.data(), n, 'P', 'K'), b.data() + at) << n << " " << at;
            EXPECT_EQ(siltra::FindBytePair(b.data(), at + 1, 'P', 'K'), nullptr) << "the pair's second byte is past the length";
            const siltra::ByteView v(b.data(), n);
            EXPECT_EQ(v.find("PK"), at) << n << " " << at;
            // Searching from at + 1 skips the only pair in the buffer.
            EXPECT_EQ(v.find("PK", at + 1), std::nullopt) << n << " " << at;
        }
    }
}
