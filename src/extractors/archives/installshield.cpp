// Installer cabinets ("ISc("). libunshield reads them from a path only, and
// finds the volumes of a set beside the first one by name: the input itself
// is opened when it is the cabinet, else the buffer is written into a folder
// of its own in the private temporary folder. libunshield trusts every
// offset in the file (a damaged cabinet made it crash), so it runs in a
// forked copy of this process with its own memory, file-size and time
// limits: no program is started and no name reaches a command line. The
// files it writes are saved through the saver and scanned one level deeper.
#include <fcntl.h>
#include <libunshield.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/buffer.h"
#include "engine/file_ops.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/sniff.h"
#include "engine/temp_folder.h"
#include "extractors/archives/archives.h"

namespace siltra {
namespace {

constexpr rlim_t kMaxUnpackSeconds = 600;
constexpr rlim_t kChildMemory = rlim_t{2} << 30;

// Whether the file at `path` starts with the cabinet's signature.
bool FileIsInstallerCabinet(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[4] = {};
    const bool is = read(fd, head, 4) == 4 && std::string_view(head, 4) == "ISc(";
    close(fd);
    return is;
}

struct Folder {
    std::string path;
    ~Folder() {
        if (!path.empty()) RemoveTree(path);
    }
};

// How much memory the process holds now, in bytes (data and stack).
uint64_t CurrentDataSize() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0, shared = 0, text = 0, lib = 0, dataPages = 0;
    const int n = std::fscanf(f, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &text, &lib, &dataPages);
    std::fclose(f);
    return n == 6 ? uint64_t{dataPages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// In the child: unpacks every valid file as "<index>-<name>" into `folder`,
// within `budget` bytes and the entry limit. Never returns.
[[noreturn]] void UnpackInChild(const std::string& cabinetPath, const std::string& folder, uint64_t budget,
                                uint64_t dataSize) noexcept {
    try {
        // It dies with its parent, and cannot run, grow or write without bound.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit cpu{kMaxUnpackSeconds, kMaxUnpackSeconds}, file{budget, budget};
        setrlimit(RLIMIT_CPU, &cpu);
        setrlimit(RLIMIT_FSIZE, &file);
#if !defined(__SANITIZE_ADDRESS__)
        // Above what the copy of this process already holds (the sanitizer's
        // shadow memory would count against it, so not under the sanitizer).
        const rlim_t memory = dataSize + kChildMemory;
        const rlimit data{memory, memory};
        setrlimit(RLIMIT_DATA, &data);
#else
        (void)dataSize;
#endif
        signal(SIGXFSZ, SIG_IGN);  // a file past the limit fails to write instead
        unshield_set_log_level(0);
        Unshield* u = unshield_open(cabinetPath.c_str());
        if (!u) _exit(2);
        const int files = std::min<int>(unshield_file_count(u), int(limits::kMaxArchiveEntries));
        uint64_t left = budget;
        for (int i = 0; i < files; ++i) {
            if (!unshield_file_is_valid(u, i)) continue;
            const size_t size = unshield_file_size(u, i);
            if (size > left) break;
            left -= size;
            const char* raw = unshield_file_name(u, i);
            std::string name = LastPathComponent(SafeArchivePath(raw ? raw : ""));
            if (name.empty()) name = "file";
            const std::string target = folder + "/" + std::to_string(i) + "-" + name;
            if (!unshield_file_save(u, i, target.c_str())) unlink(target.c_str());
        }
        unshield_close(u);
        _exit(0);
    } catch (...) {
        _exit(3);
    }
}

// Waits for the child, ending it on a stop request or after the time
// limit; its exit status, or the signal that ended it, when it failed.
std::optional<std::string> AwaitChild(pid_t pid, const ExtractorCall& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxUnpackSeconds);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) <= 2) return std::nullopt;  // done, or no cabinet
            if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
            return "exit status " + std::to_string(WEXITSTATUS(status));
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        const bool stop = c.stopRequested();
        if (stop || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (stop) return std::nullopt;
            return "it took longer than " + std::to_string(kMaxUnpackSeconds) + " seconds";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int quarneInstallShieldCAB(ExtractorCall& c) {
    const ByteView v = c.view();
    if (v.size() <= 100 || !v.matches(0, "ISc(") || c.stopRequested()) return 0;
    const std::string& from = c.from();
    const std::string& originally = c.originally();

    Folder source, unpacked;
    std::string cabinetPath = originally;
    if (!FileIsInstallerCabinet(originally)) {
        // Not the input file itself: the buffer is the cabinet.
        const auto folder = MakeUniqueTemporaryFolder("cabinet");
        if (!folder) return 0;
        source.path = *folder;
        cabinetPath = *folder + "/data1.cab";
        std::string error;
        if (!WriteFileAtomically(cabinetPath, v, &error)) {
            c.errorLog("Installer cabinet " + from + " not unpacked: " + error + "\n");
            return 0;
        }
    }
    const auto folder = MakeUniqueTemporaryFolder("unshield");
    if (!folder) return 0;
    unpacked.path = *folder;

    const uint64_t budget = limits::DecompressedOutputCap(v.size());
    const uint64_t dataSize = CurrentDataSize();
    const pid_t pid = fork();
    if (pid < 0) {
        c.errorLog("Installer cabinet " + from + " not unpacked: no process for it\n");
        return 0;
    }
    if (pid == 0) UnpackInChild(cabinetPath, unpacked.path, budget, dataSize);
    // A damaged cabinet ends its unpacker; what it wrote before is kept.
    if (const auto failure = AwaitChild(pid, c))
        c.errorLog("Installer cabinet " + from + " could not be unpacked completely (the unpacker ended: " + *failure +
                   ")\n");

    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(unpacked.path, ec))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    // In the cabinet's order.
    auto index = [](const std::filesystem::path& p) { return std::atol(p.filename().c_str()); };
    std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) { return index(a) < index(b); });
    for (const auto& path : files) {
        MapResult mapped = MapFile(path.string());
        if (!mapped.buffer || mapped.buffer->size() == 0) continue;
        const std::string stored = path.filename().string();
        const std::string name = stored.substr(std::min(stored.find('-') + 1, stored.size()));
        std::string type = GuessExtension(mapped.buffer->view());
        if (type.empty()) type = ToLower(PathExtension(name));
        c.emitMade(mapped.buffer, type.empty() ? "other" : type, name, 0);
    }
    c.progress().quarneDirectoryRecursively(unpacked.path, originally, c.recursionLevel() + 1);
    return c.found();
}

}  // namespace siltra
