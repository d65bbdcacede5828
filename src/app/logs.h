// The log files beside every job: the action log, the results log, the error
// log and the extension-fix log. Lines are written whole and flushed, so
// concurrent extractors never interleave and a crash loses nothing written.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "engine/job_services.h"

namespace siltra {

class QuarneLogs final : public JobLog {
public:
    ~QuarneLogs() override { stopLogging(); }

    // $XDG_STATE_HOME/siltra/logs (default ~/.local/state/siltra/logs).
    static std::string DefaultLogFolder();
    std::string defaultFolder() const override { return DefaultLogFolder(); }
    static std::string ResultsHeader();

    // Opens the action and results logs in `folder` (truncated; the results
    // log starts with its header), the extension-fix log when asked, and
    // deletes the previous error log. Returns false when the folder cannot
    // be made.
    bool startLogging(const std::string& folder, bool fixExtensions) override;
    // Closes all files; writes the undo text beside the extension-fix log.
    void stopLogging() override;

    void action(std::string_view text) override;
    void result(std::string_view line) override;
    void writeToErrorLog(std::string_view text) override;
    void fixExtensions(std::string_view line, std::string_view undoLine) override;

    std::string folder() const override { return folders().first; }
    std::string actionLogPath() const override { return folders().first + "/Siltra.log"; }
    std::string resultsLogPath() const override { return folders().first + "/SiltraResults.log"; }
    std::string errorLogPath() const override { return folders().second + "/SiltraError.log"; }
    std::string fixExtensionsLogPath() const { return folders().second + "/SiltraDeleteTempFiles.log"; }

private:
    void write(FILE* f, std::string_view text);
    // The job's log folder and the error log's, read from any thread.
    std::pair<std::string, std::string> folders() const {
        std::lock_guard lock(foldersMutex_);
        return {folder_, errorFolder_};
    }

    std::mutex mutex_;  // the files; taken before foldersMutex_ when both are
    mutable std::mutex foldersMutex_;
    std::string folder_, errorFolder_;
    FILE* action_ = nullptr;
    FILE* results_ = nullptr;
    FILE* error_ = nullptr;
    FILE* fix_ = nullptr;
    std::string undo_;
};

}  // namespace siltra
