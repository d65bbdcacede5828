/*
 * Makes one private folder per process on first use, under TMPDIR or /tmp, and removes it at exit.
 * The other calls place uniquely named files and folders inside it. If the folder cannot be made
 * it stays empty, and those calls fail with -1 or none.
 */
#include "engine/temp_folder.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace siltra {
namespace {

// Returning 0 keeps nftw walking after a failed removal.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

void RemovePrivateFolder() {
    const std::string& folder = PrivateTemporaryFolder();
    if (!folder.empty()) RemoveTree(folder);
}

}  // namespace

const std::string& PrivateTemporaryFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/siltra-XXXXXX";
        if (mkdtemp(pattern.data())) {
            folder = pattern;
            std::atexit(RemovePrivateFolder);
        }
    });
    return folder;
}

int OpenAnonymousTemporaryFile() {
    const std::string& folder = PrivateTemporaryFolder();
    if (folder.empty()) return -1;
    std::string path = folder + "/stream-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    // Unlinking at once leaves the descriptor as the only handle to the file.
    if (fd >= 0) unlink(path.c_str());
    return fd;
}

std::optional<std::string> MakeUniqueTemporaryFolder(std::string_view prefix) {
    const std::string& folder = PrivateTemporaryFolder();
    if (folder.empty()) return std::nullopt;
    std::string path = folder + "/" + std::string(prefix) + "-XXXXXX";
    if (!mkdtemp(path.data())) return std::nullopt;
    return path;
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits entries before their folder, so each folder is empty when removed; FTW_PHYS
    // keeps links unfollowed.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace siltra
