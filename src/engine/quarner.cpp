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

void Quarner::quickStop() {
    std::lock_guard lock(quickStopMutex_);
    if (quickStopPtr_) quickStopPtr_->store(quickStopValue_, std::memory_order_relaxed);
    quickStopPtr_ = nullptr;
}

std::optional<size_t> memnstr(ByteView bytes, std::string_view needle, size_t length) {
    length = std::min(length, bytes.size());
    if (needle.empty() || needle.size() > length) return std::nullopt;
    return bytes.first(length).find(needle);
}

bool ScanBackToChar(ByteView bytes, size_t& position, size_t lowerBound, uint8_t ch) {
    if (position <= lowerBound) {
        if (bytes.at(position, static_cast<uint8_t>(~ch)) == ch && position < bytes.size()) return true;
        return false;
    }
    for (size_t p = position + 1; p-- > lowerBound;) {
        if (p < bytes.size() && bytes.at(p) == ch) {
            position = p;
            return true;
        }
    }
    return false;
}

}  // namespace siltra
