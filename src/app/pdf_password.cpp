#include "app/pdf_password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include <qpdf/qpdf-c.h>

#include "engine/paths.h"
#include "engine/temp_folder.h"

namespace siltra {

namespace {

// The terminal's settings while a password is typed: Ctrl-C then gives the
// echo back before the program ends.
termios gSavedTerminal;

void RestoreTerminalAndEnd(int sig) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

// One qpdf session, cleaned up however it ends.
class QPDFSession {
public:
    QPDFSession() : q_(qpdf_init()) { qpdf_set_suppress_warnings(q_, QPDF_TRUE); }
    ~QPDFSession() { qpdf_cleanup(&q_); }
    QPDFSession(const QPDFSession&) = delete;
    QPDFSession& operator=(const QPDFSession&) = delete;
    qpdf_data get() const { return q_; }
    // The error of the last call, if it failed.
    std::optional<qpdf_error_code_e> failed(QPDF_ERROR_CODE rc, std::string* text = nullptr) const {
        if (!(rc & QPDF_ERRORS) || !qpdf_has_error(q_)) return std::nullopt;
        const qpdf_error e = qpdf_get_error(q_);
        if (text) *text = qpdf_get_error_full_text(q_, e);
        return qpdf_get_error_code(q_, e);
    }

private:
    qpdf_data q_;
};

}  // namespace

PDFUnlockResult UnlockPDF(const std::string& path, const std::optional<std::string>& password) {
    PDFUnlockResult result;
    QPDFSession pdf;
    // (qpdf's C interface: its C++ headers do not build with every compiler we use.)
    if (const auto error = pdf.failed(qpdf_read(pdf.get(), path.c_str(), password ? password->c_str() : ""))) {
        if (*error == qpdf_e_password)
            result.outcome = password ? PDFUnlockResult::WrongPassword : PDFUnlockResult::NeedsPassword;
        return result;  // a damaged file is searched as it is
    }
    if (!qpdf_is_encrypted(pdf.get())) return result;
    // Encrypted with an empty user password, or unlocked with the one given:
    // its streams are only readable in a decrypted copy.
    const auto folder = MakeUniqueTemporaryFolder("unlocked-");
    if (!folder) {
        result.outcome = PDFUnlockResult::Failed;
        result.message = "no private temporary folder for the unlocked copy";
        return result;
    }
    const std::string copy = *folder + "/" + LastPathComponent(path);
    std::string why;
    if (pdf.failed(qpdf_init_write(pdf.get(), copy.c_str()), &why)) {
        RemoveTree(*folder);
        result.outcome = PDFUnlockResult::Failed;
        result.message = why;
        return result;
    }
    qpdf_set_preserve_encryption(pdf.get(), QPDF_FALSE);
    if (pdf.failed(qpdf_write(pdf.get()), &why)) {
        RemoveTree(*folder);
        result.outcome = PDFUnlockResult::Failed;
        result.message = why;
        return result;
    }
    result.outcome = PDFUnlockResult::Unlocked;
    result.path = copy;
    return result;
}

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    termios saved {};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    gSavedTerminal = saved;
    struct sigaction restore {}, oldInt {}, oldTerm {};
    restore.sa_handler = RestoreTerminalAndEnd;
    sigaction(SIGINT, &restore, &oldInt);
    sigaction(SIGTERM, &restore, &oldTerm);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::string password;
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    bool read = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    read = read && std::getline(std::cin, password);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    if (!read) return std::nullopt;
    return password;
}

void ForgetPassword(std::string& password) {
    volatile char* p = password.data();
    for (size_t i = 0; i < password.size(); ++i) p[i] = 0;
    password.clear();
}

}  // namespace siltra
