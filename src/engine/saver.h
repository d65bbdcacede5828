// The saver: every find becomes a results-log line; unless it repeats an
// earlier one (by digest) it is named and queued for the writer, and counted
// for the statistics. It also gathers what the job saves at its end: the web
// addresses found, the text of the text files written, and the images the
// index pages show.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffer.h"
#include "engine/format_table.h"
#include "engine/job_services.h"
#include "engine/job_state.h"
#include "engine/settings.h"

namespace siltra {

class Saver final : public WrittenFileListener {
public:
    Saver(const QuarneSettings& settings, const FormatTable& table, JobLog& logs, JobStatistics& stats,
          JobState& state, FoundFileOutput& output)
        : settings_(settings), table_(table), logs_(logs), stats_(stats), state_(state), output_(output) {}

    // Forgets the digests and starts the job's collections afresh.
    void startJob();
    // The buffer of the input scanned at the top level: finds in it may be
    // copied from the input file itself.
    void setInputBuffer(const Buffer* buffer) { inputBuffer_.store(buffer); }

    // One find: `length` bytes of `data` from `start` (clipped to the buffer).
    // Its file records `origin` as where it came from, when given, else the
    // address announced for the input (a cache entry's), else the input.
    void saveQuarne(const BufferPtr& data, uint64_t start, uint64_t length, std::string_view type,
                    std::string_view original, std::string_view originally, int foundNo,
                    std::string_view origin = {});
    // Sub-folder and extra properties of the calling thread's next saves.
    static void saveQuarneInSubFolder(std::optional<std::string> name);
    static void setQuarneSaveProperties(SaveProperties properties);

    // What the job gathered, handed over once at its end.
    std::set<std::string> takeCollectedURLs();
    std::string takeAllText();
    std::vector<std::string> takeImageFiles();
    // Writes the queued records; what the writer reports comes back here.
    void writeFoundFiles() { output_.writeFoundFiles(*this); }
    // A written file: text files join the job's text, images its index pages.
    void fileWritten(const std::string& path, const std::string& type, const FoundFileRecord& record) override;
    // A failed write stops the job with its message.
    void writeFailed(const std::string& message) override;

private:
    std::string inputTypeFor(const std::string& originally);

    const QuarneSettings& settings_;
    const FormatTable& table_;
    JobLog& logs_;
    JobStatistics& stats_;
    JobState& state_;
    FoundFileOutput& output_;

    std::atomic<const Buffer*> inputBuffer_{nullptr};
    std::mutex digestsMutex_;
    std::set<uint32_t> streamDigests_;
    std::mutex collectedMutex_;
    std::optional<std::set<std::string>> collectedURLs_;
    std::mutex allTextMutex_;
    std::optional<std::string> allText_;
    std::mutex imageFilesMutex_;
    std::vector<std::string> imageFiles_;
    std::mutex inputTypeMutex_;
    std::string lastInputPath_, lastInputType_;
};

// Fills the two placeholders of a user's name format: "%@" takes the stem and
// "%i" (or %d, %u, %ld, %li, %lu) the number; "%%" is a percent sign.
std::string ApplyCustomFileNameFormat(const std::string& format, const std::string& stem, int number);

}  // namespace siltra
