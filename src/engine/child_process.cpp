#include "engine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

extern char** environ;

namespace siltra {
namespace {

// How often a running child is checked for a stop request.
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read, write;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = Descriptor(fds[0]);
        write = Descriptor(fds[1]);
        return fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
    }
};

// Our environment with `overrides` ("NAME=value") put in place of, or
// beside, the entries of the same name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const std::string& o) { return nameOf(o) == nameOf(entry); });
        if (!replaced) merged.emplace_back(entry);
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool IsRunnable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file `name` runs from: itself when it holds a slash, else the first
// runnable file of that name in the folders of PATH, made absolute (the
// child may work in another folder).
std::optional<std::string> ProgramFile(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto absolute = [](const std::string& path) {
        std::error_code error;
        const std::filesystem::path p = std::filesystem::absolute(path, error);
        return error ? path : p.string();
    };
    if (name.find('/') != std::string::npos) return IsRunnable(name) ? std::optional(absolute(name)) : std::nullopt;
    const char* path = std::getenv("PATH");
    const std::string_view folders = path ? path : "/bin:/usr/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (IsRunnable(candidate)) return absolute(candidate);
        start = end + 1;
    }
    return std::nullopt;
}

// util-linux's prlimit sets the limits on itself and then becomes the
// program, so they hold from the program's first instruction. Where it is
// missing, they are set on the child once it is started.
const std::optional<std::string>& Limiter() {
    static const std::optional<std::string> limiter = ProgramFile("/usr/bin/prlimit");
    return limiter;
}

void SetLimit(pid_t pid, __rlimit_resource resource, uint64_t value) {
    const rlimit limit{value, value};
    prlimit(pid, resource, &limit, nullptr);
}

// Reads what `fd` has now into `sink`, which keeps at most `keep` bytes in
// all (`read` counts every byte); false at its end or on an error.
bool ReadAvailable(int fd, std::string& sink, size_t keep, uint64_t& read) {
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n > 0) {
            read += static_cast<uint64_t>(n);
            if (sink.size() < keep) sink.append(block, std::min(static_cast<size_t>(n), keep - sink.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

ChildResult RunChild(const ChildProcess& run, const QuarnerProgress& progress) {
    ChildResult result;
    if (run.argv.empty()) return result;
    const std::optional<std::string> program = ProgramFile(run.argv[0]);
    if (!program) {
        result.end = ChildEnd::Missing;
        return result;
    }
    Pipe out, err;
    const bool keepOutput = run.maxOutput > 0;
    if ((keepOutput && !out.open()) || !err.open()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (keepOutput) posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    if (!run.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.workingFolder.c_str());

    // A group of its own: a terminal's Ctrl-C reaches us, not it, and one
    // kill ends it with everything it started. Signals we block or ignore
    // are not passed on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // A crash on hostile input leaves no core file, and what the child
    // writes stays bounded.
    std::vector<std::string> argv;
    if (Limiter()) {
        argv = {*Limiter(), "--core=0"};
        if (run.maxFileSize > 0) argv.push_back("--fsize=" + std::to_string(run.maxFileSize));
        argv.emplace_back("--");
    }
    argv.push_back(*program);
    argv.insert(argv.end(), run.argv.begin() + 1, run.argv.end());
    std::vector<std::string> environment = MergedEnvironment(run.environment);
    const std::vector<char*> args = PointersTo(argv);
    const std::vector<char*> envp = PointersTo(environment);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    out.write.reset();
    err.write.reset();
    if (rc != 0) {
        result.end = rc == ENOENT ? ChildEnd::Missing : ChildEnd::NotStarted;
        return result;
    }
    if (!Limiter()) {
        SetLimit(pid, RLIMIT_CORE, 0);
        if (run.maxFileSize > 0) SetLimit(pid, RLIMIT_FSIZE, run.maxFileSize);
    }

    // The child's end wakes the wait at once where the kernel can say so.
    const Descriptor exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + run.timeout;
    uint64_t outputRead = 0, errorsRead = 0;
    auto drain = [&] {
        if (out.read.get() >= 0 && !ReadAvailable(out.read.get(), result.output, run.maxOutput, outputRead))
            out.read.reset();
        if (err.read.get() >= 0 && !ReadAvailable(err.read.get(), result.errors, kMaxChildErrorText, errorsRead))
            err.read.reset();
    };
    int status = 0;
    for (;;) {
        drain();
        if (keepOutput && outputRead > run.maxOutput) {
            result.end = ChildEnd::OutputTooLong;
            break;
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // What it started and left running goes with it; then what is
            // still in the pipes is read.
            kill(-pid, SIGKILL);
            drain();
            result.end = ChildEnd::Exited;
            if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
            if (keepOutput && outputRead > run.maxOutput) result.end = ChildEnd::OutputTooLong;
            return result;
        }
        if (done < 0 && errno != EINTR) {
            result.end = ChildEnd::NotStarted;
            break;
        }
        if (progress.stopQuarner()) {
            result.end = ChildEnd::Stopped;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.end = ChildEnd::TimedOut;
            break;
        }
        const auto wait = std::min<std::chrono::steady_clock::duration>(kStopPollInterval, deadline - now);
        pollfd fds[3];
        nfds_t n = 0;
        for (int fd : {out.read.get(), err.read.get(), exited.get()})
            if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
        const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (n == 0 || poll(fds, n, ms) < 0) usleep(static_cast<useconds_t>(ms) * 1000);
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace siltra
