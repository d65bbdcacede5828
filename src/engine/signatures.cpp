/*
 * Finds byte signatures in a byte view: patterns with an optional per-byte mask, placed at an
 * offset from a candidate start. FindSignature searches for one signature directly by locating its
 * longest unmasked run as a literal, then testing the whole pattern. SignatureSet compiles every
 * signature that is not start-only into one Hyperscan block-mode database, merging identical
 * patterns, and Of caches sets by their sorted pointer list. SignatureIndex::build scans a range
 * once, in two parallel halves for large ranges, and records each signature's sorted starts; next
 * and starts then answer by binary search.
 */
#include "engine/signatures.h"

#include <hs/hs.h>
#include <oneapi/tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace siltra {
namespace {

// A mask shorter than the pattern leaves the remaining bytes fully significant.
uint8_t MaskAt(const Signature& sig, size_t i) {
    return i < sig.mask.size() ? static_cast<uint8_t>(sig.mask[i]) : 0xFF;
}

// The longest run of pattern bytes that must match in full: the direct
// search looks for it as a literal, then tests the masked bytes around it.
std::pair<size_t, size_t> FixedRun(const Signature& sig) {
    // Strict comparison keeps the earliest of equally long runs. Example: mask FF 00 FF FF has
    // runs at 0 of length 1 and at 2 of length 2, giving {2, 2}; an empty mask gives the whole
    // pattern.
    size_t bestAt = 0, bestLen = 0;
    for (size_t i = 0; i < sig.size();) {
        if (MaskAt(sig, i) != 0xFF) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < sig.size() && MaskAt(sig, j) == 0xFF) ++j;
        if (j - i > bestLen) bestAt = i, bestLen = j - i;
        i = j;
    }
    return {bestAt, bestLen};
}

// The pattern as a regular expression of single bytes: the matcher's literal
// interface refuses a literal that starts with a zero byte.
std::string PatternExpression(const Signature& sig) {
    std::string re;
    // Each escape takes four characters plus the terminator.
    char hex[8];
    for (size_t i = 0; i < sig.size(); ++i) {
        const auto b = static_cast<uint8_t>(sig.bytes[i]);
        const uint8_t m = MaskAt(sig, i);
        if (m == 0xFF) {
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            re += hex;
            continue;
        }
        // A masked byte becomes a class of every value that agrees with the pattern byte on the
        // mask's bits. Example: byte 41 with mask F0 lists the 16 values 40 to 4f, and mask 00
        // lists all 256.
        re += '[';
        for (unsigned v = 0; v < 256; ++v)
            if (((v ^ b) & m) == 0) {
                std::snprintf(hex, sizeof hex, "\\x%02x", v);
                re += hex;
            }
        re += ']';
    }
    return re;
}

// One scratch space per thread, grown to fit every database it scans with.
struct ThreadScratch {
    // hs_alloc_scratch reuses and enlarges this across databases, and the destructor frees it when
    // the thread ends.
    hs_scratch_t* scratch = nullptr;
    ~ThreadScratch() { hs_free_scratch(scratch); }
};
thread_local ThreadScratch tlsScratch;

}  // namespace

// patternAt is where the pattern bytes sit, that is start plus offset. A pattern that runs past
// the view's end fails, and each byte is compared only on its mask bits.
bool Signature::standsAt(ByteView v, uint64_t patternAt) const {
    if (!v.has(patternAt, bytes.size())) return false;
    const ByteView at = v.sub(patternAt, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (((at.at(i) ^ static_cast<uint8_t>(bytes[i])) & MaskAt(*this, i)) != 0) return false;
    return true;
}

std::optional<uint64_t> FindSignature(ByteView v, const Signature& sig, uint64_t from, uint64_t bound) {
    if (sig.size() == 0 || sig.reach() > v.size()) return std::nullopt;
    // Example: a 100-byte view with reach 10 caps bound at 91, so starts 0 to 90 are tried.
    bound = std::min<uint64_t>(bound, v.size() - sig.reach() + 1);  // starts whose pattern fits
    if (sig.atStartOnly) {
        // A start-only signature has one candidate, 0, and it is tried only when the search begins
        // there.
        if (from == 0 && bound > 0 && sig.standsAt(v, sig.offset)) return 0;
        return std::nullopt;
    }
    const auto [runAt, runLen] = FixedRun(sig);
    if (runLen == 0) {  // every byte masked: tested one start at a time
        for (uint64_t p = from; p < bound; ++p)
            if (sig.standsAt(v, p + sig.offset)) return p;
        return std::nullopt;
    }
    const std::string_view literal = sig.bytes.substr(runAt, runLen);
    const uint64_t lead = sig.offset + runAt;  // from a candidate's start to its literal
    // The literal of a start below `bound` begins below bound + lead.
    const ByteView searched = v.first(bound - 1 + lead + runLen);
    // A literal hit that fails the full test resumes one past its start, so overlapping candidates
    // are still tried. Hits are searched from p + lead, so start never falls below p.
    for (uint64_t p = from; p < bound;) {
        const auto hit = searched.find(literal, p + lead);
        if (!hit) return std::nullopt;
        const uint64_t start = *hit - lead;
        if (sig.standsAt(v, start + sig.offset)) return start;
        p = start + 1;
    }
    return std::nullopt;
}

// ---- the compiled set ----

struct SignatureSet::Compiled {
    // Owned here and freed with the set; null when no signature needed compiling.
    hs_database_t* db = nullptr;
    // Per compiled pattern: its length and the signatures that share it.
    struct Pattern {
        // Fixed pattern length, which OnMatch uses to turn a match's end offset into its position.
        size_t length;
        std::vector<unsigned> signatures;
    };
    std::vector<Pattern> patterns;
    ~Compiled() { hs_free_database(db); }
};

// Keeps raw pointers, so the signatures must outlive the set; a signature's id is its position in
// this vector.
SignatureSet::SignatureSet(std::vector<const Signature*> signatures)
    : signatures_(std::move(signatures)), compiled_(std::make_unique<Compiled>()) {
    std::map<std::pair<std::string_view, std::string_view>, size_t> patternOf;
    std::vector<std::string> expressions;
    for (unsigned id = 0; id < signatures_.size(); ++id) {
        const Signature& sig = *signatures_[id];
        // Includes start-only signatures, so scans read enough bytes past a range for any member.
        longestReach_ = std::max(longestReach_, sig.reach());
        if (sig.atStartOnly || sig.size() == 0) continue;
        scanned_.push_back(id);
        // The mask is cut to the pattern length, so signatures that differ only in mask bytes past
        // the pattern share one expression.
        const auto key = std::make_pair(sig.bytes, sig.mask.substr(0, std::min(sig.mask.size(), sig.size())));
        auto [it, added] = patternOf.emplace(key, compiled_->patterns.size());
        if (added) {
            compiled_->patterns.push_back({sig.size(), {}});
            expressions.push_back(PatternExpression(sig));
        }
        compiled_->patterns[it->second].signatures.push_back(id);
    }
    // With nothing to compile, db stays null, and build treats that as nothing to scan.
    if (expressions.empty()) return;
    if (hs_valid_platform() != HS_SUCCESS) throw std::runtime_error("signature database: this processor lacks SSSE3");
    std::vector<const char*> exprs;
    // Each expression's id is its index in patterns, which OnMatch uses directly; no flags are
    // set.
    std::vector<unsigned> flags(expressions.size(), 0), ids;
    for (unsigned i = 0; i < expressions.size(); ++i) {
        exprs.push_back(expressions[i].c_str());
        ids.push_back(i);
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(exprs.data(), flags.data(), ids.data(), static_cast<unsigned>(exprs.size()), HS_MODE_BLOCK,
                         nullptr, &compiled_->db, &error) != HS_SUCCESS) {
        // The message is copied before the error is freed.
        const std::string message = error && error->message ? error->message : "unknown error";
        hs_free_compile_error(error);
        throw std::runtime_error("signature database: " + message);
    }
}

SignatureSet::~SignatureSet() = default;

std::shared_ptr<const SignatureSet> SignatureSet::Of(std::vector<const Signature*> signatures) {
    // Sorting and removing duplicates makes any order or repetition of the same signatures hit one
    // cache entry. It also leaves signatures_ sorted by address, as idOf's binary search needs.
    std::sort(signatures.begin(), signatures.end());
    signatures.erase(std::unique(signatures.begin(), signatures.end()), signatures.end());
    static std::mutex mutex;
    // Entries are never removed. The lock is held while compiling, so concurrent callers for a new
    // set wait.
    static std::map<std::vector<const Signature*>, std::shared_ptr<const SignatureSet>> cache;
    std::lock_guard lock(mutex);
    auto& set = cache[signatures];
    if (!set) set.reset(new SignatureSet(signatures));
    return set;
}

size_t SignatureSet::idOf(const Signature& sig) const {
    const auto it = std::lower_bound(signatures_.begin(), signatures_.end(), &sig);
    // An absent signature returns count(), which callers treat as out of range.
    return it != signatures_.end() && *it == &sig ? static_cast<size_t>(it - signatures_.begin()) : count();
}

// ---- the index ----

namespace {

struct ScanTarget {
    const SignatureSet::Compiled* compiled;
    const std::vector<const Signature*>* signatures;
    uint64_t base;         // buffer offset of the scanned bytes' first byte
    uint64_t begin, end;   // the candidate starts kept
    // One vector of starts per signature id.
    std::vector<std::vector<uint64_t>>* starts;
};

// Each match reports only its end. With fixed-length patterns, its position is base + to - length,
// and each signature sharing the pattern keeps start = position - offset if that lies in [begin,
// end). Example: base 1000, to 12 and length 4 give 1008, and offset 8 gives start 1000. Returning
// 0 lets the scan continue.
int OnMatch(unsigned pattern, unsigned long long, unsigned long long to, unsigned, void* context) {
    auto& t = *static_cast<ScanTarget*>(context);
    const auto& p = t.compiled->patterns[pattern];
    const uint64_t at = t.base + to - p.length;
    for (unsigned id : p.signatures) {
        const uint32_t offset = (*t.signatures)[id]->offset;
        // A pattern closer to the buffer start than the signature's offset has no valid start.
        if (at < offset) continue;
        const uint64_t start = at - offset;
        if (start >= t.begin && start < t.end) (*t.starts)[id].push_back(start);
    }
    return 0;
}

}  // namespace

void SignatureIndex::build(std::shared_ptr<const SignatureSet> set, ByteView v, uint64_t begin, uint64_t end,
                           bool halves) {
    set_ = std::move(set);
    // Both ends are clamped to the view and end never precedes begin, so the range may become
    // empty.
    begin_ = std::min<uint64_t>(begin, v.size());
    end_ = std::clamp<uint64_t>(end, begin_, v.size());
    starts_.assign(set_->count(), {});
    // Start-only signatures are tested where they stand.
    for (unsigned id = 0; id < set_->count(); ++id) {
        const Signature& sig = set_->at(id);
        // Start-only signatures are recorded only when the range includes 0.
        if (sig.atStartOnly && begin_ == 0 && end_ > 0 && sig.standsAt(v, sig.offset)) starts_[id].push_back(0);
    }
    if (!set_->compiled_->db || end_ == begin_) return;

    auto scan = [&](uint64_t from, uint64_t to, std::vector<std::vector<uint64_t>>& starts) {
        // Patterns of starts in [from, to) lie in [from, to + reach).
        const uint64_t last = std::min<uint64_t>(v.size(), to + set_->longestReach());
        ScanTarget target{set_->compiled_.get(), &set_->signatures_, from, from, to, &starts};
        // The scratch is per thread, so the two halves scanned in parallel never share one.
        if (hs_alloc_scratch(set_->compiled_->db, &tlsScratch.scratch) != HS_SUCCESS)
            throw std::runtime_error("signature database: no scratch space");
        // A block is scanned in pieces below 4 GiB (the scanner's length is 32-bit).
        constexpr uint64_t kPiece = 1ull << 30;
        for (uint64_t at = from; at < last;) {
            const uint64_t pieceEnd = std::min(last, at + kPiece);
            // Each piece reads longestReach past its end so that patterns crossing the boundary
            // are seen. It keeps only starts in [at, min(to, pieceEnd)), so neighbouring pieces
            // record disjoint starts.
            const uint64_t scanEnd = std::min(last, pieceEnd + set_->longestReach());
            const ByteView bytes = v.sub(at, scanEnd - at);
            target.base = at;
            target.begin = at;
            target.end = std::min(to, pieceEnd);
            hs_scan(set_->compiled_->db, reinterpret_cast<const char*>(bytes.data()),
                    static_cast<unsigned>(bytes.size()), 0, tlsScratch.scratch, OnMatch, &target);
            at = pieceEnd;
            // Pieces after the one that covers to could only hold starts outside the range.
            // Example: from 0 to 3 GiB scans three 1 GiB pieces and stops after the third.
            if (target.end >= to) break;
        }
    };
    const uint64_t mid = begin_ + (end_ - begin_) / 2;
    // Ranges of at least 2 MiB are split. Every lower-half start is below mid and every upper-half
    // start is at or above it, so appending keeps each list sorted.
    if (halves && end_ - begin_ >= (2u << 20)) {
        std::vector<std::vector<uint64_t>> upper(set_->count());
        tbb::parallel_invoke([&] { scan(begin_, mid, starts_); }, [&] { scan(mid, end_, upper); });
        for (size_t id = 0; id < starts_.size(); ++id)
            starts_[id].insert(starts_[id].end(), upper[id].begin(), upper[id].end());
    } else {
        scan(begin_, end_, starts_);
    }
    // Matches of one pattern come in order of their ends; two signatures that
    // share a pattern, or overlapping pieces, are put in order here.
    for (auto& s : starts_)
        if (!std::is_sorted(s.begin(), s.end())) {
            std::sort(s.begin(), s.end());
            // Duplicates are removed only on this path; lists that are already sorted are kept as
            // they are.
            s.erase(std::unique(s.begin(), s.end()), s.end());
        }
}

std::optional<uint64_t> SignatureIndex::next(const Signature& sig, uint64_t from, uint64_t bound) const {
    // Without a built index, or for a signature outside the set, nothing is found.
    const size_t id = set_ ? set_->idOf(sig) : 0;
    if (!set_ || id >= starts_.size()) return std::nullopt;
    const auto& s = starts_[id];
    // Starts are sorted, so lower_bound gives the first at or after from. Only starts inside the
    // range that build covered exist.
    const auto it = std::lower_bound(s.begin(), s.end(), from);
    if (it == s.end() || *it >= bound) return std::nullopt;
    return *it;
}

const std::vector<uint64_t>& SignatureIndex::starts(const Signature& sig) const {
    // A static empty list keeps the returned reference valid for unknown signatures.
    static const std::vector<uint64_t> none;
    const size_t id = set_ ? set_->idOf(sig) : 0;
    return set_ && id < starts_.size() ? starts_[id] : none;
}

}  // namespace siltra
