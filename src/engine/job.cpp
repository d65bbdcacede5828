// Extraction jobs: expanding folders, visiting each input, the deferred
// recursion queue, progress and the end-of-job steps.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/diagnostics.h"
#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"
#include "engine/file_ops.h"
#include "output/index_page.h"

namespace siltra {
namespace fs = std::filesystem;

namespace {

// Regular files below a folder, depth first in name order; links are neither
// followed nor listed.
void ListRegularFiles(const std::string& folder, std::vector<std::string>& out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    std::vector<std::string> found;
    for (; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
}

std::string CTimeNow() {
    const std::time_t now = std::time(nullptr);
    char buf[64];
    return ctime_r(&now, buf) ? std::string(buf) : std::string("\n");
}

std::vector<std::string> SplitExclusions(const std::string& value) {
    std::vector<std::string> out;
    if (value.empty()) return out;
    const std::string lower = ToLower(value);
    size_t start = 0;
    for (;;) {
        const size_t comma = lower.find(',', start);
        out.push_back(lower.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

QuarneController::QuarneController(PreferenceStore& store, JobLog& logs, JobStatistics& stats, const FormatTable& table)
    : store_(store), logs_(logs), stats_(stats), table_(table), quarner_(*this) {
    store_.registerDefaults(QuarneSettings::registeredDefaults());
    settings.setupPlugins(store_, table_);
    arena_ = std::make_unique<tbb::task_arena>();
    operations_ = std::make_unique<tbb::task_group>();
    jobThread_ = std::thread([this] {
        std::unique_lock lock(jobMutex_);
        for (;;) {
            jobCv_.wait(lock, [this] { return shuttingDown_ || !jobRequests_.empty(); });
            if (jobRequests_.empty()) return;
            auto items = std::move(jobRequests_.front());
            jobRequests_.erase(jobRequests_.begin());
            jobThreadBusy_ = true;
            lock.unlock();
            quarne(std::move(items));
            lock.lock();
            jobThreadBusy_ = false;
            jobCv_.notify_all();
        }
    });
}

QuarneController::~QuarneController() {
    stop_.store(true);
    {
        std::lock_guard lock(jobMutex_);
        shuttingDown_ = true;
        jobRequests_.clear();
    }
    jobCv_.notify_all();
    if (jobThread_.joinable()) jobThread_.join();
    arena_->execute([this] { operations_->wait(); });
}

void QuarneController::loadSettings() {
    settings.quarnings = store_.integerForKey("quarnings");
    settings.quarnedFiles = store_.integerForKey("quarnedFiles");
    settings.indexToOriginals = store_.integerForKey("indexToOriginals") != 0;
    settings.customFileNameFormat = store_.stringForKey("customFileNameFormat");
    settings.cloneFolderStructure = store_.boolForKey("cloneFolderStructure");
    std::vector<std::string> incompatible;
    settings.loadPreferences(store_, &incompatible);
    for (const auto& key : incompatible) DebugLog("Preference incompatibility:" + key);
    if (runningFromCommandLine_) {
        settings.commandLineFormats = "jpg";
        settings.rawToJPEG = store_.hasArgument("rawToJPEG") && store_.boolForKey("rawToJPEG");
    } else {
        settings.rawToJPEG = store_.boolForKey("rawToJPEG");
        settings.rawToTIFF = store_.boolForKey("rawToTIFF");
    }
}

bool QuarneController::boolPreference(std::string_view key) const {
    const std::string k(key);
    if (k == "transferEXIF") return settings.transferEXIF != 0;
    return store_.boolForKey(k);
}

void QuarneController::threadQuarne(std::vector<std::string> items) {
    {
        std::lock_guard lock(jobMutex_);
        jobRequests_.push_back(std::move(items));
    }
    jobCv_.notify_all();
}

void QuarneController::waitUntilIdle() {
    std::unique_lock lock(jobMutex_);
    jobCv_.wait(lock, [this] { return jobRequests_.empty() && !jobThreadBusy_; });
}

void QuarneController::stopQuarning() {
    stop_.store(true);
    quarner_.quickStop();
}

void QuarneController::addOperation(std::function<void()> work) {
    arena_->execute([&] {
        operations_->run([work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& e) {
                DebugLog(std::string("job operation failed: ") + e.what());
            }
        });
    });
}

void QuarneController::quarne(std::vector<std::string> items) {
    {
        std::lock_guard lock(quarneQueueMutex_);
        if (quarning_.load()) {
            quarneQueue_.insert(quarneQueue_.end(), items.begin(), items.end());
            return;
        }
        quarning_.store(true);
    }
    for (;;) {
        runJob(std::move(items));
        // Items that arrived meanwhile run as the next job, once this one has
        // fully ended (its logs closed), so the two never share a log.
        std::lock_guard lock(quarneQueueMutex_);
        if (quarneQueue_.empty()) {
            quarning_.store(false);
            return;
        }
        items = std::move(quarneQueue_);
        quarneQueue_.clear();
    }
}

void QuarneController::setCurrentlyQuarning(std::string label) {
    std::lock_guard lock(stateMutex_);
    currentlyQuarning_ = std::move(label);
}

void QuarneController::setJobError(const std::string& message) {
    std::lock_guard lock(stateMutex_);
    if (quarnerError_.empty()) quarnerError_ = message;
}

std::string QuarneController::quarnerError() const {
    std::lock_guard lock(stateMutex_);
    return quarnerError_;
}

std::string QuarneController::firstEmptyFile() const {
    std::lock_guard lock(stateMutex_);
    return firstEmptyFile_;
}

std::string QuarneController::lastQuarneOutputDirectory() const {
    std::lock_guard lock(stateMutex_);
    return lastQuarneOutputDirectory_;
}

std::string QuarneController::quarneOutputDirectory() const {
    std::lock_guard lock(stateMutex_);
    return quarneOutputDirectory_;
}

std::vector<std::string> QuarneController::writtenFiles() const {
    std::lock_guard lock(stateMutex_);
    return writtenFiles_;
}

void QuarneController::reportProgress(bool force) {
    if (!observer_) return;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(progressMutex_);
        if (!force && now - lastProgress_ < std::chrono::milliseconds(400)) return;
        lastProgress_ = now;
    }
    ProgressSnapshot s;
    s.bytesDone = quarnedBytes_.load();
    s.bytesTotal = bytesToQuarne_.load();
    s.foundItems = foundItems_.load();
    s.itemsToQuarne = itemsToQuarne_.load();
    s.jobStart = timeOfQuarningStart_;
    {
        std::lock_guard lock(stateMutex_);
        s.current = currentlyQuarning_;
    }
    observer_->progress(s);
}

// An extractor's progress report: written finds are sorted out now. The
// display takes the job's byte counters, so the offset itself is not needed.
void QuarneController::bytesQuarnedInFile(uint64_t bytes) { bytesQuarnedInFile(bytes, 1); }

void QuarneController::bytesQuarnedInFile(uint64_t, double) {
    writeFoundFiles();
    reportProgress(false);
}

int QuarneController::quarneDataRecursive(BufferPtr data, std::string from, std::string originally,
                                          int recursionLevel, std::string tempFile) {
    return quarneDataRecursive(std::move(data), std::move(from), std::move(originally), recursionLevel,
                               std::move(tempFile), Provenance{});
}

int QuarneController::quarneDataRecursive(BufferPtr data, std::string from, std::string originally,
                                          int recursionLevel, std::string tempFile, Provenance provenance) {
    if (!data) return 0;
    // Nested containers can multiply what one input unpacks level by level;
    // past the budget further streams are dropped, once noted in the error log.
    if (unpackedThisInput_.fetch_add(data->size()) + data->size() > limits::kMaxUnpackedPerInput) {
        if (!unpackBudgetLogged_.exchange(true))
            writeToErrorLog("Unpacking stopped for " + originally + ": its containers expand to more than " +
                            std::to_string(limits::kMaxUnpackedPerInput) + " bytes\n");
        if (!tempFile.empty()) unlink(tempFile.c_str());
        return 0;
    }
    bytesToQuarne_.fetch_add(static_cast<double>(data->size()));
    if (quarneRecursionLevel_.load() <= limits::kMaxRecursionLevel) {
        // Streams wait until their producer's buffer is done: past a bound,
        // they wait on disk instead of in memory.
        uint64_t heapBytes = 0;
        if (dynamic_cast<const VectorBuffer*>(data.get())) {
            heapBytes = data->size();
            if (heapBytesQueued_.fetch_add(heapBytes) + heapBytes > limits::kMaxQueuedInMemory) {
                heapBytesQueued_.fetch_sub(heapBytes);
                heapBytes = 0;
                if (BufferPtr onDisk = MoveToDisk(data->view())) data = std::move(onDisk);
            }
        }
        std::lock_guard lock(recursiveMutex_);
        recursiveQuarneData_.push_back({std::move(data), std::move(from), std::move(originally), recursionLevel,
                                        std::move(tempFile), heapBytes, std::move(provenance)});
    } else if (!tempFile.empty()) {
        unlink(tempFile.c_str());
    }
    return 0;
}

int QuarneController::quarneDirectoryRecursively(const std::string& folder, const std::string& originally,
                                                 int recursionLevel) {
    std::vector<std::string> files;
    ListRegularFiles(folder, files);
    int count = 0;
    for (const std::string& path : files) {
        if (stop_.load()) break;
        if (EndsWith(path, "DS_Store")) continue;
        MapResult mapped = MapFile(path);
        if (!mapped.buffer) {
            writeToErrorLog(mapped.error + "\n");
            continue;
        }
        count += quarneData(mapped.buffer, DeletingPathExtension(path), originally, recursionLevel);
    }
    return count;
}

bool QuarneController::diagnosticDumpsWanted() const { return SegmentDumpsEnabled(); }

void QuarneController::writeDiagnosticDump(std::string_view name, ByteView bytes) {
    if (!SegmentDumpsEnabled() || logs_.folder().empty()) return;
    const std::string folder = logs_.folder() + "/Dumps";
    if (!MakeFolder(folder)) return;
    std::string error;
    if (!WriteFileAtomically(folder + "/" + std::string(name), bytes, &error)) DebugLog("dump not written: " + error);
}

std::string QuarneController::logFolder() {
    const std::string out = quarneOutputDirectory();
    if (settings.placeLogFilesWithResults && !out.empty()) {
        // The output folder is made now so the logs can live in it.
        if (!quarneOutputDirectoryCreated_) {
            quarneOutputDirectoryCreated_ = MakeFolder(out);
        }
        const std::string logs = out + "/Logs";
        if (!MakeFolder(logs)) {
            setJobError(
                "Could not make a new folder for the log files. Check the preferences to see if you save the "
                "results to a place with is not write protected.");
            stop_.store(true);
            return logs_.defaultFolder();
        }
        return logs;
    }
    return logs_.defaultFolder();
}

void QuarneController::startLogging() {
    const std::string folder = logFolder();
    logs_.startLogging(folder, settings.fixExtensions != 0);
    actionLogPath_ = logs_.actionLogPath();
    resultsLogPath_ = logs_.resultsLogPath();
}

std::vector<std::string> QuarneController::directoryExpand(const std::vector<std::string>& items,
                                                           const std::vector<std::string>& exclude) {
    struct Listed {
        std::string path;
        std::time_t mtime;
    };
    std::vector<Listed> listed;
    auto excluded = [&](const std::string& path) {
        const std::string ext = LowerExtension(path);
        return std::find(exclude.begin(), exclude.end(), ext) != exclude.end();
    };
    for (const auto& item : items) {
        if (stop_.load()) break;
        struct stat st {};
        if (lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (itemsToQuarne_.load() > 0) itemsToQuarne_.fetch_sub(1);
            std::error_code ec;
            fs::recursive_directory_iterator it(item, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (stop_.load()) break;
                const std::string path = it->path().string();
                struct stat es {};
                std::time_t mtime = 0;
                if (lstat(path.c_str(), &es) != 0) {
                    logs_.action("NoSized File:" + path + "\n");
                } else {
                    if (S_ISDIR(es.st_mode)) continue;
                    bytesToQuarne_.fetch_add(static_cast<double>(es.st_size));
                    mtime = es.st_mtime;
                }
                if (!S_ISREG(es.st_mode)) continue;  // links, sockets and devices are not inputs
                const std::string name = LastPathComponent(path);
                if (EndsWith(name, "DS_Store") || excluded(path)) continue;
                if (!filenameFilterSubstring_.empty() && path.find(filenameFilterSubstring_) == std::string::npos)
                    continue;
                listed.push_back({path, mtime});
                itemsToQuarne_.fetch_add(1);
                reportProgress(false);
            }
        } else {
            struct stat fst {};
            if (stat(item.c_str(), &fst) != 0) {
                logs_.action("NoSized File:" + item + "\n");
                continue;
            }
            bytesToQuarne_.fetch_add(static_cast<double>(fst.st_size));
            if (static_cast<uint64_t>(fst.st_size) > limits::kBigFile) logs_.action("Big File:" + item + "\n");
            listed.push_back({item, fst.st_mtime});
        }
    }
    if (stop_.load()) return {};
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.mtime < b.mtime; });
    std::vector<std::string> out;
    out.reserve(listed.size());
    for (auto& l : listed) out.push_back(std::move(l.path));
    return out;
}

// Addresses gathered by extractors during the job, saved once as a list and as a page.
void QuarneController::saveCollectedAddresses() {
    std::set<std::string> urls;
    {
        std::lock_guard lock(collectedMutex_);
        if (collectedURLs_) urls = std::move(*collectedURLs_);
        collectedURLs_.reset();
    }
    urls.erase("");
    if (urls.empty()) return;
    std::vector<std::string> sorted(urls.begin(), urls.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); });
    std::string text;
    for (const auto& u : sorted) text += u + "\n";
    saveQuarne(MakeBuffer(std::string_view(text)), 0, text.size(), "urls.txt", "URLs", "URLs", 0);
    const std::string html = URLListToHTML(sorted);
    saveQuarne(MakeBuffer(std::string_view(html)), 0, html.size(), "urls.html", "URLs", "URLs", 0);
    writeFoundFiles();
}

// Text gathered from the text files written during the job.
void QuarneController::saveAllText() {
    std::string text;
    {
        std::lock_guard lock(allTextMutex_);
        if (allText_) text = std::move(*allText_);
        allText_.reset();
    }
    if (text.empty()) return;
    saveQuarne(MakeBuffer(std::string_view(text)), 0, text.size(), "txt", "All The Text", "All The Text", 0);
    writeFoundFiles();
}

// Index pages of the found images: one for all, one per image type folder.
void QuarneController::writeIndexPages(bool photoLibrary) {
    std::vector<std::string> images;
    {
        std::lock_guard lock(imageFilesMutex_);
        images.swap(imageFiles_);
    }
    const std::string outputFolder = quarneOutputDirectory();
    if (!settings.makeIndexFile || images.empty() || images.size() >= limits::kMaxIndexImages || photoLibrary ||
        stop_.load() || !IsDirectory(outputFolder))
        return;
    arena_->execute([&] { MakeIndexFileFrom(images, outputFolder + "/index.html", outputFolder, &stop_); });
    for (const std::string& type : ImageTypes(table_)) {
        if (stop_.load()) break;
        const std::string folder = outputFolder + "/" + type;
        if (!IsDirectory(folder)) continue;
        std::vector<std::string> ofType;
        for (const auto& p : images)
            if (LowerExtension(p) == type) ofType.push_back(p);
        arena_->execute([&] { MakeIndexFileFrom(ofType, folder + "/index.html", outputFolder, &stop_); });
    }
}

void QuarneController::runJob(std::vector<std::string> items) {
    const double cpuAtStart = usageTimer_.totalTime();

    // Reset the job.
    stats_.resetQuarningStats();
    {
        std::lock_guard lock(stateMutex_);
        quarnerError_.clear();
        firstEmptyFile_.clear();
        writtenFiles_.clear();
    }
    foundBytesToWrite_.store(0);
    timeOfQuarningStart_ = std::chrono::steady_clock::now();
    emptyFileCount_.store(0);
    bytesToQuarne_.store(0);
    quarnedBytes_.store(0);
    {
        std::lock_guard lock(imagesMutex_);
        thumbNailQueue_.clear();
    }

    if (!items.empty() && quarneOutputDirectory().empty()) calculateQuarneOutputFolder(items);
    writeError_.store(false);
    stop_.store(false);
    startLogging();
    logs_.action("Quarning started: " + CTimeNow());
    {
        std::lock_guard lock(digestsMutex_);
        streamDigests_.clear();
    }
    {
        std::lock_guard lock(collectedMutex_);
        collectedURLs_.emplace();
    }
    {
        std::lock_guard lock(allTextMutex_);
        allText_.emplace();
    }
    {
        std::lock_guard lock(imageFilesMutex_);
        imageFiles_.clear();
    }
    const std::vector<std::string> exclude = SplitExclusions(store_.stringForKey("excludeExtensions"));

    std::vector<std::string> files;
    if (!items.empty()) {
        itemsToQuarne_.store(0);
        dataProcessedSinceLastProgress_.store(0);
        files = directoryExpand(items, exclude);
        filenameFilterSubstring_.clear();
        if (settings.cloneFolderStructure && items.size() == 1) folderStructureRoot_ = items.front();
        else folderStructureRoot_.clear();
        itemsToQuarne_.store(static_cast<long>(files.size()));

        foundItems_.store(0);
        quarnedBytes_.store(0);
        reportProgress(true);

        std::optional<std::vector<uint8_t>> concatenated;
        std::string concatenatee;
        if (concatenateRequested_ && !files.empty()) {
            std::stable_sort(files.begin(), files.end(), ComparePathsByFileSmallness);
            concatenated.emplace();
            concatenatee = files.front();
        }

        // Newest first: the list is oldest first, so walk it from its end.
        size_t visited = 0;
        for (size_t i = files.size(); i-- > 0 && !stop_.load();) {
            const std::string& path = files[i];
            setCurrentlyQuarning(path);
            if (concatenated) {
                auto r = ReadWholeFile(path);
                if (r.buffer && r.buffer->size() > 0)
                    concatenated->insert(concatenated->end(), r.buffer->data(), r.buffer->data() + r.buffer->size());
                quarnedBytes_.fetch_add(r.buffer ? static_cast<double>(r.buffer->size()) : 0);
            } else {
                quarneOne(path);
            }
            ++visited;
            itemsToQuarne_.store(static_cast<long>(files.size() - visited));
            reportProgress(false);
            if (foundItems_.load() != 0 && !stop_.load()) writeFoundFiles();
        }

        saveCollectedAddresses();

        if (concatenated) {
            if (files.size() >= 2) {
                const size_t n = concatenated->size();
                saveQuarne(MakeBuffer(std::move(*concatenated)), 0, n, LowerExtension(concatenatee), concatenatee,
                           concatenatee, 0);
                writeFoundFiles();
            }
            concatenateRequested_ = false;
        }

        saveAllText();
    }

    arena_->execute([this] { operations_->wait(); });
    // Whatever is still queued was found: write it, also after a stop.
    writeFoundFiles();

    writeIndexPages(items.size() == 1 && EndsWith(items.front(), "photoslibrary"));

    logs_.action("Generating thumbnails\n");
    settings.quarnings += 1;
    settings.quarnedFiles += foundItems_.load();

    const std::string out = quarneOutputDirectory();
    if (runningFromCommandLine_ && !out.empty() && IsDirectory(out) && printOutputFolder) printOutputFolder(out);

    {
        std::lock_guard lock(stateMutex_);
        lastQuarneOutputDirectory_ = quarneOutputDirectory_;
        quarneOutputDirectory_.clear();
        quarneOutputDirectoryCreated_ = false;
    }

    char cpu[96];
    std::snprintf(cpu, sizeof cpu, "Quarning time: %.2f cpu seconds\nOK\n", usageTimer_.totalTime() - cpuAtStart);
    logs_.action("Quarning ended: " + CTimeNow());
    logs_.action(cpu);
    logs_.result("OK\n");
    logs_.stopLogging();

    // Merge this job's figures into the all-time statistics and store the
    // counters the job changed. Other preferences are not written: values
    // given on the command line hold for one run only.
    stats_.accumulateQuarningStats(store_);
    store_.set("quarnings", PValue(settings.quarnings));
    store_.set("quarnedFiles", PValue(settings.quarnedFiles));
    std::string saveError;
    if (!store_.save(&saveError)) DebugLog(saveError);

    reportProgress(true);
    if (observer_) observer_->jobEnded();
}

}  // namespace siltra
