#include "app/pdf_password.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/paths.h"
#include "engine/temp_folder.h"

namespace siltra {

PDFUnlockResult UnlockPDF(const std::string& path, const std::optional<std::string>& password) {
    PDFUnlockResult result;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
        pdf.processFile(path.c_str(), password ? password->c_str() : "");
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            result.outcome = password ? PDFUnlockResult::WrongPassword : PDFUnlockResult::NeedsPassword;
        return result;  // a damaged file is searched as it is
    } catch (const std::exception&) {
        return result;
    }
    if (!pdf.isEncrypted()) return result;
    // Encrypted with an empty user password, or unlocked with the one given:
    // its streams are only readable in a decrypted copy.
    const auto folder = MakeUniqueTemporaryFolder("unlocked-");
    if (!folder) {
        result.outcome = PDFUnlockResult::Failed;
        result.message = "no private temporary folder for the unlocked copy";
        return result;
    }
    const std::string copy = *folder + "/" + LastPathComponent(path);
    try {
        QPDFWriter writer(pdf, copy.c_str());
        writer.setPreserveEncryption(false);
        writer.write();
    } catch (const std::exception& e) {
        RemoveTree(*folder);
        result.outcome = PDFUnlockResult::Failed;
        result.message = e.what();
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
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return std::nullopt;
    std::string password;
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!read) return std::nullopt;
    return password;
}

void ForgetPassword(std::string& password) {
    volatile char* p = password.data();
    for (size_t i = 0; i < password.size(); ++i) p[i] = 0;
    password.clear();
}

}  // namespace siltra
