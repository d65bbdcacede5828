// The writer of a job's finds: the output folder, the queue of found files,
// and each record written into its type folder (or an extractor's sub-folder,
// or a mirror of the input tree) under a unique name, with its dates and
// origin attributes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/job_services.h"

namespace siltra {

class FileWriter final : public FoundFileOutput {
public:
    explicit FileWriter(const FormatTable& table = DefaultFormatTable()) : table_(table) {}

    void startJob(const WriterSettings& settings) override;
    void calculateQuarneOutputFolder(const std::vector<std::string>& inputs, const WriterSettings& settings) override;
    void setQuarneOutputDirectory(const std::string& path) override;
    std::string quarneOutputDirectory() const override;
    bool createQuarnerOutputFolder(std::string* reason) override;
    bool outputFolderCreated() const override;
    void endJob() override;

    uint64_t queueFoundItem(FoundFileRecord record) override;
    void writeFoundFiles(WrittenFileListener& listener) override;
    std::vector<std::string> writtenFiles() const override;

    void addToThumbQueue(const std::string& path) override;
    size_t thumbnailQueueLength() const override;

private:
    // Writes one record into `out`; false when it could not be written.
    bool writeOneRecord(FoundFileRecord& record, const std::string& out, WrittenFileListener& listener);

    const FormatTable& table_;
    WriterSettings settings_;

    mutable std::mutex folderMutex_;
    std::string outputDirectory_;
    bool outputDirectoryCreated_ = false;

    mutable std::mutex queueMutex_;  // held for a whole drain: one writer at a time
    std::vector<FoundFileRecord> queue_;
    uint64_t queuedBytes_ = 0;
    uint32_t exportNo_ = 0;  // names unnamed records; never reset
    bool writeFailed_ = false;
    std::vector<std::string> writtenFiles_;
    std::vector<std::string> thumbNailQueue_;
    std::vector<std::string> foundFiles_;
};

}  // namespace siltra
