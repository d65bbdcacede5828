/*
 * Writes the job's log files. startLogging records the job and error folders, creates them, and
 * opens the logs. Each write happens under one mutex and is flushed at once. The error log is
 * opened only on its first write, and only while a job folder is set. stopLogging closes every
 * file and writes the collected undo text by writing a temporary file and then renaming it.
 */
#include "app/logs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/paths.h"

#ifndef SILTRA_VENDOR_HOST
#define SILTRA_VENDOR_HOST ""
#endif

namespace siltra {
namespace {

// Creates each prefix in turn, so "/a/b" makes "/a" and then "/a/b". A folder that already exists
// counts as success.
bool MakeFolders(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') {
            const std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && !IsDirectory(part)) return false;
        }
    return true;
}

}  // namespace

std::string QuarneLogs::DefaultLogFolder() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // XDG_STATE_HOME is used only when it is an absolute path.
    const std::string base = (xdg && *xdg == '/') ? std::string(xdg) : HomeDirectory() + "/.local/state";
    return base + "/siltra/logs";
}

std::string QuarneLogs::ResultsHeader() {
    const std::string host = SILTRA_VENDOR_HOST;
    const std::string reference =
        host.empty() ? "README.md#results-log" : "https://" + host + "/siltra/forensics#logfileformat";
    return "start\tlength\ttype\tno\tvia\toriginal\tmd5\tSee: " + reference + "\n";
}

bool QuarneLogs::startLogging(const std::string& folder, bool fixExtensions) {
    // Called before taking mutex_, because stopLogging takes that same non-recursive mutex itself.
    stopLogging();
    std::lock_guard lock(mutex_);
    {
        std::lock_guard folders(foldersMutex_);
        folder_ = folder;
        errorFolder_ = DefaultLogFolder();
    }
    MakeFolders(DefaultLogFolder());
    if (!MakeFolders(folder)) return false;
    action_ = std::fopen(actionLogPath().c_str(), "w");
    results_ = std::fopen(resultsLogPath().c_str(), "w");
    if (results_) write(results_, ResultsHeader());
    if (fixExtensions) {
        fix_ = std::fopen(fixExtensionsLogPath().c_str(), "w");
        undo_.clear();
        undo_.reserve(32'000);
    }
    // The error log from the previous job is deleted, along with these two files in the error
    // folder.
    unlink(errorLogPath().c_str());
    unlink((errorFolder_ + "/SiltraResultsLog.txt").c_str());
    unlink((errorFolder_ + "/SiltraLog.txt").c_str());
    return true;
}

void QuarneLogs::stopLogging() {
    std::lock_guard lock(mutex_);
    for (FILE** f : {&action_, &results_, &error_}) {
        if (*f) std::fclose(*f);
        *f = nullptr;
    }
    if (fix_) {
        std::fclose(fix_);
        fix_ = nullptr;
        const std::string undoPath = DeletingPathExtension(fixExtensionsLogPath()) + "Undo.txt";
        const std::string tmp = undoPath + ".tmp";
        if (FILE* u = std::fopen(tmp.c_str(), "w")) {
            std::fwrite(undo_.data(), 1, undo_.size(), u);
            // The rename happens only after a successful close, so a partly written undo file
            // never replaces the previous one.
            if (std::fclose(u) == 0) std::rename(tmp.c_str(), undoPath.c_str());
        }
        undo_.clear();
    }
}

void QuarneLogs::write(FILE* f, std::string_view text) {
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

void QuarneLogs::action(std::string_view text) {
    std::lock_guard lock(mutex_);
    write(action_, text);
}

void QuarneLogs::result(std::string_view line) {
    std::lock_guard lock(mutex_);
    write(results_, line);
}

void QuarneLogs::writeToErrorLog(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!error_) {
        // With no job logging, the error text is dropped.
        if (folders().second.empty()) return;  // no job is logging
        error_ = std::fopen(errorLogPath().c_str(), "w");
    }
    write(error_, text);
}

void QuarneLogs::fixExtensions(std::string_view line, std::string_view undoLine) {
    std::lock_guard lock(mutex_);
    write(fix_, line);
    // Undo text is collected only while the extension-fix log is open.
    if (fix_) undo_.append(undoLine);
}

}  // namespace siltra
