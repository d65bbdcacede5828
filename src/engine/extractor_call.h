// The one object an extractor gets: the bytes it searches and their names,
// where its candidates lie, the settings it may read, and the calls that
// report what it finds. Extractors are plain functions over it.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffer.h"
#include "engine/provenance.h"
#include "engine/quarner_progress.h"
#include "engine/signatures.h"

namespace siltra {

class Quarner;

// The job's settings that extractors read, taken once per scanner call.
struct ExtractorSettings {
    std::vector<std::string> types;  // the searched types, in scan order
    bool transferEXIF = false;
    bool rawToJPEG = false;
    bool rawToTIFF = false;
    bool saveRadioChosen = true;
    bool skipRawConversion = false;
    bool returnOnlyLargestFile = false;
    bool runningFromCommandLine = true;
    std::string preferredTextEncoding = "NSUTF8StringEncoding";

    bool searches(std::string_view type) const {
        return std::find(types.begin(), types.end(), type) != types.end();
    }
};

// What one extractor keeps between the windows of a large buffer: where its
// search goes on, how many finds it numbered, and any state of its own.
struct PassState {
    uint64_t resumeAt = 0;
    bool finished = false;   // the extractor ended its search
    int numbered = 0;        // finds reported so far, for their numbers
    int errorLines = 0;      // error-log lines written so far
    std::any own;
};

// A found range, as an extractor reports it.
struct Find {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string_view type;
    // The name the saved file is named after (its extension is replaced by
    // the type's); empty: the from-name.
    std::string_view name = {};
    // The bytes the range lies in; null: the buffer being searched.
    BufferPtr bytes = nullptr;
    // Its number in the results log and in its file name; -1: the number of
    // finds this extractor reported before it.
    int number = -1;
};

// What every extractor call on one buffer shares.
struct CallSetup {
    BufferPtr data = nullptr;
    std::string from = {};        // the name the buffer is searched under
    std::string originally = {};  // the input file it comes from
    int recursionLevel = 0;
    bool topLevel = true;
    std::string sniffed = {};     // the buffer's sniffed type
    Provenance provenance = {};
    const ExtractorSettings* settings = nullptr;  // null: defaults
    BufferPtr resourceFork = nullptr;
    bool textHandled = false;  // a whole-input reader took the input's text out
};
// What differs between the calls on one buffer.
struct CallRange {
    bool explicitRun = true;  // run for its own type (not as the silent pass)
    // Candidates to look at: starts in [begin, end); end 0 means the whole buffer.
    uint64_t begin = 0, end = 0;
    const SignatureIndex* index = nullptr;
};

class ExtractorCall {
public:
    using Setup = CallSetup;
    using Range = CallRange;

    ExtractorCall(QuarnerProgress& progress, Quarner* quarner, std::shared_ptr<const Setup> setup, Range range = {},
                  PassState* state = nullptr);
    // A call over a whole buffer of its own (tests, tools).
    ExtractorCall(QuarnerProgress& progress, Setup setup)
        : ExtractorCall(progress, nullptr, std::make_shared<const Setup>(std::move(setup))) {}
    ExtractorCall(const ExtractorCall&) = delete;
    ExtractorCall& operator=(const ExtractorCall&) = delete;

    // A call of another extractor on other bytes (a stream taken out of
    // this buffer, a file read from disk): same job, settings and names
    // unless given, its own count, searched directly.
    ExtractorCall nested(BufferPtr data, std::string from = {}) const;

    // ---- the buffer and its names ----
    const BufferPtr& data() const { return setup_->data; }
    ByteView view() const { return view_; }
    uint64_t size() const { return view_.size(); }
    const std::string& from() const { return setup_->from; }
    const std::string& originally() const { return setup_->originally; }
    // The input file's lower-case extension.
    const std::string& inputExtension() const { return inputExtension_; }
    int recursionLevel() const { return setup_->recursionLevel; }
    bool topLevel() const { return setup_->topLevel; }
    const std::string& sniffed() const { return setup_->sniffed; }
    const Provenance& provenance() const { return setup_->provenance; }
    const ExtractorSettings& settings() const;
    const BufferPtr& resourceFork() const { return setup_->resourceFork; }
    bool textHandled() const { return setup_->textHandled; }
    bool explicitRun() const { return range_.explicitRun; }

    // ---- candidates ----
    // The candidate starts this call looks at: [begin, end). A large buffer
    // is searched in windows; finds may run on past the window's end.
    uint64_t begin() const;
    uint64_t end() const { return end_; }
    // Whether this call's window is the buffer's last (or the buffer is
    // searched whole): work that closes a search over the whole buffer
    // (largest-only picks, summaries) is done then.
    bool atLastWindow() const { return end_ == view_.size(); }
    // The first candidate of `sig` at or after `from` and below min(bound,
    // end()), or nothing (also once a stop is requested).
    std::optional<uint64_t> next(const Signature& sig, uint64_t from, uint64_t bound = UINT64_MAX) const;
    // The loop most extractors share: for each candidate of `sig` below
    // `bound`, `candidate` gets its start and returns where the search goes
    // on (at least one byte further), or nothing to end the search.
    template <typename Candidate>
    void scan(const Signature& sig, uint64_t bound, Candidate&& candidate);
    // The last candidate handed out, or where the search began: where a
    // failing extractor was.
    uint64_t position() const { return position_ ? *position_ : begin(); }
    // Where the next window's search starts (for extractors with loops of
    // their own); finish() ends the search for good.
    void resumeAt(uint64_t offset) { state_->resumeAt = offset; }
    void finish() { state_->finished = true; }
    bool finished() const { return state_->finished; }
    // State of the extractor's own that lasts over all windows of the buffer.
    template <typename T>
    T& state() {
        if (!state_->own.has_value()) state_->own.emplace<T>();
        return std::any_cast<T&>(state_->own);
    }

    // ---- reporting ----
    // Reports a find: logged, named, queued for writing; counted, numbered,
    // and a whole-input find flagged.
    void emit(const Find& find);
    void emit(uint64_t offset, uint64_t length, std::string_view type, std::string_view name = {}) {
        emit(Find{.offset = offset, .length = length, .type = type, .name = name});
    }
    // Reports bytes an extractor made (converted, decoded, joined) as one find.
    void emitMade(BufferPtr bytes, std::string_view type, std::string_view name = {}, int number = -1);
    // Finds reported by this call.
    int found() const { return found_; }
    // Finds numbered by this extractor so far (all windows).
    int numbered() const { return state_->numbered; }
    // Hands a stream taken out of this buffer (at `offset`) back to the
    // scanner, to be searched `levelsDown` levels deeper under `name`. An
    // `origin` (where its bytes were first known) goes with it to its finds
    // and to the streams taken out of it; none keeps this buffer's.
    void handBack(BufferPtr stream, std::string name, uint64_t offset, int levelsDown = 1, std::string tempFile = {},
                  std::string origin = {});
    // One line for the error log; after a few lines per extractor and buffer
    // they are only counted, and the last written line says so.
    void errorLog(std::string_view line);
    // Reached `offset`: lets the job write queued finds and show progress.
    void progressAt(uint64_t offset);
    bool stopRequested() const { return progress_.stopQuarner(); }

    // The rest of the callback interface (sub-folders, save properties,
    // folder scans) and the extractor object.
    QuarnerProgress& progress() const { return progress_; }
    Quarner* quarner() const { return quarner_; }

private:
    QuarnerProgress& progress_;
    Quarner* quarner_;
    std::shared_ptr<const Setup> setup_;
    Range range_;
    ByteView view_;
    uint64_t end_;
    std::string inputExtension_;
    mutable std::optional<uint64_t> position_;
    PassState ownState_;
    PassState* state_;
    int found_ = 0;
};

template <typename Candidate>
void ExtractorCall::scan(const Signature& sig, uint64_t bound, Candidate&& candidate) {
    if (finished()) return;
    const uint64_t last = std::min(bound, end_);
    uint64_t cursor = begin();
    while (cursor < last && !stopRequested()) {
        const auto start = next(sig, cursor, last);
        if (!start) {
            cursor = last;
            break;
        }
        const std::optional<uint64_t> after = candidate(*start);
        if (!after) {
            finish();
            return;
        }
        cursor = std::max<uint64_t>(*after, *start + 1);
    }
    resumeAt(cursor);
}

}  // namespace siltra
