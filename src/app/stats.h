// Found types per input type, for one job and for all time.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "engine/job_services.h"

namespace siltra {

// input type -> (found type -> count)
using StatsTable = std::map<std::string, std::map<std::string, int64_t>>;

class QuarningStats final : public JobStatistics {
public:
    void resetQuarningStats() override;
    void foundExtension(const std::string& found, const std::string& inputType, int64_t count) override;
    // Adds the stored all-time figures ("pluginStats") to this job's and stores
    // the sum; the job's own figures stay what the job found.
    void accumulateQuarningStats(PreferenceStore& store) override;
    StatsTable jobStats() const;
    static StatsTable AllTimeStats(const PreferenceStore& store);

private:
    mutable std::mutex mutex_;
    StatsTable stats_;
};

}  // namespace siltra
