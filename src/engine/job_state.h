// The state of the running job that its parts share: the stop flag, the
// progress counters and labels, the job's one error message, and the
// observers that show progress and act when the job ends. Safe to use from
// any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace siltra {

// What the window or the terminal shows while a job runs.
struct ProgressSnapshot {
    double bytesDone = 0;
    double bytesTotal = 0;
    long foundItems = 0;
    long itemsToQuarne = 0;
    std::string current;
    std::chrono::steady_clock::time_point jobStart;
};

// What a finished job leaves for the steps after it (the index pages).
struct JobEnd {
    std::string outputFolder;         // empty when nothing was written
    std::vector<std::string> images;  // written images, or inputs that are whole images
    bool indexPagesWanted = false;
    bool photoLibrary = false;        // the input was a photo library
    const std::atomic<bool>* stop = nullptr;
};

class JobObserver {
public:
    virtual ~JobObserver() = default;
    virtual void progress(const ProgressSnapshot&) {}
    // The job has written its finds; its logs are still open.
    virtual void jobEnded(const JobEnd&) {}
};

class JobState {
public:
    std::atomic<bool> stop{false};
    std::atomic<bool> quarning{false};
    std::atomic<long> itemsToQuarne{0};
    std::atomic<double> bytesToQuarne{0};
    std::atomic<double> quarnedBytes{0};
    std::atomic<long> foundItems{0};
    // Scanned bytes since progress was last forced.
    std::atomic<uint64_t> dataProcessedSinceLastProgress{0};
    // Scanner calls active now.
    std::atomic<int> quarneRecursionLevel{0};
    std::atomic<int> emptyFileCount{0};

    // Resets what a new job starts from.
    void startJob();

    void addObserver(JobObserver* observer);
    // Sends the counters to the observers, at most every 400 ms unless forced.
    void reportProgress(bool force);
    // Adds scanned bytes; forces progress once more than `forceAbove` are unreported.
    void addScanned(uint64_t bytes, uint64_t forceAbove);
    void notifyJobEnded(const JobEnd& end);

    void setCurrentlyQuarning(std::string label);
    void setCurrentlyQuarningFormat(std::string type);
    // The web address the current input was downloaded from, for its finds.
    void setFileFromURL(std::string address);
    std::string fileFromURL() const;
    // An input that is empty or all zero.
    void noteEmptyFile(const std::string& path);
    std::string firstEmptyFile() const;
    // The job's one error, shown when it ends.
    void setJobError(const std::string& message);
    std::string jobError() const;
    // True the first time `note` is asked for since the job started.
    bool firstInJob(std::string_view note);

private:
    mutable std::mutex mutex_;  // the strings
    std::string currentlyQuarning_, currentlyQuarningFormat_, fileFromURL_, firstEmptyFile_, jobError_;
    std::set<std::string, std::less<>> notes_;
    std::chrono::steady_clock::time_point jobStart_;
    std::mutex progressMutex_;
    std::chrono::steady_clock::time_point lastProgress_;
    std::vector<JobObserver*> observers_;
};

}  // namespace siltra
