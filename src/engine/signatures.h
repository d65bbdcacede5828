// Signatures: the bytes that mark where a candidate of a format may start,
// and the index that one pass over a buffer fills with where each of them
// stands, so that thirty formats cost one read of the bytes, not thirty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

struct Signature {
    std::string_view bytes;      // the pattern
    std::string_view mask = {};  // per pattern byte, the bits that must match; empty: all of them
    uint32_t offset = 0;         // where the pattern stands after the candidate's start
    bool atStartOnly = false;    // only a candidate at the start of the buffer counts

    size_t size() const { return bytes.size(); }
    // Bytes from a candidate's start to the pattern's end.
    uint64_t reach() const { return uint64_t{offset} + bytes.size(); }
    // Whether the pattern stands at `patternAt` of `v`.
    bool standsAt(ByteView v, uint64_t patternAt) const;
};

// The first candidate start in [from, bound) whose pattern lies wholly inside
// `v`, searched in the bytes themselves (no index).
std::optional<uint64_t> FindSignature(ByteView v, const Signature& sig, uint64_t from, uint64_t bound);

// The signatures of the rows a job searches, compiled once into one
// multi-pattern database and kept for the rest of the process.
class SignatureSet {
public:
    // The set of these signatures (duplicates count once); shared by every
    // caller that asks for the same signatures.
    static std::shared_ptr<const SignatureSet> Of(std::vector<const Signature*> signatures);
    ~SignatureSet();
    SignatureSet(const SignatureSet&) = delete;
    SignatureSet& operator=(const SignatureSet&) = delete;

    size_t count() const { return signatures_.size(); }
    const Signature& at(size_t id) const { return *signatures_[id]; }
    // The signature's number in the set, or count() when it is not in it.
    size_t idOf(const Signature& sig) const;
    // The most bytes any candidate's pattern reaches past its start.
    uint64_t longestReach() const { return longestReach_; }

    struct Compiled;  // the database and its patterns (signatures.cpp)

private:
    friend class SignatureIndex;
    explicit SignatureSet(std::vector<const Signature*> signatures);

    std::vector<const Signature*> signatures_;
    std::vector<unsigned> scanned_;  // ids given to the compiled database (not the start-only ones)
    uint64_t longestReach_ = 0;
    std::unique_ptr<Compiled> compiled_;
};

// Where the signatures of a set stand in one range of a buffer: per
// signature, the sorted candidate starts in [begin, end).
class SignatureIndex {
public:
    // Fills the index for candidate starts in [begin, end) of `v`; the bytes
    // up to end + the set's longest reach are read. With `halves`, the two
    // halves of the range are scanned at once on two threads.
    void build(std::shared_ptr<const SignatureSet> set, ByteView v, uint64_t begin, uint64_t end, bool halves);

    uint64_t begin() const { return begin_; }
    uint64_t end() const { return end_; }
    bool covers(const Signature& sig) const { return set_ && set_->idOf(sig) < set_->count(); }
    // The first candidate of `sig` at or after `from` and below `bound`
    // (both inside the indexed range), or nothing.
    std::optional<uint64_t> next(const Signature& sig, uint64_t from, uint64_t bound) const;
    // Candidates of one signature, in order (for tests and measurements).
    const std::vector<uint64_t>& starts(const Signature& sig) const;

private:
    std::shared_ptr<const SignatureSet> set_;
    uint64_t begin_ = 0, end_ = 0;
    std::vector<std::vector<uint64_t>> starts_;
};

}  // namespace siltra
