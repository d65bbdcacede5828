// The extractor object: one method per format, each reading a buffer and
// reporting finds through QuarnerProgress. Extractors do no file I/O of their
// own beyond reading what their format needs, and keep no globals.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/buffer.h"
#include "engine/limits.h"
#include "engine/quarner_progress.h"

namespace siltra {

class Quarner {
public:
    explicit Quarner(QuarnerProgress& controller) : quarnerController(controller) {}
    Quarner(const Quarner&) = delete;
    Quarner& operator=(const Quarner&) = delete;

    QuarnerProgress& quarnerController;

    // Quick stop: an inner scan loop arms its position word with the value
    // that ends it; quickStop() (from any thread) writes that value into the
    // armed word. Arming, disarming and stopping share one lock, so a stop
    // can never write into a loop that has already disarmed.
    void enableQuickStop(std::atomic<uint64_t>* word, uint64_t stopValue);
    void disableQuickStop();
    void quickStop();

    // The first position p >= from with p < bound where `needle` starts (the
    // needle may reach past the bound, not past the view). Quick stop is armed
    // on `cursor` with `stopValue` for the search and honoured between chunks.
    std::optional<size_t> findArmed(ByteView v, std::string_view needle, size_t from, size_t bound,
                                    std::atomic<uint64_t>& cursor, uint64_t stopValue);

    // The scan loop most extractors share: for each hit of `needle` (found
    // `needleOffset` bytes into a candidate) below `bound`, `candidate` gets
    // the candidate's start and returns where the search goes on, or nothing
    // to end it. The search always moves forward; stop requests end it.
    template <typename Candidate>
    void scanCandidates(ByteView v, std::string_view needle, size_t needleOffset, uint64_t bound,
                        Candidate&& candidate) {
        std::atomic<uint64_t> cursor{0};
        while (cursor.load() < bound) {
            if (quarnerController.stopQuarner()) break;
            const auto hit = findArmed(v, needle, cursor.load() + needleOffset, bound + needleOffset, cursor, bound);
            if (!hit || *hit < needleOffset) break;
            const uint64_t start = *hit - needleOffset;
            const std::optional<uint64_t> next = candidate(start);
            if (!next) break;
            cursor.store(std::max<uint64_t>(*next, start + 1));
        }
    }


private:
    std::mutex quickStopMutex_;
    std::atomic<uint64_t>* quickStopPtr_ = nullptr;
    uint64_t quickStopValue_ = 0;
};

// Arms quick stop for the lifetime of a scope.
class QuickStopScope {
public:
    QuickStopScope(Quarner& q, std::atomic<uint64_t>* word, uint64_t stopValue) : q_(q) {
        q_.enableQuickStop(word, stopValue);
    }
    ~QuickStopScope() { q_.disableQuickStop(); }
    QuickStopScope(const QuickStopScope&) = delete;
    QuickStopScope& operator=(const QuickStopScope&) = delete;

private:
    Quarner& q_;
};

// First position within the first `length` bytes where the whole needle
// matches; none when the needle is longer than length.
std::optional<size_t> memnstr(ByteView bytes, std::string_view needle, size_t length);
// True when `ch` occurs at a position from `position` down to `lowerBound`
// (both included); the highest such position is stored back.
bool ScanBackToChar(ByteView bytes, size_t& position, size_t lowerBound, uint8_t ch);

}  // namespace siltra
