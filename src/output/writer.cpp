/*
 * Writes a job's found files to disk. The output folder and its created flag sit behind
 * folderMutex_, and the queue of records with its byte total sits behind queueMutex_. Callers
 * choose the folder with calculateQuarneOutputFolder or setQuarneOutputDirectory, add records with
 * queueFoundItem, and drain them with writeFoundFiles, which creates the folder on first use and
 * passes each record to writeOneRecord. After one failed write, every later drain discards its
 * queue until startJob clears the failure; endJob forgets the folder but leaves the queues.
 */
#include "output/writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/diagnostics.h"
#include "engine/paths.h"
#include "engine/limits.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "engine/file_ops.h"
#include "output/naming.h"

namespace siltra {
namespace {

constexpr size_t kMaxNameBytes = 200;  // leaves room for "-NNNN" and the extension

// A relative folder from an extractor or from data: only plain components,
// so it can never lead out of the output folder.
std::string SafeRelativeFolder(const std::string& folder) {
    std::string out;
    size_t start = 0;
    // The <= lets the last part, which has no slash after it, be read: start runs one past the
    // final slash.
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

// Resets only the per-job lists and the failure flag; exportNo_ and the folder are left as they
// are.
void FileWriter::startJob(const WriterSettings& settings) {
    std::lock_guard lock(queueMutex_);
    settings_ = settings;
    writeFailed_ = false;
    writtenFiles_.clear();
    thumbNailQueue_.clear();
}

void FileWriter::calculateQuarneOutputFolder(const std::vector<std::string>& inputs, const WriterSettings& settings) {
    OutputFolderRequest r;
    r.inputs = inputs;
    r.scriptedResultsFolder = settings.scriptedResultsFolder;
    r.saveRadioChosen = settings.saveRadioChosen;
    r.saveFolder = settings.saveFolder;
    r.extractedFolderSuffix = settings.extractedFolderSuffix;
    r.organizeOutput = settings.organizeOutput;
    r.cloneFolderStructure = settings.cloneFolderStructure;
    const OutputFolderChoice choice = CalculateQuarneOutputFolder(r);
    setQuarneOutputDirectory(choice.path);
    std::lock_guard lock(folderMutex_);
    // A folder that already exists must not be made again, so the flag is set here and
    // createQuarnerOutputFolder returns true at once.
    if (choice.existsAlready) outputDirectoryCreated_ = true;
}

void FileWriter::setQuarneOutputDirectory(const std::string& path) {
    std::lock_guard lock(folderMutex_);
    // Setting the same path again keeps the current created flag instead of checking the disk
    // again.
    if (path == outputDirectory_) return;
    outputDirectory_ = path;
    outputDirectoryCreated_ = !path.empty() && IsDirectory(path);
}

std::string FileWriter::quarneOutputDirectory() const {
    std::lock_guard lock(folderMutex_);
    return outputDirectory_;
}

bool FileWriter::outputFolderCreated() const {
    std::lock_guard lock(folderMutex_);
    return outputDirectoryCreated_;
}

// Makes one level with mkdir, so the parent must already exist. It also succeeds when mkdir fails
// but the path is a directory, such as one made in the meantime. An empty path fails without
// filling reason.
bool FileWriter::createQuarnerOutputFolder(std::string* reason) {
    std::lock_guard lock(folderMutex_);
    if (outputDirectoryCreated_) return true;
    if (outputDirectory_.empty()) return false;
    if (mkdir(outputDirectory_.c_str(), 0755) == 0 || IsDirectory(outputDirectory_)) {
        outputDirectoryCreated_ = true;
        return true;
    }
    if (reason) *reason = std::strerror(errno);
    return false;
}

void FileWriter::endJob() {
    std::lock_guard lock(folderMutex_);
    outputDirectory_.clear();
    outputDirectoryCreated_ = false;
}

void FileWriter::addToThumbQueue(const std::string& path) {
    const std::string ext = LowerExtension(path);
    std::lock_guard lock(queueMutex_);
    if (IsThumbnailedType(ext, table_)) thumbNailQueue_.push_back(path);
    foundFiles_.push_back(path);
}

size_t FileWriter::thumbnailQueueLength() const {
    std::lock_guard lock(queueMutex_);
    return thumbNailQueue_.size();
}

std::vector<std::string> FileWriter::writtenFiles() const {
    std::lock_guard lock(queueMutex_);
    return writtenFiles_;
}

// Returns the running byte total of the queue so the caller can decide when to drain; a record
// without data adds 0.
uint64_t FileWriter::queueFoundItem(FoundFileRecord record) {
    std::lock_guard lock(queueMutex_);
    queuedBytes_ += record.data ? record.data->size() : 0;
    queue_.push_back(std::move(record));
    return queuedBytes_;
}

// Holds queueMutex_ for the whole drain, so only one drain runs at a time and records queued
// meanwhile wait for the next one.
void FileWriter::writeFoundFiles(WrittenFileListener& listener) {
    std::lock_guard lock(queueMutex_);
    if (queue_.empty()) return;
    std::string reason;
    if (writeFailed_) {
        // After a failed write the job is stopping: nothing more is tried.
        queue_.clear();
        queuedBytes_ = 0;
        return;
    }
    // The folder is created only once there is something to write, so a job with no finds leaves
    // no empty folder.
    if (!createQuarnerOutputFolder(&reason)) {
        writeFailed_ = true;
        const std::string out = quarneOutputDirectory();
        DebugLog("Create folder error:" + reason);
        listener.writeFailed("Could not make a new folder for the quarned files. Check the preferences (" + out +
                             ": " + reason + ")");
        queue_.clear();
        queuedBytes_ = 0;
        return;
    }
    const std::string out = quarneOutputDirectory();
    for (FoundFileRecord& record : queue_) {
        // A failed write ends the drain; a stop request does not, since every
        // queued record is a find the results log already lists.
        if (!writeOneRecord(record, out, listener)) {
            writeFailed_ = true;
            break;
        }
        // Frees each record's bytes as soon as they are on disk; exportNo_ counts only records
        // that were written.
        record.data.reset();
        ++exportNo_;
    }
    queue_.clear();
    queuedBytes_ = 0;
}

bool FileWriter::writeOneRecord(FoundFileRecord& record, const std::string& out, WrittenFileListener& listener) {
    // An unnamed record gets "Quarne-" plus the count of records written so far, such as
    // "Quarne-7".
    std::string name = record.name.empty() ? "Quarne-" + std::to_string(exportNo_) : record.name;
    std::string type = record.type;
    const bool isFilePath = type == "filepath";
    // A "filepath" record names a file already on disk, so its type comes from that file's
    // extension.
    if (isFilePath) type = PathExtension(record.sourcePath);

    // Target folder.
    std::string folder = out;
    // Mirroring the input tree comes first, then the record's own sub-folder, then a folder per
    // type. If the mirrored folder cannot be made, the file goes into out.
    if (settings_.cloneFolderStructure && !settings_.folderStructureRoot.empty()) {
        const std::string parent = DeletingLastPathComponent(record.originalName);
        if (StartsWith(parent, settings_.folderStructureRoot)) {
            const std::string rel = SafeRelativeFolder(parent.substr(settings_.folderStructureRoot.size()));
            folder = rel.empty() ? out : out + "/" + rel;
        }
        if (!MakeFolderWithParents(folder)) folder = out;
    } else if (record.subFolder) {
        const std::string rel = SafeRelativeFolder(*record.subFolder);
        if (!rel.empty()) {
            folder = out + "/" + rel;
            if (!IsDirectory(folder) && !MakeFolderWithParents(folder)) {
                DebugLog("Could not create folder to save files:" + folder);
                folder = out;
            }
        }
    } else if (settings_.organizeOutput) {
        folder = out + "/" + TypeFolderFor(type).folder;
        if (!IsDirectory(folder) && !MakeFolder(folder)) folder = out;
    }

    if (name.size() > 1 && name[0] == '.') name.erase(0, 1);
    name.resize(TruncateUTF8(name, kMaxNameBytes).size());
    // A converted file whose type differs from its source's extension is saved beside the source.
    // For example, source "/p/a.cr2" with type "jpg" gives "/p/<name>.jpg".
    std::string path = (settings_.saveRadioChosen == 0 && settings_.rawToJPEG && !settings_.organizeOutput &&
                        LowerExtension(record.originalName) != ToLower(type))
                           ? DeletingLastPathComponent(record.originalName) + "/" + name
                           : folder + "/" + name;
    const std::string ext = TypeFolderFor(type).extension;
    if (!ext.empty()) path += "." + ext;
    if (const std::string file = LastPathComponent(path); file == "." || file == "..") path += "_";
    path = UniquePathName(path);

    bool ok = false;
    std::string error;
    if (isFilePath) {
        // A move is tried first and a copy only when the move fails; writtenFiles_ does not list
        // these files.
        ok = MoveFile(record.sourcePath, path) || LazyCopyFile(record.sourcePath, path, &error);
    } else {
        // A lazy copy of the original is tried first; the record's bytes are written only when
        // that fails or was not asked for.
        if (!record.originalName.empty() && record.lazyCopy) ok = LazyCopyFile(record.originalName, path, &error);
        if (!ok && record.data) {
            ok = WriteFileAtomically(path, record.data->view(), &error);
            if (!ok) DebugLog("Write Error: " + error);
            DebugLog("Tried to write " + std::to_string(record.data->size()) + " bytes to " + path);
        }
        if (ok) writtenFiles_.push_back(path);
    }
    if (!ok) {
        listener.writeFailed("Could not save a found file. Check for disk space, and where the file is set to be saved "
                             "in the preferences (" + error + ")");
        return false;
    }

    if (settings_.preserveDates && !record.originalName.empty()) {
        std::optional<std::time_t> date;
        // Only jpg and png are read for a digitized time; any other type, or a photo without one,
        // takes the original's modification time.
        if (type == "jpg" || type == "png") date = TimeDigitized(path);
        // Linux cannot set a creation date: the date a photo was taken goes
        // into the modification date, which file managers show.
        if (date) SetModificationTime(path, *date);
        else if (auto m = ModificationTime(record.originalName)) SetModificationTime(path, *m);
    }
    if (type == "txt")
        if (auto it = record.extra.find("com.apple.TextEncoding"); it != record.extra.end()) {
            // Keeps the text before the first ';', so "x;y" becomes "x".
            const std::string charset = it->second.substr(0, it->second.find(';'));
            if (!SetExtendedAttribute(path, "user.charset", charset))
                DebugLog("Could not set extended attribute for:" + path);
        }
    if (IsThumbnailedType(type, table_)) thumbNailQueue_.push_back(path);
    if (settings_.spotlightComments) {
        // A download URL takes precedence over the original path as the comment.
        if (record.downloadURL) SetFinderComment(path, *record.downloadURL);
        else if (!record.originalName.empty()) SetFinderComment(path, AbbreviateWithTilde(record.originalName));
    }
    listener.fileWritten(path, type, record);
    return true;
}

}  // namespace siltra
