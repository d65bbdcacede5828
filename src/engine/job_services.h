// What a job needs of the application around it besides its preferences: the
// log files it writes and the statistics it keeps. The application provides
// them (app/logs.h, app/stats.h); the engine knows only these interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/preference_store.h"

namespace siltra {

// The action log, the results log, the error log and the extension-fix log
// of one job. Safe to call from any thread.
class JobLog {
public:
    virtual ~JobLog() = default;

    // Where the logs go when they are not placed with the results.
    virtual std::string defaultFolder() const = 0;
    // Opens the logs of a job in `folder`; false when the folder cannot be made.
    virtual bool startLogging(const std::string& folder, bool fixExtensions) = 0;
    virtual void stopLogging() = 0;

    virtual void action(std::string_view text) = 0;
    virtual void result(std::string_view line) = 0;
    virtual void writeToErrorLog(std::string_view text) = 0;
    virtual void fixExtensions(std::string_view line, std::string_view undoLine) = 0;

    virtual std::string folder() const = 0;
    virtual std::string actionLogPath() const = 0;
    virtual std::string resultsLogPath() const = 0;
    virtual std::string errorLogPath() const = 0;
};

// Counts of found types per input type, kept per job and added to the
// stored all-time figures when a job ends.
class JobStatistics {
public:
    virtual ~JobStatistics() = default;
    virtual void resetQuarningStats() = 0;
    virtual void foundExtension(const std::string& found, const std::string& inputType, int64_t count) = 0;
    virtual void accumulateQuarningStats(PreferenceStore& store) = 0;
};

}  // namespace siltra
