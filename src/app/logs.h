// The log files beside every job: the action log, the results log, the error
// log and the extension-fix log. Lines are written whole and flushed, so
// concurrent extractors never interleave and a crash loses nothing written.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace siltra {

class QuarneLogs {
public:
    ~QuarneLogs() { stopLogging(); }

    // $XDG_STATE_HOME/siltra/logs (default ~/.local/state/siltra/logs).
    static std::string DefaultLogFolder();
    static std::string ResultsHeader();

    // Opens the action and results logs in `folder` (truncated; the results
    // log starts with its header), the extension-fix log when asked, and
    // deletes the previous error log. Returns false when the folder cannot
    // be made.
    bool startLogging(const std::string& folder, bool fixExtensions);
    // Closes all files; writes the undo text beside the extension-fix log.
    void stopLogging();

    void action(std::string_view text);
    void result(std::string_view line);
    void writeToErrorLog(std::string_view text);
    void fixExtensions(std::string_view line, std::string_view undoLine);

    const std::string& folder() const { return folder_; }
    std::string actionLogPath() const { return folder_ + "/Siltra.log"; }
    std::string resultsLogPath() const { return folder_ + "/SiltraResults.log"; }
    std::string errorLogPath() const { return errorFolder_ + "/SiltraError.log"; }
    std::string fixExtensionsLogPath() const { return errorFolder_ + "/SiltraDeleteTempFiles.log"; }

private:
    void write(FILE* f, std::string_view text);

    std::mutex mutex_;
    std::string folder_, errorFolder_;
    FILE* action_ = nullptr;
    FILE* results_ = nullptr;
    FILE* error_ = nullptr;
    FILE* fix_ = nullptr;
    std::string undo_;
};

}  // namespace siltra
