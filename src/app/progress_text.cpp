/*
 * Estimates the remaining time assuming the rate of progress stays steady.
 */
#include "app/progress_text.h"

#include <cstdio>

namespace siltra {

std::string TimeLeftText(double total, double done, double elapsed) {
    if (total <= 10'000'000 || done <= 500'000) return "";
    // For total 100M, done 25M and elapsed 60, this gives 180 seconds, shown as " 3:00".
    const long seconds = static_cast<long>((total / done - 1) * elapsed);
    if (seconds < 0) return "";
    char buf[48];
    if (seconds < 3600) std::snprintf(buf, sizeof buf, "%2li:%02li", seconds / 60, seconds % 60);
    else std::snprintf(buf, sizeof buf, "%li:%02li:%02li", seconds / 3600, (seconds / 60) % 60, 0L);
    return buf;
}

}  // namespace siltra
