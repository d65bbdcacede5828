// Child processes: exit status and output kept, the program's absence told
// apart, and every way a child is cut short (deadline, stop request, too
// much output) ends it with all it started.
#include <gtest/gtest.h>

#include <thread>

#include "engine/child_process.h"
#include "child_process_checks.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

ChildResult Shell(const std::string& script, ChildProcess run = {}) {
    RecordingProgress progress;
    run.argv = {"sh", "-c", script};
    return RunChild(run, progress);
}

}  // namespace

TEST(ChildProcess, EndsAndOutputs) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string script;
        ChildProcess run;
        ChildEnd end;
        int status;
        std::string output, errors;
    };
    const Case cases[] = {
        {"exit status and output", "echo kept; exit 3", {.maxOutput = 100}, ChildEnd::Exited, 3, "kept\n", ""},
        {"standard error", "echo said >&2", {}, ChildEnd::Exited, 0, "", "said\n"},
        {"output not kept", "echo dropped", {}, ChildEnd::Exited, 0, "", ""},
        {"output at its limit", "printf 12345", {.maxOutput = 5}, ChildEnd::Exited, 0, "12345", ""},
        {"output past its limit", "printf 123456", {.maxOutput = 5}, ChildEnd::OutputTooLong, -1, "12345", ""},
        {"folder and environment", "pwd; echo \"$SILTRA_CHILD_VALUE\"",
         {.environment = {"SILTRA_CHILD_VALUE=seen"}, .workingFolder = dir.str(), .maxOutput = 4096},
         ChildEnd::Exited, 0, fs::canonical(dir.path()).string() + "\nseen\n", ""},
        {"input is empty", "cat", {.maxOutput = 100}, ChildEnd::Exited, 0, "", ""},
    };
    for (const Case& c : cases) {
        const ChildResult r = Shell(c.script, c.run);
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.output, c.output) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
    }
    RecordingProgress progress;
    EXPECT_EQ(RunChild({.argv = {"siltra-no-such-program"}}, progress).end, ChildEnd::Missing);
    EXPECT_EQ(RunChild({.argv = {}}, progress).end, ChildEnd::NotStarted);
}

TEST(ChildProcess, WhatItStartedEndsWithIt) {
    TempDir dir;
    const std::string pid = dir.str() + "/sleeper.pid";
    // Killed at the deadline, with the process it started in the background.
    const ChildResult late =
        Shell("sleep 600 & echo $! > '" + pid + "'; wait", {.timeout = std::chrono::milliseconds(300)});
    EXPECT_EQ(late.end, ChildEnd::TimedOut);
    EXPECT_TRUE(ProcessEnds(pid));

    // A program that leaves a process behind, holding its output open, is
    // done when it exits; what it left goes too.
    fs::remove(pid);
    const ChildResult left = Shell("sleep 600 & echo $! > '" + pid + "'; echo done", {.maxOutput = 100});
    EXPECT_EQ(left.end, ChildEnd::Exited);
    EXPECT_EQ(left.output, "done\n");
    EXPECT_TRUE(ProcessEnds(pid));

    // Killed on a stop request long before its deadline.
    fs::remove(pid);
    RecordingProgress progress;
    std::thread stopper([&] {
        while (!fs::exists(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        progress.stop = true;
    });
    const ChildResult stopped = RunChild(
        {.argv = {"sh", "-c", "sleep 600 & echo $! > '" + pid + "'; wait"}, .timeout = std::chrono::minutes(10)},
        progress);
    stopper.join();
    EXPECT_EQ(stopped.end, ChildEnd::Stopped);
    EXPECT_TRUE(ProcessEnds(pid));
}

TEST(ChildProcess, FilesStayWithinTheirLimit) {
    TempDir dir;
    const std::string big = dir.str() + "/big";
    const ChildResult r = Shell("head -c 100000 /dev/zero > '" + big + "'", {.maxFileSize = 4096});
    EXPECT_EQ(r.end, ChildEnd::Exited);
    EXPECT_NE(r.status, 0);
    EXPECT_LE(fs::file_size(big), 4096u);
}
