// The application's controller: a facade over the job's parts. It runs jobs
// (job.cpp: the driver; input_reader.cpp; scanner.cpp) and forwards to the
// job state, the saver and the writer, which the application gives it with
// the preferences, the logs and the statistics.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "engine/format_table.h"
#include "engine/job_services.h"
#include "engine/job_state.h"
#include "engine/limits.h"
#include "engine/preference_store.h"
#include "engine/quarner.h"
#include "engine/quarner_progress.h"
#include "engine/saver.h"
#include "engine/settings.h"
#include "engine/usage_timer.h"

namespace siltra {

// How inputs are read: whole/mapped (normal) or in overlapping parts.
struct ReadMode {
    bool partMode = false;
    uint64_t partSize = 0;  // 0: from physical memory
    uint64_t overlap = 0;
};

// How the scanner searches a buffer: in windows of `window` bytes, through
// the signature index from `indexedFrom` bytes on. Tests make both small.
struct ScanTuning {
    uint64_t window = limits::kScanWindow;
    uint64_t indexedFrom = limits::kIndexedFrom;
};

struct PartLayout {
    uint64_t partSize;
    uint64_t overlap;
};
PartLayout PartLayoutForMemory(uint64_t physicalMemory);

class QuarneController final : public QuarnerProgress {
public:
    // The store, logs, statistics, writer and table belong to the
    // application and outlive the controller.
    QuarneController(PreferenceStore& store, JobLog& logs, JobStatistics& stats, FoundFileOutput& output,
                     const FormatTable& table = DefaultFormatTable());
    ~QuarneController() override;

    // ---- jobs ----
    // Queues a job on the job thread; jobs run one at a time.
    void threadQuarne(std::vector<std::string> items);
    // Runs one job on the calling thread (items that arrive meanwhile wait).
    void quarne(std::vector<std::string> items);
    std::vector<std::string> directoryExpand(const std::vector<std::string>& items,
                                             const std::vector<std::string>& exclude);
    int quarneOne(const std::string& path);
    void setFilenameFilterSubstring(std::string s) { filenameFilterSubstring_ = std::move(s); }
    void stopQuarning();
    bool stopRequested() const { return state_.stop.load(); }
    void setStopRequested(bool v) { state_.stop.store(v); }
    void addOperation(std::function<void()> work);
    // Blocks until the job thread is idle.
    void waitUntilIdle();
    bool quarning() const { return state_.quarning.load(); }

    // ---- the scanner ----
    int quarneData(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel);
    // The same for a stream that came out of the containers in `provenance`.
    int quarneData(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel,
                   const Provenance& provenance);

    // ---- QuarnerProgress ----
    void saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view type,
                    std::string_view original, std::string_view originally, int foundNo,
                    std::string_view origin = {}) override {
        saver_.saveQuarne(data, from, length, type, original, originally, foundNo, origin);
    }
    void saveQuarneInSubFolder(std::optional<std::string> name) override { Saver::saveQuarneInSubFolder(std::move(name)); }
    void setQuarneSaveProperties(SaveProperties properties) override {
        Saver::setQuarneSaveProperties(std::move(properties));
    }
    int quarneDataRecursive(BufferPtr data, std::string from, std::string originally, int recursionLevel,
                            std::string tempFile = {}) override;
    int quarneDataRecursive(BufferPtr data, std::string from, std::string originally, int recursionLevel,
                            std::string tempFile, Provenance provenance) override;
    int quarneDirectoryRecursively(const std::string& folder, const std::string& originally,
                                   int recursionLevel) override;
    bool firstReadInJob(uint64_t device, uint64_t inode) override;
    void bytesQuarnedInFile(uint64_t bytes) override;
    void bytesQuarnedInFile(uint64_t bytes, double typeCount) override;
    bool stopQuarner() const override { return state_.stop.load(std::memory_order_relaxed); }
    void setAtomicFileFound(bool whole) override { atomicFileFound_ = whole; }
    void writeToErrorLog(std::string_view text) override { logs_.writeToErrorLog(text); }
    bool firstInJob(std::string_view note) override { return state_.firstInJob(note); }
    bool diagnosticDumpsWanted() const override;
    void writeDiagnosticDump(std::string_view name, ByteView bytes) override;

    // ---- output folder and writing ----
    void calculateQuarneOutputFolder(const std::vector<std::string>& inputs) {
        output_.calculateQuarneOutputFolder(inputs, writerSettings(inputs));
    }
    void setQuarneOutputDirectory(const std::string& path) { output_.setQuarneOutputDirectory(path); }
    // Makes the output folder; a folder that cannot be made stops the job.
    bool createQuarnerOutputFolder();
    std::string resultDirectory();
    void writeFoundFiles() override { saver_.writeFoundFiles(); }
    // Thumbnails-only mode: images join the thumbnail queue; every path is
    // listed for a script's reply.
    void addToThumbQueue(const std::string& path) { output_.addToThumbQueue(path); }
    size_t thumbnailQueueLength() const { return output_.thumbnailQueueLength(); }

    // ---- settings and wiring ----
    QuarneSettings settings;
    PreferenceStore& store() { return store_; }
    Quarner& quarner() { return quarner_; }
    void setRunningFromCommandLine(bool v) { runningFromCommandLine_ = v; }
    // Observers see progress and the end of each job (index pages are written by one).
    void addObserver(JobObserver* o) { state_.addObserver(o); }
    void setReadMode(ReadMode m) { readMode_ = m; }
    void setScanTuning(ScanTuning t) { scanTuning_ = t; }
    void setConcatenate(bool v) { concatenateRequested_ = v; }
    // Loads the preferences in their start-up order.
    void loadSettings();
    void setScriptedResultsFolder(std::string f) { scriptedResultsFolder_ = std::move(f); }

    // ---- what a finished job leaves ----
    std::string lastQuarneOutputDirectory() const;
    std::string quarneOutputDirectory() const { return output_.quarneOutputDirectory(); }
    std::string quarnerError() const { return state_.jobError(); }
    long foundItems() const { return state_.foundItems.load(); }
    long itemsToQuarne() const { return state_.itemsToQuarne.load(); }
    int emptyFileCount() const { return state_.emptyFileCount.load(); }
    std::string firstEmptyFile() const { return state_.firstEmptyFile(); }
    double bytesToQuarne() const { return state_.bytesToQuarne.load(); }
    double quarnedBytes() const { return state_.quarnedBytes.load(); }
    const JobLog& logs() const { return logs_; }
    std::vector<std::string> writtenFiles() const { return output_.writtenFiles(); }
    std::string actionLogPath() const { return actionLogPath_; }
    std::string resultsLogPath() const { return resultsLogPath_; }
    // Output lines for the command line: the job's folder, printed at its end.
    std::function<void(const std::string&)> printOutputFolder;

private:
    struct RecursiveEntry {
        BufferPtr data;
        std::string from;
        std::string originally;
        int recursionLevel;
        std::string tempFile;
        uint64_t heapBytes = 0;  // what it holds in memory while it waits
        Provenance provenance;
    };

    void runJob(std::vector<std::string> items);
    WriterSettings writerSettings(const std::vector<std::string>& items) const;
    void saveCollectedAddresses();
    void saveAllText();
    void reportProgress(bool force) { state_.reportProgress(force); }
    void startLogging();
    std::string logFolder();
    void fixExtensionsStep(const std::string& sniffed, const std::string& originally);
    // The scanner's steps (scanner.cpp).
    ExtractorSettings extractorSettings(std::vector<std::string> types) const;
    void runWholeInputReaders(const std::shared_ptr<const ExtractorCall::Setup>& setup, WholeInputState& state,
                              tbb::task_group& queued);
    int runTypeLoop(const std::shared_ptr<const ExtractorCall::Setup>& setup, bool tiny, int typeCount,
                    tbb::task_group& wholeTasks);
    // Calls an extractor; a failure is written to the error log and ends only that extractor.
    int runGuarded(std::string_view type, Extractor extractor, ExtractorCall& call);
    std::string readerFailureLine(std::string_view type, const ExtractorCall& call, const std::string& what) const;
    int quarneParts(const std::string& path, uint64_t size);

    PreferenceStore& store_;
    JobLog& logs_;
    JobStatistics& stats_;
    FoundFileOutput& output_;
    const FormatTable& table_;
    Quarner quarner_;
    UsageTimer usageTimer_;
    JobState state_;
    Saver saver_;
    ReadMode readMode_;
    ScanTuning scanTuning_;

    std::unique_ptr<tbb::task_arena> arena_;
    std::unique_ptr<tbb::task_group> operations_;

    // Job thread.
    std::thread jobThread_;
    std::mutex jobMutex_;
    std::condition_variable jobCv_;
    std::vector<std::vector<std::string>> jobRequests_;
    bool jobThreadBusy_ = false;
    bool shuttingDown_ = false;

    // The job queue and what the driver keeps of a running job.
    std::mutex quarneQueueMutex_;
    std::vector<std::string> quarneQueue_;
    // Decompressed bytes handed back for the current input, all levels together.
    std::atomic<uint64_t> unpackedThisInput_{0};
    std::atomic<bool> unpackBudgetLogged_{false};
    // Bytes of waiting streams held in memory (the rest wait on disk).
    std::atomic<uint64_t> heapBytesQueued_{0};
    std::mutex recursiveMutex_;
    std::vector<RecursiveEntry> recursiveQuarneData_;
    // Files read by path from data in this job (device, inode).
    std::mutex filesReadMutex_;
    std::set<std::pair<uint64_t, uint64_t>> filesRead_;
    std::atomic<bool> atomicFileFound_{false};
    bool runningFromCommandLine_ = false;
    bool concatenateRequested_ = false;
    std::string filenameFilterSubstring_;  // only files whose path holds it are taken from folders
    std::string scriptedResultsFolder_;
    mutable std::mutex lastOutputMutex_;
    std::string lastQuarneOutputDirectory_;
    std::string actionLogPath_, resultsLogPath_;
};

}  // namespace siltra
