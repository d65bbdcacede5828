/*
 * Runs an external program through posix_spawnp with its standard output and error each sent into
 * its own pipe, reads both until they close, then waits for the child and records its exit status
 * and peak resident memory. stringWithResultOfCommand wraps run: it prints launch failures and any
 * error output to standard error and returns only the output text. quoteFileNameForShell stands
 * apart: it escapes a name and puts it in double quotes.
 */
#include "app/shell_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace siltra {

// For example a"b$ becomes "a\"b\$", backslashes added only before the four listed characters.
std::string ShellCommands::quoteFileNameForShell(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '$' || c == '`' || c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

CommandResult ShellCommands::run(const std::vector<std::string>& argv) {
    CommandResult result;
    if (argv.empty()) return result;
    // The pipes are close-on-exec so other children do not inherit them; the dup2 copies on
    // descriptors 1 and 2 do not carry that flag, so the program keeps them.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends at once, or read would never see end of file while the
    // parent itself held the pipes open.
    close(out[1]);
    close(err[1]);
    // rc is an errno value; status stays -1, which stringWithResultOfCommand takes as a failed
    // launch.
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        result.errors = std::strerror(rc);
        return result;
    }
    // Read both pipes together so a chatty program cannot block on either.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    // Counts pipes not yet at end of file; the loop also ends on a poll error other than EINTR.
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe's descriptor is set to -1, which poll skips; POLLHUP and POLLERR are
            // accepted so the final read can report end of file.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // On Linux ru_maxrss is in kilobytes.
    result.peakMemoryKiB = usage.ru_maxrss;
    // A program killed by signal 9 gives 137; a normal exit gives its own code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string ShellCommands::stringWithResultOfCommand(const std::vector<std::string>& argv) {
    const CommandResult r = run(argv);
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    // Status is still -1 when argv was empty, a pipe could not be made or the spawn failed.
    if (r.status < 0) {
        std::fprintf(stderr, "Error launching task: %s\n", r.errors.c_str());
        return "";
    }
    // Error output is reported, but the output is still returned.
    if (!r.errors.empty()) std::fprintf(stderr, "Command %s returned error output: %s\n", cmd.c_str(), r.errors.c_str());
    return r.output;
}

}  // namespace siltra
