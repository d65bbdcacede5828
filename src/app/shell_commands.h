// Running external programs. Programs are started from an argument vector,
// never through a shell, so no input can change what is run.
#pragma once

#include <string>
#include <vector>

namespace siltra {

struct CommandResult {
    std::string output;   // standard output ("" when not valid UTF-8)
    std::string errors;   // standard error
    int status = -1;      // exit status, or -1 when the program could not start
    long peakMemoryKiB = 0;  // the program's own peak resident memory
};

class ShellCommands {
public:
    // Escapes $, `, " and \ and encloses the result in double quotes.
    static std::string quoteFileNameForShell(const std::string& name);
    // Runs argv[0] (looked up on PATH) with the arguments; waits for the exit.
    static CommandResult run(const std::vector<std::string>& argv);
    // The program's standard output; failures go to standard error.
    static std::string stringWithResultOfCommand(const std::vector<std::string>& argv);
};

}  // namespace siltra
