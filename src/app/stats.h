// Found types per input type, for one job and for all time.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "app/preferences.h"

namespace siltra {

// input type -> (found type -> count)
using StatsTable = std::map<std::string, std::map<std::string, int64_t>>;

class QuarningStats {
public:
    void resetQuarningStats();
    void foundExtension(const std::string& found, const std::string& inputType, int64_t count);
    // Adds the stored all-time figures ("pluginStats") to this job's and stores
    // the sum; the job's own figures stay what the job found.
    void accumulateQuarningStats(Preferences& store);
    StatsTable jobStats() const;
    static StatsTable AllTimeStats(const Preferences& store);

private:
    mutable std::mutex mutex_;
    StatsTable stats_;
};

}  // namespace siltra
