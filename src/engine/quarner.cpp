/*
 * Byte-search helpers for extractors: a chunked needle search that a quick stop or the job's stop
 * request cuts short between chunks, a bounded search, and a backward scan for one byte. The
 * quick-stop slot is a mutex-guarded pointer and value.
 */
#include "engine/quarner.h"

#include <algorithm>
#include <cstring>

namespace siltra {

void Quarner::enableQuickStop(std::atomic<uint64_t>* word, uint64_t stopValue) {
    std::lock_guard lock(quickStopMutex_);
    quickStopValue_ = stopValue;
    quickStopPtr_ = word;
}

void Quarner::disableQuickStop() {
    std::lock_guard lock(quickStopMutex_);
    quickStopPtr_ = nullptr;
}

// Fires once per arming: the pointer is cleared after the store, so a repeated call writes
// nothing.
void Quarner::quickStop() {
    std::lock_guard lock(quickStopMutex_);
    if (quickStopPtr_) quickStopPtr_->store(quickStopValue_, std::memory_order_relaxed);
    quickStopPtr_ = nullptr;
}

std::optional<size_t> Quarner::findArmed(ByteView v, std::string_view needle, size_t from, size_t bound,
                                        std::atomic<uint64_t>& cursor, uint64_t stopValue) {
    constexpr size_t kChunk = 1 << 20;
    bound = std::min(bound, v.size());
    if (needle.empty() || from >= bound) return std::nullopt;
    const uint64_t armedAt = cursor.load();
    QuickStopScope armed(*this, &cursor, stopValue);
    for (size_t p = from; p < bound; p += kChunk) {
        // Any cursor value other than the one read at the start ends the search without a result.
        if (cursor.load(std::memory_order_relaxed) != armedAt) return std::nullopt;  // quick stop
        // Parallel extractors share the one armed slot: the stop request
        // itself is looked at too.
        if (quarnerController.stopQuarner()) return std::nullopt;
        // Starts in [p, chunkEnd); the needle itself may run on past chunkEnd.
        const size_t chunkEnd = std::min(bound, p + kChunk);
        // The slice runs needle.size() - 1 bytes past chunkEnd, capped at the buffer end, so a
        // match starting before chunkEnd is seen whole; with a 4-byte needle and p 0 it is 1048579
        // bytes, and a hit starting at 1048576 is left to the next chunk.
        const size_t span = std::min(v.size() - p, chunkEnd - p + needle.size() - 1);
        if (auto hit = v.sub(p, span).find(needle); hit && p + *hit < chunkEnd) return p + *hit;
    }
    return std::nullopt;
}

std::optional<size_t> memnstr(ByteView bytes, std::string_view needle, size_t length) {
    length = std::min(length, bytes.size());
    // Only a needle lying wholly inside the first length bytes can match.
    if (needle.empty() || needle.size() > length) return std::nullopt;
    return bytes.first(length).find(needle);
}

bool ScanBackToChar(ByteView bytes, size_t& position, size_t lowerBound, uint8_t ch) {
    if (position <= lowerBound) {
        if (bytes.at(position, static_cast<uint8_t>(~ch)) == ch && position < bytes.size()) return true;
        return false;
    }
    // Visits position down to lowerBound inclusive (5 and 2 give 5, 4, 3, 2), skipping offsets
    // past the end; position changes only on a hit.
    for (size_t p = position + 1; p-- > lowerBound;) {
        if (p < bytes.size() && bytes.at(p) == ch) {
            position = p;
            return true;
        }
    }
    return false;
}

}  // namespace siltra
