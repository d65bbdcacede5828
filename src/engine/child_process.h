// Programs Siltra hands a file to (a PostScript interpreter, document
// converters): started from an argument vector, never through a shell, each
// in a process group of its own that is killed whole at its deadline, on a
// stop request, or when it writes more than it may. No child outlives the
// call that started it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/quarner_progress.h"

namespace siltra {

struct ChildProcess {
    std::vector<std::string> argv = {};  // argv[0] is looked up on PATH
    // "NAME=value" entries that replace or join the process's own environment.
    std::vector<std::string> environment = {};
    std::string workingFolder = {};  // empty: ours
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Standard output is kept up to this many bytes (the child is killed
    // when it writes more); 0: it goes to /dev/null.
    uint64_t maxOutput = 0;
    // The largest file the child may write (RLIMIT_FSIZE); 0: no limit.
    uint64_t maxFileSize = 0;
};

enum class ChildEnd {
    Exited,         // on its own: see `status`
    Missing,        // no runnable file of the program's name on PATH
    NotStarted,     // it could not be started for another reason
    TimedOut,       // killed at its deadline
    Stopped,        // killed on a stop request
    OutputTooLong,  // killed for writing more than `maxOutput`
};

struct ChildResult {
    ChildEnd end = ChildEnd::NotStarted;
    int status = -1;     // the exit status when it exited, else -1
    std::string output;  // standard output, when kept
    std::string errors;  // the start of its standard error
    bool succeeded() const { return end == ChildEnd::Exited && status == 0; }
};

// Standard error is kept up to this many bytes (the rest is read and dropped).
inline constexpr size_t kMaxChildErrorText = 4096;

// Runs `run` to its end; `progress` is asked for stop requests while it runs.
// The child's standard input is /dev/null; it writes no core files. Its
// limits are set before it runs, by util-linux's prlimit.
ChildResult RunChild(const ChildProcess& run, const QuarnerProgress& progress);

}  // namespace siltra
