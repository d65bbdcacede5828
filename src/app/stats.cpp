/*
 * Counts found types per input type under one mutex, so that several threads can report finds
 * while another takes a copy. accumulateQuarningStats merges the job's counts with the all-time
 * table stored under "pluginStats" and writes the sum back as nested dictionaries; each call adds
 * the job's current counts to the stored figures once more.
 */
#include "app/stats.h"

namespace siltra {

void QuarningStats::resetQuarningStats() {
    std::lock_guard lock(mutex_);
    stats_.clear();
}

void QuarningStats::foundExtension(const std::string& found, const std::string& inputType, int64_t count) {
    std::lock_guard lock(mutex_);
    // operator[] creates missing rows and counts at 0, so a pair's first report starts its count.
    stats_[inputType][found] += count;
}

StatsTable QuarningStats::jobStats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

StatsTable QuarningStats::AllTimeStats(const PreferenceStore& store) {
    StatsTable table;
    const PValue stored = store.object("pluginStats");
    if (const PDict* all = stored.asDict())
        for (const auto& [input, row] : *all)
            if (const PDict* counts = row.asDict())
                for (const auto& [found, n] : *counts) table[input][found] = n.asInteger().value_or(0);
    return table;
}

void QuarningStats::accumulateQuarningStats(PreferenceStore& store) {
    std::lock_guard lock(mutex_);
    StatsTable sum = stats_;
    for (const auto& [input, row] : AllTimeStats(store))
        for (const auto& [found, n] : row) sum[input][found] += n;
    PDict stored;
    for (const auto& [input, row] : sum) {
        PDict counts;
        for (const auto& [found, n] : row) counts[found] = PValue(n);
        stored[input] = counts;
    }
    store.set("pluginStats", stored);
}

}  // namespace siltra
