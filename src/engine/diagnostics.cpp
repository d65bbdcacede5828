/*
 * Each environment switch is read once into a function-local static; DebugLog writes one line per
 * call to standard error, holding a mutex so concurrent lines do not interleave.
 */
#include "engine/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace siltra {

bool DebugEnabled() {
    static const bool enabled = std::getenv("SILTRA_DEBUG") != nullptr;
    return enabled;
}

bool SegmentDumpsEnabled() {
    static const bool enabled = std::getenv("SILTRA_DUMP_SEGMENTS") != nullptr;
    return enabled;
}

void DebugLog(std::string_view text) {
    if (!DebugEnabled()) return;
    static std::mutex m;
    std::lock_guard lock(m);
    std::fprintf(stderr, "siltra: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace siltra
