// The callback interface every extractor reports through. The controller
// implements it; tests implement it in memory. All calls are safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/buffer.h"
#include "engine/provenance.h"

namespace siltra {

using SaveProperties = std::map<std::string, std::string>;

class QuarnerProgress {
public:
    virtual ~QuarnerProgress() = default;

    // Reports one found file: `length` bytes of `data` from `from`, of `type`
    // (a lower-case extension). `original` names the container the find came
    // through, `originally` the input file; `foundNo` numbers the finds of one
    // extractor run (0 = unnumbered). `origin`, when not empty, is where the
    // find's bytes were first known (Provenance::origin): its file records
    // it in place of the input's.
    virtual void saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view type,
                            std::string_view original, std::string_view originally, int foundNo,
                            std::string_view origin = {}) = 0;
    // Later saves of the calling thread go into that sub-folder of the type
    // folder; nullopt clears it.
    virtual void saveQuarneInSubFolder(std::optional<std::string> name) = 0;
    // Extra record keys for the next save of the calling thread.
    virtual void setQuarneSaveProperties(SaveProperties properties) = 0;
    // Queues a produced stream for scanning one level deeper; returns 0.
    virtual int quarneDataRecursive(BufferPtr data, std::string from, std::string originally, int recursionLevel,
                                    std::string tempFile = {}) = 0;
    // The same, with the containers the stream came out of; by default they are not kept.
    virtual int quarneDataRecursive(BufferPtr data, std::string from, std::string originally, int recursionLevel,
                                    std::string tempFile, Provenance /*provenance*/) {
        return quarneDataRecursive(std::move(data), std::move(from), std::move(originally), recursionLevel,
                                   std::move(tempFile));
    }
    // Scans every regular file below `folder` (symbolic links are not
    // followed) at `recursionLevel`; returns the sum of the scanner results.
    virtual int quarneDirectoryRecursively(const std::string& folder, const std::string& originally,
                                           int recursionLevel) = 0;
    // Whether the file with this device and inode number is read for the
    // first time in this job; the call counts as its reading. Readers that
    // follow paths named in data (a receipt's installed files) read each
    // file once per job. Without a job, every file is new.
    virtual bool firstReadInJob(uint64_t /*device*/, uint64_t /*inode*/) { return true; }
    virtual void bytesQuarnedInFile(uint64_t bytes) = 0;
    virtual void bytesQuarnedInFile(uint64_t bytes, double typeCount) = 0;
    virtual bool stopQuarner() const = 0;
    virtual void setAtomicFileFound(bool whole) = 0;
    virtual void writeToErrorLog(std::string_view text) = 0;
    // True the first time `note` is asked for in the running job: what is
    // the same for every input (a program that is not installed) is said
    // once. Without a job, always true.
    virtual bool firstInJob(std::string_view /*note*/) { return true; }
    // Writes the finds queued so far to their folders (the controller's
    // sorter); nothing where finds are not queued.
    virtual void writeFoundFiles() {}

    // Developer dumps of the bytes an extractor walked, kept under `name` in
    // the job's log folder when SILTRA_DUMP_SEGMENTS is set. Not behaviour.
    virtual bool diagnosticDumpsWanted() const { return false; }
    virtual void writeDiagnosticDump(std::string_view /*name*/, ByteView /*bytes*/) {}
};

}  // namespace siltra
