/*
 * Implements the shared job state. Counters are atomics, the strings and the note set sit under
 * `mutex_`, and the observer list and progress timer sit under `progressMutex_`. Progress and end
 * notices copy the observer list under its lock, then call the observers with no lock held.
 */
#include "engine/job_state.h"

namespace siltra {

// `foundItems`, `itemsToQuarne` and `stop` are left as they are here.
void JobState::startJob() {
    emptyFileCount.store(0);
    bytesToQuarne.store(0);
    quarnedBytes.store(0);
    std::lock_guard lock(mutex_);
    jobError_.clear();
    firstEmptyFile_.clear();
    notes_.clear();
    jobStart_ = std::chrono::steady_clock::now();
}

bool JobState::firstInJob(std::string_view note) {
    std::lock_guard lock(mutex_);
    // `second` is true only when the note was inserted, so a repeat returns false until `startJob`
    // clears the set.
    return notes_.emplace(note).second;
}

void JobState::addObserver(JobObserver* observer) {
    std::lock_guard lock(progressMutex_);
    observers_.push_back(observer);
}

void JobState::reportProgress(bool force) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<JobObserver*> observers;
    {
        std::lock_guard lock(progressMutex_);
        if (observers_.empty()) return;
        // Example: a call 100 ms after the last report returns at once; `force` skips the 400 ms
        // check.
        if (!force && now - lastProgress_ < std::chrono::milliseconds(400)) return;
        lastProgress_ = now;
        observers = observers_;
    }
    // Each counter is loaded on its own, so `bytesDone` and `bytesTotal` may come from slightly
    // different moments.
    ProgressSnapshot s;
    s.bytesDone = quarnedBytes.load();
    s.bytesTotal = bytesToQuarne.load();
    s.foundItems = foundItems.load();
    s.itemsToQuarne = itemsToQuarne.load();
    {
        std::lock_guard lock(mutex_);
        s.current = currentlyQuarning_;
        s.jobStart = jobStart_;
    }
    for (JobObserver* o : observers) o->progress(s);
}

void JobState::addScanned(uint64_t bytes, uint64_t forceAbove) {
    // `fetch_add` returns the old total, so adding `bytes` gives the new one. Example: 1,500,000
    // pending plus 600,000 is 2,100,000, above 2,000,000, so progress is forced and the tally
    // restarts at zero.
    if (dataProcessedSinceLastProgress.fetch_add(bytes) + bytes > forceAbove) {
        reportProgress(true);
        dataProcessedSinceLastProgress.store(0);
    }
}

void JobState::notifyJobEnded(const JobEnd& end) {
    std::vector<JobObserver*> observers;
    {
        std::lock_guard lock(progressMutex_);
        observers = observers_;
    }
    for (JobObserver* o : observers) o->jobEnded(end);
}

void JobState::setCurrentlyQuarning(std::string label) {
    std::lock_guard lock(mutex_);
    currentlyQuarning_ = std::move(label);
}

void JobState::setCurrentlyQuarningFormat(std::string type) {
    std::lock_guard lock(mutex_);
    currentlyQuarningFormat_ = std::move(type);
}

void JobState::setFileFromURL(std::string address) {
    std::lock_guard lock(mutex_);
    fileFromURL_ = std::move(address);
}

std::string JobState::fileFromURL() const {
    std::lock_guard lock(mutex_);
    return fileFromURL_;
}

void JobState::noteEmptyFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Only the first path is kept, but every call is counted.
    if (firstEmptyFile_.empty()) firstEmptyFile_ = path;
    emptyFileCount.fetch_add(1);
}

std::string JobState::firstEmptyFile() const {
    std::lock_guard lock(mutex_);
    return firstEmptyFile_;
}

void JobState::setJobError(const std::string& message) {
    std::lock_guard lock(mutex_);
    // The first message wins until `startJob` clears it.
    if (jobError_.empty()) jobError_ = message;
}

std::string JobState::jobError() const {
    std::lock_guard lock(mutex_);
    return jobError_;
}

}  // namespace siltra
