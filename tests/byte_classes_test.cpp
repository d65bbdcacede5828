// Byte classes told apart 64 bytes at a time: every mask bit and every
// search answer checked against the sets themselves, byte by byte, at every
// offset and view length around the block size, through the vector path and
// the portable one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/byte_classes.h"

using namespace siltra;

namespace {

// The separators of the text salvage and its kinds of bytes; a set made of
// single scattered bytes (more nibble parts than a shuffle lookup holds);
// eight sets at once; the empty set and the full one.
constexpr ByteSet kSeparators = ByteSet::Of(std::string_view("\0\b\t\n\r \"(),-./:;[]_{}\x80", 21));
constexpr ByteSet kScattered = ByteSet::Of(std::string_view("\x01\x12\x23\x34\x45\x56\x67\x78\x89\x9a\xab\xbc\xcd\xde\xef", 15));

constexpr ByteClasses<6> kText({kSeparators, ByteSet::Range(0, 31) & ~kSeparators, ByteSet::Range(128, 255),
                                ByteSet::Range('a', 'z'), ByteSet::Range('A', 'Z'), ByteSet::Range('0', '9')});
constexpr std::array<ByteSet, 6> kTextSets = {kSeparators, ByteSet::Range(0, 31) & ~kSeparators,
                                              ByteSet::Range(128, 255), ByteSet::Range('a', 'z'),
                                              ByteSet::Range('A', 'Z'), ByteSet::Range('0', '9')};
constexpr ByteClasses<2> kOdd({kScattered, ~kScattered});
constexpr std::array<ByteSet, 2> kOddSets = {kScattered, ~kScattered};
constexpr std::array<ByteSet, 8> kEightSets = {ByteSet::Range(0, 0),     ByteSet::Range(1, 9),   ByteSet::Range(10, 99),
                                               ByteSet::Range(100, 199), ByteSet::Range(200, 255), ByteSet(),
                                               ~ByteSet(),               ByteSet::Of("\x7f\x80\xff")};
constexpr ByteClasses<8> kEight(kEightSets);

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Every byte value somewhere, when there is room.
    for (size_t i = 0; i < n && i < 256; ++i) b[(i * 7) % n] = static_cast<uint8_t>(i);
    return b;
}

template <size_t N>
void ExpectMasks(const ByteClasses<N>& classes, const std::array<ByteSet, N>& sets, ByteView view, size_t at,
                 const std::string& what) {
    const std::array<ByteMask, N> masks = classes.classify(view, at);
    for (size_t s = 0; s < N; ++s) {
        ByteMask expected = 0;
        for (size_t i = 0; i < kByteMaskBytes; ++i)
            if (at < view.size() && i < view.size() - at && sets[s].contains(view.at(at + i))) expected |= ByteMask{1} << i;
        ASSERT_EQ(masks[s], expected) << what << " set " << s << " at " << at << " of " << view.size();
    }
}

}  // namespace

TEST(ByteClasses, SetsHoldWhatTheySay) {
    struct Case {
        const char* name;
        ByteSet set;
        std::string_view in, out;
    };
    const Case cases[] = {
        {"of bytes", ByteSet::Of("az"), "az", "by"},
        {"a range, both ends in", ByteSet::Range('0', '9'), "09", "/:"},
        {"a range of one", ByteSet::Range(255, 255), "\xff", "\xfe"},
        {"union", ByteSet::Of("a") | ByteSet::Of("b"), "ab", "c"},
        {"intersection", ByteSet::Range('a', 'm') & ByteSet::Range('k', 'z'), "klm", "jn"},
        {"complement", ~ByteSet::Of(std::string_view("\0", 1)), "\x01\xff", std::string_view("\0", 1)},
        {"empty", ByteSet(), "", std::string_view("\0\x7f\xff", 3)},
    };
    for (const auto& c : cases) {
        for (char b : c.in) EXPECT_TRUE(c.set.contains(static_cast<uint8_t>(b))) << c.name << " " << int(b);
        for (char b : c.out) EXPECT_FALSE(c.set.contains(static_cast<uint8_t>(b))) << c.name << " " << int(b);
    }
}

TEST(ByteClasses, MasksMatchTheSetsAtEveryOffsetAndLength) {
    const std::vector<uint8_t> bytes = Bytes(700, 1);
    // Views ending at every length around one and two blocks, read from
    // every offset, up to and past their end.
    for (size_t length : {0u, 1u, 31u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 700u}) {
        const ByteView view(bytes.data(), length);
        for (size_t at = 0; at <= length + 1; at += (length > 200 ? 37 : 1)) {
            ASSERT_NO_FATAL_FAILURE(ExpectMasks(kText, kTextSets, view, at, "text classes"));
            ASSERT_NO_FATAL_FAILURE(ExpectMasks(kOdd, kOddSets, view, at, "scattered bytes"));
            ASSERT_NO_FATAL_FAILURE(ExpectMasks(kEight, kEightSets, view, at, "eight sets"));
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectMasks(kText, kTextSets, ByteView(bytes.data(), bytes.size()), SIZE_MAX, "far past"));
}

TEST(ByteClasses, ThePortablePathAgreesWithTheVectorOne) {
    // On a processor with AVX2 `classify` takes the vector path; the
    // portable one is checked here against it and against the sets.
    const std::vector<uint8_t> bytes = Bytes(64 * 40, 2);
    const byte_classes_detail::Tables tables = byte_classes_detail::BuildTables(kTextSets.data(), kTextSets.size());
    for (size_t at = 0; at + kByteMaskBytes <= bytes.size(); at += kByteMaskBytes) {
        std::array<ByteMask, 6> portable{};
        byte_classes_detail::ClassifyBytewise(tables, bytes.data() + at, 0, 6, portable.data());
        EXPECT_EQ(portable, kText.classify(ByteView(bytes.data(), bytes.size()), at)) << at;
    }
}

TEST(ByteClasses, FindFirstStopsAtTheFirstMemberOrTheEnd) {
    // A member placed at every position of views of many lengths, searched
    // from before it, from it and from past it.
    for (size_t length : {1u, 2u, 63u, 64u, 65u, 130u, 200u}) {
        for (size_t pos = 0; pos < length; ++pos) {
            std::vector<uint8_t> bytes(length, 'x');
            bytes[pos] = 0x01;
            const ByteView view(bytes.data(), bytes.size());
            EXPECT_EQ(kText.findFirst(view, 1), pos) << length << " " << pos;
            EXPECT_EQ(kText.findFirst(view, 1, pos), pos) << length << " " << pos;
            EXPECT_EQ(kText.findFirst(view, 1, pos + 1), length) << length << " " << pos;
        }
    }
    const std::vector<uint8_t> none(300, 'x');
    const ByteView view(none.data(), none.size());
    EXPECT_EQ(kText.findFirst(view, 1), 300u);
    EXPECT_EQ(kText.findFirst(view, 1, 300), 300u);
    EXPECT_EQ(kText.findFirst(view, 1, SIZE_MAX), 300u);
    EXPECT_EQ(kText.findFirst(ByteView(), 0), 0u);
    // A set that no shuffle lookup can hold is searched byte by byte.
    std::vector<uint8_t> scattered(150, 0x02);
    scattered[140] = 0xef;
    EXPECT_EQ(kOdd.findFirst(ByteView(scattered.data(), scattered.size()), 0), 140u);
}

TEST(ByteClasses, MaskRangesAndCounts) {
    struct Case {
        size_t from, to;
        ByteMask mask;
    };
    const Case cases[] = {
        {0, 0, 0},           {0, 1, 1},           {0, 64, ~ByteMask{0}}, {63, 64, ByteMask{1} << 63},
        {5, 3, 0},           {64, 64, 0},         {3, 5, 0b11000},       {1, 63, ~ByteMask{0} >> 1 & ~ByteMask{1}},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskBetween(c.from, c.to), c.mask) << c.from << ".." << c.to;
    EXPECT_EQ(CountBytes(0), 0u);
    EXPECT_EQ(CountBytes(~ByteMask{0}), 64u);
    EXPECT_EQ(CountBytes(0x8000000000000001ull), 2u);
}
