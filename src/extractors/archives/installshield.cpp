// Installer cabinets ("ISc("). libunshield reads them from a path only, and
// finds the volumes of a set beside the first one by name: the input itself
// is opened when it is the cabinet, else the buffer is written into a folder
// of its own in the private temporary folder. Every file is unpacked into
// another such folder, saved through the saver and scanned one level deeper.
#include <fcntl.h>
#include <libunshield.h>
#include <unistd.h>

#include <mutex>

#include "engine/buffer.h"
#include "engine/file_ops.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "engine/temp_folder.h"
#include "extractors/archives/archives.h"

namespace siltra {
namespace {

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

struct Cabinet {
    Unshield* u;
    ~Cabinet() {
        if (u) unshield_close(u);
    }
};

}  // namespace

int Quarner::quarneInstallShieldCAB(const BufferPtr& data, const std::string& from, const std::string& originally,
                                    int recursionLevel) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    if (v.size() <= 100 || !v.matches(0, "ISc(") || c.stopQuarner()) return 0;
    static std::once_flag quiet;
    std::call_once(quiet, [] { unshield_set_log_level(0); });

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
            c.writeToErrorLog("Installer cabinet of " + from + " not unpacked: " + error + "\n");
            return 0;
        }
    }
    const auto folder = MakeUniqueTemporaryFolder("unshield");
    if (!folder) return 0;
    unpacked.path = *folder;

    Cabinet cab{unshield_open(cabinetPath.c_str())};
    if (!cab.u) return 0;
    UnpackBudget budget(c, from, v.size());
    int saved = 0;
    const int files = unshield_file_count(cab.u);
    for (int i = 0; i < files && !c.stopQuarner(); ++i) {
        if (!unshield_file_is_valid(cab.u, i)) continue;
        if (!budget.nextEntry()) break;
        const char* rawName = unshield_file_name(cab.u, i);
        std::string name = SafeArchivePath(rawName ? rawName : "");
        if (name.empty()) name = "file-" + std::to_string(i);
        const size_t declared = unshield_file_size(cab.u, i);
        if (!budget.take(declared)) break;
        const std::string target = unpacked.path + "/" + std::to_string(i) + "-" + LastPathComponent(name);
        if (!unshield_file_save(cab.u, i, target.c_str())) continue;
        MapResult mapped = MapFile(target);
        if (!mapped.buffer || mapped.buffer->size() == 0 || mapped.buffer->size() > declared) {
            unlink(target.c_str());
            continue;
        }
        std::string type = GuessExtension(mapped.buffer->view());
        if (type.empty()) type = ToLower(PathExtension(name));
        c.saveQuarne(mapped.buffer, 0, mapped.buffer->size(), type.empty() ? "other" : type, LastPathComponent(name),
                     originally, 0);
        ++saved;
    }
    c.quarneDirectoryRecursively(unpacked.path, originally, recursionLevel + 1);
    return saved;
}

}  // namespace siltra
