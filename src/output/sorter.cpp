// Writing found files: each queued record goes into its type folder (or an
// extractor's sub-folder, or a mirror of the input tree) under a unique name,
// with its dates and origin attributes.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/diagnostics.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "engine/file_ops.h"
#include "output/naming.h"

namespace siltra {
namespace {

constexpr size_t kMaxNameBytes = 200;  // leaves room for "-NNNN" and the extension
// This is 64 MiB. The size is checked before each append, so the collected text can exceed the cap
// by one record.
constexpr size_t kMaxAllText = 64u << 20;

// A relative folder from an extractor or from data: only plain components,
// so it can never lead out of the output folder.
std::string SafeRelativeFolder(const std::string& folder) {
    // "a//./b/../c/" gives "a/b/c". Empty, "." and ".." parts are dropped rather than resolved,
    // and no leading slash survives. Empty input gives an empty result.
    std::string out;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        const std::string part = folder.substr(start, slash - start);
        if (!part.empty() && part != "." && part != "..") out += (out.empty() ? "" : "/") + part;
        start = slash + 1;
    }
    return out;
}

}  // namespace

// The suffix is set only when the store holds one, so that CalculateQuarneOutputFolder applies "
// Quarne" otherwise.
void QuarneController::calculateQuarneOutputFolder(const std::vector<std::string>& inputs) {
    OutputFolderRequest r;
    r.inputs = inputs;
    r.scriptedResultsFolder = scriptedResultsFolder_;
    r.saveRadioChosen = settings.saveRadioChosen;
    r.saveFolder = settings.saveFolder;
    if (store_.hasValue("extractedFolderSuffix")) r.extractedFolderSuffix = store_.stringForKey("extractedFolderSuffix");
    r.organizeOutput = settings.organizeOutput != 0;
    r.cloneFolderStructure = settings.cloneFolderStructure;
    const OutputFolderChoice choice = CalculateQuarneOutputFolder(r);
    setQuarneOutputDirectory(choice.path);
    // This is set after the setter, which recomputes the flag from IsDirectory; a true flag makes
    // createQuarnerOutputFolder skip mkdir.
    if (choice.existsAlready) quarneOutputDirectoryCreated_ = true;
}

void QuarneController::setQuarneOutputDirectory(const std::string& path) {
    std::lock_guard lock(stateMutex_);
    // If the path is unchanged, the existing created flag is kept.
    if (path == quarneOutputDirectory_) return;
    quarneOutputDirectory_ = path;
    quarneOutputDirectoryCreated_ = !path.empty() && IsDirectory(path);
}

bool QuarneController::createQuarnerOutputFolder() {
    if (quarneOutputDirectoryCreated_) return true;
    const std::string out = quarneOutputDirectory();
    if (out.empty()) return false;
    // mkdir makes one level, so the parent must already exist. A folder that is already there
    // counts as success.
    if (mkdir(out.c_str(), 0755) == 0 || IsDirectory(out)) {
        quarneOutputDirectoryCreated_ = true;
        return true;
    }
    const std::string reason = std::strerror(errno);
    DebugLog("Create folder error:" + reason);
    setJobError("Could not make a new folder for the quarned files. Check the preferences (" + out + ": " + reason + ")");
    // Setting stop_ ends the job after a folder failure, in addition to recording the error.
    stop_.store(true);
    return false;
}

void QuarneController::addToThumbQueue(const std::string& path) {
    const std::string ext = LowerExtension(path);
    std::lock_guard lock(imagesMutex_);
    // Every path is recorded as found; only thumbnailed types are also queued.
    if (IsThumbnailedType(ext, table_)) thumbNailQueue_.push_back(path);
    foundFiles_.push_back(path);
}

size_t QuarneController::thumbnailQueueLength() const {
    std::lock_guard lock(imagesMutex_);
    return thumbNailQueue_.size();
}

// The folder is created as a side effect, and the path is returned even when creation failed.
std::string QuarneController::resultDirectory() {
    createQuarnerOutputFolder();
    return quarneOutputDirectory();
}

void QuarneController::writeFoundFiles() {
    {
        std::lock_guard lock(imagesMutex_);
        if (images_.empty()) return;
    }
    // Because a folder failure sets writeError_, the loop below ends before the first record.
    if (!createQuarnerOutputFolder()) writeError_.store(true);
    const std::string out = quarneOutputDirectory();

    // imagesMutex_ is held for the whole drain, which also covers thumbNailQueue_ in
    // writeOneRecord.
    std::lock_guard lock(imagesMutex_);
    for (FoundFileRecord& record : images_) {
        // A failed write ends the drain; a stop request does not, since every
        // queued record is a find the results log already lists.
        if (writeError_.load()) break;
        writeOneRecord(record, out);
        // Each record's bytes are freed as soon as it is written.
        record.data.reset();
        ++exportNo_;
    }
    // The queue is emptied and the byte count zeroed whether or not every record was written.
    images_.clear();
    foundBytesToWrite_.store(0);
}

void QuarneController::writeOneRecord(FoundFileRecord& record, const std::string& out) {
    // An unnamed record is named "Quarne-" followed by the running count of records written.
    std::string name = record.name.empty() ? "Quarne-" + std::to_string(exportNo_) : record.name;
    std::string type = record.type;
    // A "filepath" record refers to a file already on disk; its type comes from that file's
    // extension, and the file is moved rather than written.
    const bool isFilePath = type == "filepath";
    if (isFilePath) type = PathExtension(record.sourcePath);

    // Target folder.
    std::string folder = out;
    if (settings.cloneFolderStructure && !folderStructureRoot_.empty()) {
        const std::string parent = DeletingLastPathComponent(record.originalName);
        // Only originals under the root keep their relative folder; any others land in out.
        if (StartsWith(parent, folderStructureRoot_)) {
            const std::string rel = SafeRelativeFolder(parent.substr(folderStructureRoot_.size()));
            folder = rel.empty() ? out : out + "/" + rel;
        }
        if (!MakeFolderWithParents(folder)) folder = out;
    } else if (record.subFolder) {
        const std::string rel = SafeRelativeFolder(*record.subFolder);
        // A sub-folder that sanitizes to nothing means out itself.
        if (!rel.empty()) {
            folder = out + "/" + rel;
            if (!IsDirectory(folder) && !MakeFolderWithParents(folder)) {
                DebugLog("Could not create folder to save files:" + folder);
                folder = out;
            }
        }
    } else if (settings.organizeOutput) {
        // Because out already exists, a single-level MakeFolder is enough here.
        folder = out + "/" + TypeFolderFor(type).folder;
        if (!IsDirectory(folder) && !MakeFolder(folder)) folder = out;
    }

    // The leading dot is removed so that the file is not hidden; a lone "." is left to the check
    // below.
    if (name.size() > 1 && name[0] == '.') name.erase(0, 1);
    name.resize(TruncateUTF8(name, kMaxNameBytes).size());
    // When this holds, the result is written beside its original: "/p/IMG.CR2" with type "jpg"
    // becomes "/p/<name>.jpg".
    std::string path = (settings.saveRadioChosen == 0 && settings.rawToJPEG && !settings.organizeOutput &&
                        LowerExtension(record.originalName) != ToLower(type))
                           ? DeletingLastPathComponent(record.originalName) + "/" + name
                           : folder + "/" + name;
    const std::string ext = TypeFolderFor(type).extension;
    if (!ext.empty()) path += "." + ext;
    // For example, the name ".." becomes "." above and, with no extension, ends up here as "._".
    if (const std::string file = LastPathComponent(path); file == "." || file == "..") path += "_";
    path = UniquePathName(path);

    bool ok = false;
    std::string error;
    if (isFilePath) {
        // The error text is filled only by the copy, if the move fails.
        ok = MoveFile(record.sourcePath, path) || LazyCopyFile(record.sourcePath, path, &error);
    } else {
        // Copying the original is tried first; the record's bytes are written only if that copy
        // fails or is not asked for.
        if (!record.originalName.empty() && record.lazyCopy) ok = LazyCopyFile(record.originalName, path, &error);
        if (!ok && record.data) {
            ok = WriteFileAtomically(path, record.data->view(), &error);
            if (!ok) DebugLog("Write Error: " + error);
            DebugLog("Tried to write " + std::to_string(record.data->size()) + " bytes to " + path);
        }
        if (ok) {
            std::lock_guard lock(stateMutex_);
            // Only records that are not file paths are added to writtenFiles_.
            writtenFiles_.push_back(path);
        }
        if (ok && record.data && IsTextExtension(type)) {
            std::lock_guard lock(allTextMutex_);
            if (allText_ && allText_->size() < kMaxAllText) {
                const std::string_view bytes = record.data->view().asString();
                allText_->append("\n");
                // Bytes that are not valid UTF-8 are read as Latin-1.
                allText_->append(IsValidUTF8(bytes) ? std::string(bytes) : UTF8FromLatin1(bytes));
            }
        }
    }
    if (!ok) {
        stop_.store(true);
        // writeError_ also ends the drain in writeFoundFiles.
        writeError_.store(true);
        setJobError("Could not save a found file. Check for disk space, and where the file is set to be saved in "
                    "the preferences (" + error + ")");
        return;
    }

    if (settings.preserveDates && !record.originalName.empty()) {
        std::optional<std::time_t> date;
        // For JPEG and PNG, the digitized time read from the written file is preferred; any other
        // case falls back to the original's modification time.
        if (type == "jpg" || type == "png") date = TimeDigitized(path);
        // Linux cannot set a creation date: the date a photo was taken goes
        // into the modification date, which file managers show.
        if (date) SetModificationTime(path, *date);
        else if (auto m = ModificationTime(record.originalName)) SetModificationTime(path, *m);
    }
    if (type == "txt")
        if (auto it = record.extra.find("com.apple.TextEncoding"); it != record.extra.end()) {
            // The charset is the text before the first ';', so "utf-8;134217984" gives "utf-8".
            const std::string charset = it->second.substr(0, it->second.find(';'));
            if (!SetExtendedAttribute(path, "user.charset", charset))
                DebugLog("Could not set extended attribute for:" + path);
        }
    // The caller holds imagesMutex_, which guards this queue.
    if (IsThumbnailedType(type, table_)) thumbNailQueue_.push_back(path);
    // When the index is built from the originals, the written copies are left off this list.
    if (settings.makeIndexFile && !settings.indexToOriginals && IsImageType(type, table_)) {
        std::lock_guard lock(imageFilesMutex_);
        imageFiles_.push_back(path);
    }
    if (settings.spotlightComments) {
        // A download URL takes precedence; otherwise the original's path, abbreviated with a
        // tilde, is used.
        if (record.downloadURL) SetFinderComment(path, *record.downloadURL);
        else if (!record.originalName.empty()) SetFinderComment(path, AbbreviateWithTilde(record.originalName));
    }
}

}  // namespace siltra
