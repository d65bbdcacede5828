// What a job needs of the application around it besides its preferences: the
// log files it writes, the statistics it keeps, and the writer that puts its
// finds into the output folder. The application provides them (app/logs.h,
// app/stats.h, output/writer.h); the engine knows only these interfaces.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffer.h"
#include "engine/preference_store.h"
#include "engine/quarner_progress.h"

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

// How a job's finds are laid out and written; taken from the preferences
// when the job starts.
struct WriterSettings {
    std::string saveFolder = "~/Siltra";
    std::optional<std::string> extractedFolderSuffix;  // none: the default
    std::string scriptedResultsFolder;
    int64_t saveRadioChosen = 1;
    bool organizeOutput = true;
    bool cloneFolderStructure = false;
    std::string folderStructureRoot;  // the input folder whose tree is mirrored
    bool rawToJPEG = false;
    bool preserveDates = true;
    bool spotlightComments = true;
};

// Hears what the writer did with each record.
class WrittenFileListener {
public:
    virtual ~WrittenFileListener() = default;
    virtual void fileWritten(const std::string& path, const std::string& type, const FoundFileRecord& record) = 0;
    // A file could not be written: the job stops (what is written stays).
    virtual void writeFailed(const std::string& message) = 0;
};

// The job's output folder and the writer that fills it. Records wait in a
// queue until `writeFoundFiles`; the folder is made on the first write.
class FoundFileOutput {
public:
    virtual ~FoundFileOutput() = default;

    virtual void startJob(const WriterSettings& settings) = 0;
    // Chooses the folder of a job over `inputs` by these settings.
    virtual void calculateQuarneOutputFolder(const std::vector<std::string>& inputs,
                                             const WriterSettings& settings) = 0;
    virtual void setQuarneOutputDirectory(const std::string& path) = 0;
    virtual std::string quarneOutputDirectory() const = 0;
    // Makes the folder now; false (and a reason) when it cannot be made.
    virtual bool createQuarnerOutputFolder(std::string* reason) = 0;
    virtual bool outputFolderCreated() const = 0;
    // The folder is done with: the next job chooses its own.
    virtual void endJob() = 0;

    // Queues a record; returns the bytes now queued.
    virtual uint64_t queueFoundItem(FoundFileRecord record) = 0;
    virtual void writeFoundFiles(WrittenFileListener& listener) = 0;
    virtual std::vector<std::string> writtenFiles() const = 0;

    // The thumbnail queue: written images, shown by the window in
    // thumbnails-only mode; every path also joins the found-file list.
    virtual void addToThumbQueue(const std::string& path) = 0;
    virtual size_t thumbnailQueueLength() const = 0;
};

}  // namespace siltra
