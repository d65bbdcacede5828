// PostScript files: Ghostscript turns them into a PDF, which is then searched
// like any other. Ghostscript runs as a child process of its own (it is a
// full interpreter: a PostScript program may never end), killed at a
// deadline or when the job is stopped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/paths.h"
#include "engine/temp_folder.h"
#include "extractors/pdf/pdf_document.h"

extern char** environ;

namespace siltra {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Runs `argv` with no standard streams in a process group of its own (so a
// terminal's Ctrl-C reaches us, not it); true when it exits with status 0.
// Killed, with all it started, at the deadline or on a stop request.
bool RunUntil(const std::vector<std::string>& argv, const QuarnerProgress& controller,
              std::chrono::milliseconds timeout) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (controller.stopQuarner() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// Ghostscript reads "%d" in an output name as a page number.
std::string EscapePercent(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

int quarnePostScript(ExtractorCall& c, std::chrono::milliseconds timeout) {
    const std::string& from = c.from();
    const auto folder = MakeUniqueTemporaryFolder("postscript-");
    if (!folder) return 0;
    // A relative name could start like an option ("-", "@").
    const std::string input = StartsWith(from, "/") ? from : "./" + from;
    const std::string converted = *folder + "/converted.pdf";
    int found = 0;
    if (RunUntil({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", EscapePercent(converted),
                  input},
                 c.progress(), timeout)) {
        // Finds are named after the PostScript file.
        std::string stem = LastPathComponent(DeletingPathExtension(from));
        if (stem.empty() || stem == "." || stem == "..") stem = "converted";
        const std::string pdf = *folder + "/" + stem + ".pdf";
        if (std::rename(converted.c_str(), pdf.c_str()) == 0) {
            // The mapping outlives the file, which goes with the folder below.
            if (MapResult mapped = MapFile(pdf); mapped.buffer) {
                // Searched as its own input, with TIFF copies of its images.
                ExtractorSettings withTIFF = c.settings();
                if (!withTIFF.searches("tiff")) withTIFF.types.push_back("tiff");
                ExtractorCall::Setup setup{.data = mapped.buffer, .from = pdf, .originally = c.originally(),
                                           .recursionLevel = c.recursionLevel(), .topLevel = c.topLevel(),
                                           .sniffed = "pdf", .provenance = c.provenance(), .settings = &withTIFF};
                ExtractorCall pdfCall(c.progress(), c.quarner(), std::make_shared<const ExtractorCall::Setup>(setup));
                found = quarnePDF(pdfCall);
            }
        }
    }
    RemoveTree(*folder);
    return found;
}

}  // namespace siltra
