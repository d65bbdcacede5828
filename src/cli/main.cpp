// siltra: finds the files hidden inside other files, from the command line.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/command_line.h"
#include "app/logs.h"
#include "app/pdf_password.h"
#include "app/preferences.h"
#include "app/stats.h"
#include "app/progress_text.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"
#include "engine/temp_folder.h"
#include "output/index_page.h"
#include "output/writer.h"

#ifndef SILTRA_VERSION
#define SILTRA_VERSION "0.0.0"
#endif

namespace {

using namespace siltra;

// Tries at a password typed on a terminal.
constexpr int kPasswordAttempts = 3;

// One refreshing status line on a terminal's standard error.
class TerminalProgress final : public JobObserver {
public:
    void progress(const ProgressSnapshot& s) override {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (now - last_ < std::chrono::milliseconds(300)) return;
        last_ = now;
        const double pct = s.bytesTotal > 0 ? 100.0 * std::min(1.0, s.bytesDone / s.bytesTotal) : 0;
        const double elapsed = std::chrono::duration<double>(now - s.jobStart).count();
        const std::string left = s.itemsToQuarne > 0 ? TimeLeftText(s.bytesTotal, s.bytesDone, elapsed) : "";
        std::string current = s.current;
        if (current.size() > 40) current = "..." + current.substr(current.size() - 37);
        std::fprintf(stderr, "\r\033[K%5.1f%%  %ld found  %s%s%s", pct, s.foundItems, current.c_str(),
                     left.empty() ? "" : "  left ", left.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
    bool shown_ = false;
};

}  // namespace

// libheif 1.15's HEVC encoder plugin leaves two x265 parameter blocks
// (about 2 KiB) behind on every encode; the leak is the library's, not ours,
// and must not fail sanitizer runs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const std::string program = "siltra";
    const CommandLine cl = ParseCommandLine(args);
    if (cl.help) {
        std::fputs(UsageText(program).c_str(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("siltra %s\n", SILTRA_VERSION);
        return 0;
    }
    if (!cl.error.empty()) {
        std::fprintf(stderr, "siltra: %s\nTry 'siltra --help' for the options.\n", cl.error.c_str());
        return 2;
    }
    for (const auto& missing : cl.missingInputs)
        std::fprintf(stderr, "siltra: %s: no such file or folder\n", missing.c_str());
    if (cl.inputs.empty()) {
        std::fprintf(stderr, "siltra: no input to search.\nUsage: siltra [options*] INPUT...  (siltra --help for the options)\n");
        return 2;
    }

    // A single locked PDF is searched in an unlocked copy; its finds go where
    // the input's own would. Asked before signals are taken over below, so
    // Ctrl-C still ends a password prompt.
    std::vector<std::string> inputs = cl.inputs;
    std::string unlockedCopy;
    if (inputs.size() == 1 && LowerExtension(inputs.front()) == "pdf") {
        std::optional<std::string> password = cl.password;
        const std::string name = LastPathComponent(inputs.front());
        PDFUnlockResult unlocked = UnlockPDF(inputs.front(), password);
        for (int attempt = 0; !password && attempt < kPasswordAttempts &&
                              (unlocked.outcome == PDFUnlockResult::NeedsPassword ||
                               unlocked.outcome == PDFUnlockResult::WrongPassword);
             ++attempt) {
            password = ReadPasswordFromTerminal("Password for " + name + ": ");
            if (!password) break;
            unlocked = UnlockPDF(inputs.front(), password);
            if (unlocked.outcome == PDFUnlockResult::WrongPassword) {
                std::fprintf(stderr, "siltra: wrong password for %s\n", name.c_str());
                ForgetPassword(*password);
                password.reset();
            }
        }
        if (password) ForgetPassword(*password);
        switch (unlocked.outcome) {
            case PDFUnlockResult::WrongPassword:
                std::fprintf(stderr, "siltra: wrong password for %s: the PDF stays locked\n", name.c_str());
                return 1;
            case PDFUnlockResult::NeedsPassword:
                if (cl.password || isatty(STDIN_FILENO)) {
                    std::fprintf(stderr, "siltra: %s is locked by a password\n", name.c_str());
                    return 1;
                }
                std::fprintf(stderr, "siltra: %s is locked by a password; it is searched as stored (give -password "
                                     "to unlock it)\n", name.c_str());
                break;
            case PDFUnlockResult::Failed:
                std::fprintf(stderr, "siltra: %s could not be unlocked: %s\n", name.c_str(), unlocked.message.c_str());
                return 1;
            case PDFUnlockResult::Unlocked:
                unlockedCopy = unlocked.path;
                break;
            case PDFUnlockResult::NotLocked:
                break;
        }
    }
    // A write past a file-size limit must fail like a full disk, not kill us;
    // a closed standard output must not either.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    // Ctrl-C and termination are taken by a thread of their own: the first
    // stops the job (what was found is kept and the end steps run), a second
    // quits at once.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // ends the signal thread
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Preferences store(Preferences::DefaultStorePath());
    for (const auto& [key, value] : cl.options) store.setArgument(key, value);
    QuarneLogs logs;
    QuarningStats stats;
    FileWriter writer;
    IndexPages indexPages;
    QuarneController controller(store, logs, stats, writer);
    controller.addObserver(&indexPages);
    controller.setRunningFromCommandLine(true);
    controller.loadSettings();
    if (!cl.fileTypes.empty()) controller.settings.commandLineFormats = cl.fileTypes;
    if (store.boolForKey("concatenate")) controller.setConcatenate(true);
    if (store.boolForKey("partMode"))
        controller.setReadMode({true, static_cast<uint64_t>(std::max<int64_t>(0, store.integerForKey("partSize"))),
                                static_cast<uint64_t>(std::max<int64_t>(0, store.integerForKey("partOverlap")))});

    TerminalProgress terminal;
    if (isatty(STDERR_FILENO)) controller.addObserver(&terminal);
    bool printed = false;
    controller.printOutputFolder = [&](const std::string& folder) {
        terminal.clear();
        std::printf("%s\n", folder.c_str());
        std::fflush(stdout);
        printed = true;
    };

    // The unlocked copy of a locked PDF is plain text of a secret document:
    // it goes as soon as the job is over, even when a second Ctrl-C ends it.
    auto removeUnlockedCopy = [&unlockedCopy] {
        if (!unlockedCopy.empty()) RemoveTree(DeletingLastPathComponent(unlockedCopy));
    };
    std::thread signalThread([&] {
        int stops = 0;
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) continue;
            if (sig == SIGUSR1) return;
            if (++stops == 1) {
                controller.stopQuarning();
                std::fprintf(stderr, "\nsiltra: stopping; files found so far are kept (Ctrl-C again quits at once)\n");
            } else {
                removeUnlockedCopy();
                _exit(130);
            }
        }
    });
    if (!unlockedCopy.empty()) {
        controller.calculateQuarneOutputFolder(inputs);
        inputs = {unlockedCopy};
    }
    controller.threadQuarne(inputs);
    controller.waitUntilIdle();
    removeUnlockedCopy();
    terminal.clear();

    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();

    const std::string error = controller.quarnerError();
    if (!error.empty()) std::fprintf(stderr, "siltra: %s\n", error.c_str());
    if (!printed && error.empty()) std::fprintf(stderr, "siltra: nothing found\n");
    return error.empty() ? 0 : 1;
}
