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
#include "engine/url_names.h"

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
        // lstat keeps links out even when they point to regular files. Folders without permission
        // are skipped, and any other iteration error ends the listing early.
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(it->path().string());
    }
    // Only this call's files are sorted; entries already in out stay ahead of them.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
}

std::string CTimeNow() {
    const std::time_t now = std::time(nullptr);
    char buf[64];
    // ctime_r's text already ends in a newline, and on failure a lone newline keeps the log line
    // terminated.
    return ctime_r(&now, buf) ? std::string(buf) : std::string("\n");
}

// Lowercases and splits on commas without trimming, keeping empty pieces: "JPG,,png" gives "jpg",
// "" and "png". An empty value gives no entries.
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

// Starts a job thread that takes one request at a time and runs quarne on it with the mutex
// released. jobThreadBusy_ and the notification let waitUntilIdle see when that run has ended. The
// thread returns once shutting down and no request is left.
QuarneController::QuarneController(PreferenceStore& store, JobLog& logs, JobStatistics& stats, FoundFileOutput& output,
                                   const FormatTable& table)
    : store_(store),
      logs_(logs),
      stats_(stats),
      output_(output),
      table_(table),
      quarner_(*this),
      saver_(settings, table_, logs_, stats_, state_, output_) {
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
    // Sets stop first so a running job winds down, then drops queued requests and joins the
    // thread. Only after that does it wait for the remaining operations.
    state_.stop.store(true);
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
    // From the command line the formats are reset to jpg, and rawToJPEG is on only when it was
    // given as an argument. rawToTIFF is not read in that case.
    if (runningFromCommandLine_) {
        settings.commandLineFormats = "jpg";
        settings.rawToJPEG = store_.hasArgument("rawToJPEG") && store_.boolForKey("rawToJPEG");
    } else {
        settings.rawToJPEG = store_.boolForKey("rawToJPEG");
        settings.rawToTIFF = store_.boolForKey("rawToTIFF");
    }
}

// Queues the items for the job thread and returns at once.
void QuarneController::threadQuarne(std::vector<std::string> items) {
    {
        std::lock_guard lock(jobMutex_);
        jobRequests_.push_back(std::move(items));
    }
    jobCv_.notify_all();
}

// Blocks until no request is queued and the job thread is not inside a job.
void QuarneController::waitUntilIdle() {
    std::unique_lock lock(jobMutex_);
    jobCv_.wait(lock, [this] { return jobRequests_.empty() && !jobThreadBusy_; });
}

// Only raises the flag; loops that poll it end their work.
void QuarneController::stopQuarning() {
    state_.stop.store(true);
}

// Runs the work in the task group inside the arena. An exception is logged and swallowed, so one
// failing operation does not end the group. runJob waits for all of them before its end steps.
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
        // While a job runs, the items are only appended to quarneQueue_. The caller already in the
        // loop below then takes them as a further job.
        if (state_.quarning.load()) {
            quarneQueue_.insert(quarneQueue_.end(), items.begin(), items.end());
            return;
        }
        state_.quarning.store(true);
    }
    for (;;) {
        runJob(std::move(items));
        // Items that arrived meanwhile run as the next job, once this one has
        // fully ended (its logs closed), so the two never share a log.
        std::lock_guard lock(quarneQueueMutex_);
        if (quarneQueue_.empty()) {
            state_.quarning.store(false);
            return;
        }
        // Every item queued meanwhile forms that one next job.
        items = std::move(quarneQueue_);
        quarneQueue_.clear();
    }
}

std::string QuarneController::lastQuarneOutputDirectory() const {
    std::lock_guard lock(lastOutputMutex_);
    return lastQuarneOutputDirectory_;
}

bool QuarneController::createQuarnerOutputFolder() {
    std::string reason;
    if (output_.createQuarnerOutputFolder(&reason)) return true;
    const std::string out = output_.quarneOutputDirectory();
    // With no output directory set, this fails without reporting; otherwise the reason is shown
    // and the job is stopped.
    if (out.empty()) return false;
    DebugLog("Create folder error:" + reason);
    state_.setJobError("Could not make a new folder for the quarned files. Check the preferences (" + out + ": " +
                       reason + ")");
    state_.stop.store(true);
    return false;
}

std::string QuarneController::resultDirectory() {
    createQuarnerOutputFolder();
    return quarneOutputDirectory();
}

// An extractor's progress report: written finds are sorted out now. The
// display takes the job's byte counters, so the offset itself is not needed.
void QuarneController::bytesQuarnedInFile(uint64_t bytes) { bytesQuarnedInFile(bytes, 1); }

// Both arguments are ignored: any report writes queued finds and refreshes progress.
void QuarneController::bytesQuarnedInFile(uint64_t, double) {
    writeFoundFiles();
    reportProgress(false);
}

int QuarneController::quarneDataRecursive(BufferPtr data, std::string from, std::string originally,
                                          int recursionLevel, std::string tempFile) {
    return quarneDataRecursive(std::move(data), std::move(from), std::move(originally), recursionLevel,
                               std::move(tempFile), Provenance{});
}

// Queues a stream for later searching instead of searching it now, and always returns 0.
int QuarneController::quarneDataRecursive(BufferPtr data, std::string from, std::string originally,
                                          int recursionLevel, std::string tempFile, Provenance provenance) {
    if (!data) return 0;
    // Nested containers can multiply what one input unpacks level by level;
    // past the budget further streams are dropped, once noted in the error log.
    if (unpackedThisInput_.fetch_add(data->size()) + data->size() > limits::kMaxUnpackedPerInput) {
        // exchange lets only the first refusal write the error-log line.
        if (!unpackBudgetLogged_.exchange(true))
            writeToErrorLog("Unpacking stopped for " + originally + ": its containers expand to more than " +
                            std::to_string(limits::kMaxUnpackedPerInput) + " bytes\n");
        // A dropped stream's temporary file is removed here.
        if (!tempFile.empty()) unlink(tempFile.c_str());
        return 0;
    }
    state_.bytesToQuarne.fetch_add(static_cast<double>(data->size()));
    // Streams past the maximum recursion level are dropped, and their temporary file is removed.
    if (state_.quarneRecursionLevel.load() <= limits::kMaxRecursionLevel) {
        // Streams wait until their producer's buffer is done: past a bound,
        // they wait on disk instead of in memory.
        uint64_t heapBytes = 0;
        // Only vector-backed buffers count toward the in-memory bound. When moving to disk fails,
        // the stream stays in memory but is left uncounted (heapBytes 0).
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

// Every regular file below the folder is mapped, whatever its size, and searched under its path
// without extension at the given level. Files that cannot be mapped are logged and skipped.
int QuarneController::quarneDirectoryRecursively(const std::string& folder, const std::string& originally,
                                                 int recursionLevel) {
    std::vector<std::string> files;
    ListRegularFiles(folder, files);
    int count = 0;
    for (const std::string& path : files) {
        if (state_.stop.load()) break;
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

// True only the first time a device and inode pair is seen; runJob clears the set at each job's
// start.
bool QuarneController::firstReadInJob(uint64_t device, uint64_t inode) {
    std::lock_guard lock(filesReadMutex_);
    return filesRead_.emplace(device, inode).second;
}

bool QuarneController::diagnosticDumpsWanted() const { return SegmentDumpsEnabled(); }

void QuarneController::writeDiagnosticDump(std::string_view name, ByteView bytes) {
    // Dumps are written only when segment dumps are enabled and a log folder is set.
    if (!SegmentDumpsEnabled() || logs_.folder().empty()) return;
    const std::string folder = logs_.folder() + "/Dumps";
    if (!MakeFolder(folder)) return;
    std::string error;
    if (!WriteFileAtomically(folder + "/" + std::string(name), bytes, &error)) DebugLog("dump not written: " + error);
}

std::string QuarneController::logFolder() {
    const std::string out = quarneOutputDirectory();
    // When logs go with the results, the output folder is made first. If Logs cannot be made
    // there, the job stops and falls back to the default log folder.
    if (settings.placeLogFilesWithResults && !out.empty()) {
        // The output folder is made now so the logs can live in it.
        output_.createQuarnerOutputFolder(nullptr);
        const std::string logs = out + "/Logs";
        if (!MakeFolder(logs)) {
            state_.setJobError(
                "Could not make a new folder for the log files. Check the preferences to see if you save the "
                "results to a place with is not write protected.");
            state_.stop.store(true);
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

// Turns the items into a list of files, oldest modification time first. Folders are walked,
// keeping regular files that are not excluded, not .DS_Store and matching the filter; other items
// are kept as given. A stop yields an empty list.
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
        if (state_.stop.load()) break;
        struct stat st {};
        if (lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A folder does not count as an item itself; the files found in it are counted
            // instead.
            if (state_.itemsToQuarne.load() > 0) state_.itemsToQuarne.fetch_sub(1);
            std::error_code ec;
            fs::recursive_directory_iterator it(item, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (state_.stop.load()) break;
                const std::string path = it->path().string();
                struct stat es {};
                std::time_t mtime = 0;
                // A path whose lstat fails is logged. Its zeroed stat is then not a regular file,
                // so it is skipped below.
                if (lstat(path.c_str(), &es) != 0) {
                    logs_.action("NoSized File:" + path + "\n");
                } else {
                    if (S_ISDIR(es.st_mode)) continue;
                    state_.bytesToQuarne.fetch_add(static_cast<double>(es.st_size));
                    mtime = es.st_mtime;
                }
                if (!S_ISREG(es.st_mode)) continue;  // links, sockets and devices are not inputs
                const std::string name = LastPathComponent(path);
                if (EndsWith(name, "DS_Store") || excluded(path)) continue;
                // The name filter applies only to files found in folders; items given directly are
                // kept.
                if (!filenameFilterSubstring_.empty() && path.find(filenameFilterSubstring_) == std::string::npos)
                    continue;
                listed.push_back({path, mtime});
                state_.itemsToQuarne.fetch_add(1);
                reportProgress(false);
            }
        } else {
            struct stat fst {};
            // Items given directly go through stat, which follows links. Any item stat can read is
            // kept, whatever its kind.
            if (stat(item.c_str(), &fst) != 0) {
                logs_.action("NoSized File:" + item + "\n");
                continue;
            }
            state_.bytesToQuarne.fetch_add(static_cast<double>(fst.st_size));
            if (static_cast<uint64_t>(fst.st_size) > limits::kBigFile) logs_.action("Big File:" + item + "\n");
            listed.push_back({item, fst.st_mtime});
        }
    }
    if (state_.stop.load()) return {};
    // A stable sort keeps entries with equal times in listing order.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.mtime < b.mtime; });
    std::vector<std::string> out;
    out.reserve(listed.size());
    for (auto& l : listed) out.push_back(std::move(l.path));
    return out;
}

// Addresses gathered by extractors during the job, saved once as a list and as a page.
void QuarneController::saveCollectedAddresses() {
    std::set<std::string> urls = saver_.takeCollectedURLs();
    // The empty address is removed before the check, so a set holding only it saves nothing.
    urls.erase("");
    if (urls.empty()) return;
    std::vector<std::string> sorted(urls.begin(), urls.end());
    // The order ignores case, so the list and the page read alphabetically.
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
    const std::string text = saver_.takeAllText();
    if (text.empty()) return;
    saveQuarne(MakeBuffer(std::string_view(text)), 0, text.size(), "txt", "All The Text", "All The Text", 0);
    writeFoundFiles();
}

WriterSettings QuarneController::writerSettings(const std::vector<std::string>& items) const {
    WriterSettings w;
    w.saveFolder = settings.saveFolder;
    if (store_.hasValue("extractedFolderSuffix")) w.extractedFolderSuffix = store_.stringForKey("extractedFolderSuffix");
    w.scriptedResultsFolder = scriptedResultsFolder_;
    w.saveRadioChosen = settings.saveRadioChosen;
    w.organizeOutput = settings.organizeOutput != 0;
    w.cloneFolderStructure = settings.cloneFolderStructure;
    // folderStructureRoot is set only when cloning and exactly one item was given.
    if (settings.cloneFolderStructure && items.size() == 1) w.folderStructureRoot = items.front();
    w.rawToJPEG = settings.rawToJPEG;
    w.preserveDates = settings.preserveDates;
    w.spotlightComments = settings.spotlightComments != 0;
    return w;
}

// Runs one job end to end. It resets counters and logs, expands the items, searches each file
// newest first (or gathers their bytes when concatenating), and saves collected addresses and
// text. It then waits for queued operations, writes the remaining finds, runs the end steps and
// stores the counters.
void QuarneController::runJob(std::vector<std::string> items) {
    const double cpuAtStart = usageTimer_.totalTime();

    // Reset the job.
    stats_.resetQuarningStats();
    state_.startJob();
    output_.startJob(writerSettings(items));
    // The output folder is worked out from the items only when none is set yet.
    if (!items.empty() && quarneOutputDirectory().empty()) calculateQuarneOutputFolder(items);
    // Clearing stop here keeps a stop left from the previous job from ending this one.
    state_.stop.store(false);
    startLogging();
    logs_.action("Quarning started: " + CTimeNow());
    saver_.startJob();
    {
        std::lock_guard lock(filesReadMutex_);
        filesRead_.clear();
    }
    const std::vector<std::string> exclude = SplitExclusions(store_.stringForKey("excludeExtensions"));

    std::vector<std::string> files;
    if (!items.empty()) {
        state_.itemsToQuarne.store(0);
        state_.dataProcessedSinceLastProgress.store(0);
        files = directoryExpand(items, exclude);
        // The name filter holds for one expansion only.
        filenameFilterSubstring_.clear();
        state_.itemsToQuarne.store(static_cast<long>(files.size()));

        state_.foundItems.store(0);
        state_.quarnedBytes.store(0);
        reportProgress(true);

        std::optional<std::vector<uint8_t>> concatenated;
        std::string concatenatee;
        if (concatenateRequested_ && !files.empty()) {
            // Files are ordered by smallness, and the result is named after the first. The loop
            // below still appends bytes starting from the list's end.
            std::stable_sort(files.begin(), files.end(), ComparePathsByFileSmallness);
            concatenated.emplace();
            concatenatee = files.front();
        }

        // Newest first: the list is oldest first, so walk it from its end.
        size_t visited = 0;
        // i-- > 0 visits indices from the last down to 0, and does nothing for an empty list.
        for (size_t i = files.size(); i-- > 0 && !state_.stop.load();) {
            const std::string& path = files[i];
            state_.setCurrentlyQuarning(path);
            if (concatenated) {
                auto r = ReadWholeFile(path);
                if (r.buffer && r.buffer->size() > 0)
                    concatenated->insert(concatenated->end(), r.buffer->data(), r.buffer->data() + r.buffer->size());
                state_.quarnedBytes.fetch_add(r.buffer ? static_cast<double>(r.buffer->size()) : 0);
            } else {
                quarneOne(path);
            }
            ++visited;
            state_.itemsToQuarne.store(static_cast<long>(files.size() - visited));
            reportProgress(false);
            // Finds are written after each input, so the queue does not build up across inputs.
            if (state_.foundItems.load() != 0 && !state_.stop.load()) writeFoundFiles();
        }

        saveCollectedAddresses();

        if (concatenated) {
            // A single file is not saved again as its own concatenation. The request is cleared
            // either way, so it holds for one job only.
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

    // Queued operations must finish before the last write, so their finds are included in it.
    arena_->execute([this] { operations_->wait(); });
    // Whatever is still queued was found: write it, also after a stop.
    writeFoundFiles();

    // The observers' end steps (the index pages among them), while the logs are open.
    JobEnd end;
    end.outputFolder = output_.outputFolderCreated() ? quarneOutputDirectory() : std::string();
    end.images = saver_.takeImageFiles();
    end.indexPagesWanted = settings.makeIndexFile;
    // Treated as a photo library only when the single item's path ends in "photoslibrary".
    end.photoLibrary = items.size() == 1 && EndsWith(items.front(), "photoslibrary");
    end.stop = &state_.stop;
    arena_->execute([&] { state_.notifyJobEnded(end); });

    logs_.action("Generating thumbnails\n");
    settings.quarnings += 1;
    settings.quarnedFiles += state_.foundItems.load();

    const std::string out = quarneOutputDirectory();
    // The folder is printed only from the command line, when it exists and a printer callback is
    // set.
    if (runningFromCommandLine_ && !out.empty() && IsDirectory(out) && printOutputFolder) printOutputFolder(out);
    {
        std::lock_guard lock(lastOutputMutex_);
        lastQuarneOutputDirectory_ = out;
    }
    output_.endJob();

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

    // A final forced progress report shows the ended job.
    reportProgress(true);
}

}  // namespace siltra
