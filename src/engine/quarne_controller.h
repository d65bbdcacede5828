// The application's controller: owns the job state, the input reader, the
// scanner, the saver, the output folder and the logs.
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
#include "engine/limits.h"
#include "engine/preference_store.h"
#include "engine/quarner.h"
#include "engine/quarner_progress.h"
#include "engine/settings.h"
#include "engine/usage_timer.h"

namespace siltra {

// A found file waiting for the writer.
struct FoundFileRecord {
    std::string name;
    std::string originalName;
    std::string type;
    BufferPtr data;               // bytes of the find (a copy, or the whole input for lazy copies)
    std::string sourcePath;       // type "filepath": an existing file to move into place
    bool lazyCopy = false;
    std::optional<std::string> subFolder;
    std::optional<std::string> downloadURL;
    SaveProperties extra;         // e.g. "com.apple.TextEncoding"
};

// What the window or the terminal shows while a job runs.
struct ProgressSnapshot {
    double bytesDone = 0;
    double bytesTotal = 0;
    long foundItems = 0;
    long itemsToQuarne = 0;
    std::string current;
    std::chrono::steady_clock::time_point jobStart;
};

class JobObserver {
public:
    virtual ~JobObserver() = default;
    virtual void progress(const ProgressSnapshot&) {}
    virtual void jobEnded() {}
};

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
    // The store, logs and statistics belong to the application and outlive
    // the controller.
    QuarneController(PreferenceStore& store, JobLog& logs, JobStatistics& stats,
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
    bool stopRequested() const { return stop_.load(); }
    void setStopRequested(bool v) { stop_.store(v); }
    void addOperation(std::function<void()> work);
    // Blocks until the job thread is idle.
    void waitUntilIdle();
    bool quarning() const { return quarning_.load(); }

    // ---- the scanner ----
    int quarneData(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel);
    // The same for a stream that came out of the containers in `provenance`.
    int quarneData(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel,
                   const Provenance& provenance);

    // ---- QuarnerProgress ----
    void saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view type,
                    std::string_view original, std::string_view originally, int foundNo,
                    std::string_view origin = {}) override;
    void saveQuarneInSubFolder(std::optional<std::string> name) override;
    void setQuarneSaveProperties(SaveProperties properties) override;
    int quarneDataRecursive(BufferPtr data, std::string from, std::string originally, int recursionLevel,
                            std::string tempFile = {}) override;
    int quarneDataRecursive(BufferPtr data, std::string from, std::string originally, int recursionLevel,
                            std::string tempFile, Provenance provenance) override;
    int quarneDirectoryRecursively(const std::string& folder, const std::string& originally,
                                   int recursionLevel) override;
    void bytesQuarnedInFile(uint64_t bytes) override;
    void bytesQuarnedInFile(uint64_t bytes, double typeCount) override;
    bool stopQuarner() const override { return stop_.load(std::memory_order_relaxed); }
    void setAtomicFileFound(bool whole) override { atomicFileFound_ = whole; }
    void writeToErrorLog(std::string_view text) override { logs_.writeToErrorLog(text); }
    bool boolPreference(std::string_view key) const override;
    bool runningFromCommandLine() const override { return runningFromCommandLine_; }
    bool diagnosticDumpsWanted() const override;
    void writeDiagnosticDump(std::string_view name, ByteView bytes) override;

    // ---- output folder and sorting ----
    void calculateQuarneOutputFolder(const std::vector<std::string>& inputs);
    void setQuarneOutputDirectory(const std::string& path);
    bool createQuarnerOutputFolder();
    std::string resultDirectory();
    void writeFoundFiles() override;
    void queueFoundItem(FoundFileRecord record);
    // Thumbnails-only mode: images join the thumbnail queue; every path is
    // listed for a script's reply.
    void addToThumbQueue(const std::string& path);
    size_t thumbnailQueueLength() const;

    // ---- settings and wiring ----
    QuarneSettings settings;
    PreferenceStore& store() { return store_; }
    Quarner& quarner() { return quarner_; }
    void setRunningFromCommandLine(bool v) { runningFromCommandLine_ = v; }
    void setObserver(JobObserver* o) { observer_ = o; }
    void setReadMode(ReadMode m) { readMode_ = m; }
    void setScanTuning(ScanTuning t) { scanTuning_ = t; }
    void setConcatenate(bool v) { concatenateRequested_ = v; }
    // Loads the preferences in their start-up order.
    void loadSettings();
    void setScriptedResultsFolder(std::string f) { scriptedResultsFolder_ = std::move(f); }

    // ---- what a finished job leaves ----
    std::string lastQuarneOutputDirectory() const;
    std::string quarneOutputDirectory() const;
    std::string quarnerError() const;
    long foundItems() const { return foundItems_.load(); }
    long itemsToQuarne() const { return itemsToQuarne_.load(); }
    int emptyFileCount() const { return emptyFileCount_.load(); }
    std::string firstEmptyFile() const;
    double bytesToQuarne() const { return bytesToQuarne_.load(); }
    double quarnedBytes() const { return quarnedBytes_.load(); }
    const JobLog& logs() const { return logs_; }
    std::vector<std::string> writtenFiles() const;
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
    void saveCollectedAddresses();
    void saveAllText();
    void writeIndexPages(bool photoLibrary);
    void reportProgress(bool force);
    void setCurrentlyQuarning(std::string label);
    void setJobError(const std::string& message);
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
    std::string inputTypeFor(const std::string& originally);
    void writeOneRecord(FoundFileRecord& record, const std::string& outputFolder);

    PreferenceStore& store_;
    JobLog& logs_;
    JobStatistics& stats_;
    const FormatTable& table_;
    Quarner quarner_;
    UsageTimer usageTimer_;
    JobObserver* observer_ = nullptr;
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

    // Job state.
    std::atomic<bool> stop_{false};
    std::atomic<bool> quarning_{false};
    std::mutex quarneQueueMutex_;
    std::vector<std::string> quarneQueue_;
    std::atomic<long> itemsToQuarne_{0};
    std::atomic<double> bytesToQuarne_{0};
    std::atomic<double> quarnedBytes_{0};
    std::atomic<long> foundItems_{0};
    std::atomic<uint64_t> dataProcessedSinceLastProgress_{0};
    std::atomic<int> quarneRecursionLevel_{0};
    std::atomic<int> quarnePOIFSRecursionLevel_{0};  // Office readers running
    // The buffer of the input being scanned at the top level: finds in it may
    // be copied from the input file itself.
    std::atomic<const Buffer*> inputBuffer_{nullptr};
    // Decompressed bytes handed back for the current input, all levels together.
    std::atomic<uint64_t> unpackedThisInput_{0};
    std::atomic<bool> unpackBudgetLogged_{false};
    // Bytes of waiting streams held in memory (the rest wait on disk).
    std::atomic<uint64_t> heapBytesQueued_{0};
    std::atomic<int> emptyFileCount_{0};
    std::mutex recursiveMutex_;
    std::vector<RecursiveEntry> recursiveQuarneData_;
    mutable std::mutex stateMutex_;  // strings below
    std::string firstEmptyFile_;
    std::string currentlyQuarning_;
    std::string currentlyQuarningFormat_;
    std::string currentlyQuarningFileFromURL_;
    std::string quarnerError_;
    std::chrono::steady_clock::time_point timeOfQuarningStart_;
    std::chrono::steady_clock::time_point lastProgress_;
    std::mutex progressMutex_;
    bool runningFromCommandLine_ = false;
    bool concatenateRequested_ = false;
    std::string filenameFilterSubstring_;  // only files whose path holds it are taken from folders

    // Saver.
    std::mutex digestsMutex_;
    std::set<uint32_t> streamDigests_;
    std::mutex collectedMutex_;
    std::optional<std::set<std::string>> collectedURLs_;
    std::mutex allTextMutex_;
    std::optional<std::string> allText_;
    std::mutex imageFilesMutex_;
    std::vector<std::string> imageFiles_;
    std::atomic<uint64_t> foundBytesToWrite_{0};
    std::atomic<bool> writeError_{false};
    std::atomic<bool> atomicFileFound_{false};
    std::mutex inputTypeMutex_;
    std::string lastInputPath_, lastInputType_;

    // Output folder and writer.
    std::string quarneOutputDirectory_;
    std::string lastQuarneOutputDirectory_;
    std::atomic<bool> quarneOutputDirectoryCreated_{false};
    std::string scriptedResultsFolder_;
    std::string folderStructureRoot_;
    mutable std::mutex imagesMutex_;  // the found-file queue; held for a whole drain
    std::vector<FoundFileRecord> images_;
    uint32_t exportNo_ = 0;
    std::vector<std::string> writtenFiles_;
    std::vector<std::string> thumbNailQueue_;  // guarded by imagesMutex_
    std::vector<std::string> foundFiles_;      // guarded by imagesMutex_
    std::string actionLogPath_, resultsLogPath_;
};

}  // namespace siltra
