// Signatures: the one pass over a buffer finds every candidate the direct
// search finds, whatever the pattern, its mask, its offset or where it stands.
#include <gtest/gtest.h>

#include <vector>

#include "engine/signatures.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

std::vector<uint64_t> Direct(ByteView v, const Signature& sig, uint64_t begin, uint64_t end) {
    std::vector<uint64_t> starts;
    for (uint64_t p = begin;;) {
        const auto hit = FindSignature(v, sig, p, end);
        if (!hit) return starts;
        starts.push_back(*hit);
        p = *hit + 1;
    }
}

std::vector<uint64_t> Indexed(ByteView v, const std::vector<const Signature*>& set, const Signature& sig,
                              uint64_t begin, uint64_t end, bool halves) {
    SignatureIndex index;
    index.build(SignatureSet::Of(set), v, begin, end, halves);
    std::vector<uint64_t> starts;
    for (uint64_t p = begin;;) {
        const auto hit = index.next(sig, p, end);
        if (!hit) return starts;
        starts.push_back(*hit);
        p = *hit + 1;
    }
}

}  // namespace

TEST(Signatures, TheIndexHoldsWhatTheDirectSearchFinds) {
    static constexpr Signature kJPEG{.bytes = "\xFF\xD8\xFF"};
    static constexpr Signature kZero{.bytes = std::string_view("\0\0\x01\xBA", 4)};
    static constexpr Signature kSync{.bytes = "\xFF\xE0", .mask = "\xFF\xE0"};  // any byte after FF with the top 3 bits
    static constexpr Signature kAtFour{.bytes = "ftyp", .offset = 4};
    static constexpr Signature kPair{.bytes = "AA"};                             // overlapping matches
    static constexpr Signature kLetter{.bytes = "a", .mask = "\xDF"};            // 'a' or 'A'
    static constexpr Signature kStart{.bytes = "GIF8", .atStartOnly = true};
    static const std::vector<const Signature*> kAll = {&kJPEG, &kZero, &kSync, &kAtFour, &kPair, &kLetter, &kStart};

    // Random bytes with every pattern planted at and near the edges, and runs
    // that overlap themselves.
    Bytes data = RandomBytes(3 << 20, 5);
    auto plant = [&](size_t at, std::string_view s) { std::copy(s.begin(), s.end(), data.begin() + long(at)); };
    plant(0, "GIF8");
    for (size_t at : std::vector<size_t>{5, 63, 64, 65, 4095, (1u << 20) - 1, (3u << 20) - 400}) {
        plant(at, "\xFF\xD8\xFF");
        plant(at + 100, std::string_view("\0\0\x01\xBA", 4));
        plant(at + 200, "AAAAAAA");
        plant(at + 300, "xxxxftyp");
    }
    plant(data.size() - 3, "\xFF\xD8\xFF");
    plant(data.size() - 5, "\xFF\xF3");
    const ByteView v(data.data(), data.size());

    struct Range {
        uint64_t begin, end;
    };
    const Range ranges[] = {{0, data.size()}, {0, 100}, {1, 4096}, {63, 65}, {(1u << 20) - 2, data.size() - 1},
                            {data.size() - 5, data.size()}, {500'000, 2'600'000}};
    for (const Signature* sig : kAll)
        for (const Range& r : ranges)
            for (bool halves : {false, true}) {
                const auto expected = Direct(v, *sig, r.begin, r.end);
                EXPECT_EQ(Indexed(v, kAll, *sig, r.begin, r.end, halves), expected)
                    << sig->bytes.size() << "-byte pattern at " << sig->offset << " in [" << r.begin << ", " << r.end
                    << ")" << (halves ? " in halves" : "");
                EXPECT_EQ(Indexed(v, {sig}, *sig, r.begin, r.end, halves), expected) << "alone";
            }
    // The planted runs are there, so the comparison is not of empty lists.
    EXPECT_GE(Direct(v, kPair, 0, data.size()).size(), 6u * 7);
    EXPECT_EQ(Direct(v, kStart, 0, data.size()), std::vector<uint64_t>{0});
    EXPECT_EQ(Direct(v, kAtFour, 0, 1000), (std::vector<uint64_t>{305, 365}));  // the last of 363..365 stands
}
