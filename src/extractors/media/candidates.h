// Candidate searches the movie and sound readers share: searches that keep
// their last answer, and the scan loop over several signatures at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "engine/extractor_call.h"

namespace siltra {

// The next candidate of one search, asked from positions that only grow.
// The last answer stands while the question starts between the last search's
// start and that answer: a direct search of the bytes would otherwise run
// over the same candidate-free stretch again for every position in it.
class NextCandidate {
public:
    // The first candidate at or after `from` and below `bound`, as
    // `search(from, bound)` finds it.
    template <typename Search>
    std::optional<uint64_t> next(uint64_t from, uint64_t bound, Search&& search) {
        if (!(searchedFrom_ <= from && from <= answer_ && bound == bound_)) {
            searchedFrom_ = from;
            bound_ = bound;
            answer_ = search(from, bound).value_or(kNone);
        }
        if (answer_ >= bound) return std::nullopt;
        return answer_;
    }

private:
    static constexpr uint64_t kNone = UINT64_MAX;  // nothing below the bound
    uint64_t searchedFrom_ = 1, answer_ = 0;       // nothing searched yet: from > answer
    uint64_t bound_ = 0;
};

// The earliest candidate of several signatures at or after a position that
// only grows, each signature's search keeping its last answer.
template <size_t N>
class NextOfAny {
public:
    explicit NextOfAny(const std::array<const Signature*, N>& signatures) : signatures_(signatures) {}
    // The first candidate of any of the signatures at or after `from` and
    // below min(bound, c.end()).
    std::optional<uint64_t> next(const ExtractorCall& c, uint64_t from, uint64_t bound) {
        std::optional<uint64_t> first;
        for (size_t i = 0; i < N; ++i) {
            const Signature& sig = *signatures_[i];
            const auto hit = nexts_[i].next(from, bound, [&](uint64_t f, uint64_t b) { return c.next(sig, f, b); });
            if (hit && (!first || *hit < *first)) first = hit;
        }
        return first;
    }

private:
    const std::array<const Signature*, N>& signatures_;
    std::array<NextCandidate, N> nexts_;
};

// The scan loop of ExtractorCall::scan over the earliest candidate of any of
// `signatures`: `candidate` gets each start below `bound` and returns where
// the search goes on (at least one byte further), or nothing to end it.
template <size_t N, typename Candidate>
void ScanAny(ExtractorCall& c, const std::array<const Signature*, N>& signatures, uint64_t bound,
             Candidate&& candidate) {
    if (c.finished()) return;
    const uint64_t last = std::min(bound, c.end());
    NextOfAny<N> candidates(signatures);
    uint64_t cursor = c.begin();
    while (cursor < last && !c.stopRequested()) {
        const auto start = candidates.next(c, cursor, last);
        if (!start) {
            cursor = last;
            break;
        }
        const std::optional<uint64_t> after = candidate(*start);
        if (!after) {
            c.finish();
            return;
        }
        cursor = std::max<uint64_t>(*after, *start + 1);
    }
    c.resumeAt(cursor);
}

}  // namespace siltra
