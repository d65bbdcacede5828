// Password-protected PDFs: a job on one locked PDF runs on an unlocked copy
// in the private temporary folder. The password is never logged or shown.
#pragma once

#include <optional>
#include <string>

namespace siltra {

struct PDFUnlockResult {
    enum Outcome {
        NotLocked,      // open as it is (or not readable as a PDF at all): use the input
        Unlocked,       // `path` is the unlocked copy
        NeedsPassword,  // locked, and no password was given
        WrongPassword,
        Failed,         // unlocked, but the copy could not be written (`message`)
    };
    Outcome outcome = NotLocked;
    std::string path;
    std::string message;
};

// Opens the PDF at `path` with `password` (none: the empty password). An
// encrypted document that opens is written without its encryption to a
// unique folder in the private temporary folder, under its own file name.
PDFUnlockResult UnlockPDF(const std::string& path, const std::optional<std::string>& password);

// Reads a password from the terminal on standard input without echo, after
// `prompt` on standard error; nothing when standard input is no terminal.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt);

// Overwrites a password before its memory is given back.
void ForgetPassword(std::string& password);

}  // namespace siltra
