/*
 * Each ExtractorCall binds one buffer's shared setup to a window of candidate starts and to a
 * PassState. The PassState carries the resume point, the find numbering and the error-line count
 * from window to window. Candidates come from the range's signature index when it covers both the
 * signature and the asked span. Otherwise they come from a direct search in 1 MiB pieces, with a
 * stop check between pieces. Finds and streams handed back all go to QuarnerProgress.
 */
#include "engine/extractor_call.h"

#include "engine/limits.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

// A stop request is seen between pieces of this size of a direct search.
constexpr uint64_t kSearchPiece = 1 << 20;
// A find this long lets the job write what it queued and show progress.
constexpr uint64_t kProgressAbove = 1'000'000;

// Used when the setup holds no settings; being static, the returned reference outlives every call.
const ExtractorSettings& DefaultSettings() {
    static const ExtractorSettings defaults;
    return defaults;
}

}  // namespace

// The initializers rely on declaration order, because view_ reads setup_ after it was moved in. A
// range end of 0, or one past the data, becomes the view's size. Without a shared state the call
// uses its own, so it resumes at 0 and numbers from 0.
ExtractorCall::ExtractorCall(QuarnerProgress& progress, Quarner* quarner, std::shared_ptr<const Setup> setup,
                             Range range, PassState* state)
    : progress_(progress),
      quarner_(quarner),
      setup_(std::move(setup)),
      range_(range),
      view_(setup_->data ? setup_->data->view() : ByteView()),
      end_(range_.end == 0 ? view_.size() : std::min<uint64_t>(range_.end, view_.size())),
      inputExtension_(LowerExtension(setup_->originally)),
      state_(state ? state : &ownState_) {}

// The copied setup keeps recursion level, top-level flag, provenance and settings. The default
// range searches the whole new buffer without an index, and the fresh own state restarts
// numbering.
ExtractorCall ExtractorCall::nested(BufferPtr data, std::string from) const {
    auto s = std::make_shared<Setup>(*setup_);
    s->data = std::move(data);
    if (!from.empty()) s->from = std::move(from);
    return ExtractorCall(progress_, quarner_, std::move(s));
}

const ExtractorSettings& ExtractorCall::settings() const {
    return setup_->settings ? *setup_->settings : DefaultSettings();
}

// A later window never revisits searched starts: range begin 0 with resumeAt 5000 gives 5000.
uint64_t ExtractorCall::begin() const { return std::max(range_.begin, state_->resumeAt); }

std::optional<uint64_t> ExtractorCall::next(const Signature& sig, uint64_t from, uint64_t bound) const {
    bound = std::min(bound, end_);
    if (from >= bound) return std::nullopt;
    const SignatureIndex* index = range_.index;
    std::optional<uint64_t> hit;
    // The index is used only when the whole span [from, bound) lies inside its coverage; otherwise
    // the direct search runs.
    if (index && index->covers(sig) && from >= index->begin() && bound <= index->end()) {
        hit = index->next(sig, from, bound);
    } else {
        // From 0 to a bound of 2.5 MiB the pieces are [0,1M), [1M,2M) and [2M,2.5M), with a stop
        // check before each one.
        for (uint64_t p = from; p < bound && !hit; p += std::min(kSearchPiece, bound - p)) {
            if (stopRequested()) return std::nullopt;
            hit = FindSignature(view_, sig, p, std::min(bound, p + kSearchPiece));
        }
    }
    // Only hits move position_, so a miss keeps position() at the last candidate handed out.
    if (hit) position_ = hit;
    return hit;
}

void ExtractorCall::emit(const Find& f) {
    const BufferPtr& bytes = f.bytes ? f.bytes : setup_->data;
    // An explicit number is used as given, but both counters still advance, so later default
    // numbers skip past it.
    const int number = f.number >= 0 ? f.number : state_->numbered;
    ++state_->numbered;
    ++found_;
    // Flags a whole-input find when it lies in the searched buffer from offset 0 and leaves at
    // most 7 bytes uncovered; for a 100-byte buffer that is a length of 93 or more.
    if (bytes == setup_->data && f.offset == 0 && f.length + 8 > view_.size()) progress_.setAtomicFileFound(true);
    progress_.saveQuarne(bytes, f.offset, f.length, f.type, f.name.empty() ? std::string_view(setup_->from) : f.name,
                         setup_->originally, number, setup_->provenance.origin);
    // The reported offset is the find's end within its own bytes.
    if (f.length > kProgressAbove) progress_.bytesQuarnedInFile(f.offset + f.length);
}

void ExtractorCall::emitMade(BufferPtr bytes, std::string_view type, std::string_view name, int number) {
    // Null bytes give a find of length 0.
    const uint64_t n = bytes ? bytes->size() : 0;
    emit(Find{.offset = 0, .length = n, .type = type, .name = name, .bytes = std::move(bytes), .number = number});
}

void ExtractorCall::handBack(BufferPtr stream, std::string name, uint64_t offset, int levelsDown,
                             std::string tempFile, std::string origin) {
    // The stream's provenance adds this buffer's from-name and the offset to the chain; a given
    // origin replaces the inherited one.
    Provenance provenance = setup_->provenance.then(setup_->from, offset);
    if (!origin.empty()) provenance.origin = std::move(origin);
    progress_.quarneDataRecursive(std::move(stream), std::move(name), setup_->originally,
                                  setup_->recursionLevel + levelsDown, std::move(tempFile), std::move(provenance));
}

void ExtractorCall::errorLog(std::string_view line) {
    // Every line is counted, and lines up to the limit are written. The line just past the limit
    // writes the single note instead, and any later line writes nothing.
    const int n = ++state_->errorLines;
    if (n <= limits::kMaxErrorLinesPerRun) progress_.writeToErrorLog(line);
    else if (n == limits::kMaxErrorLinesPerRun + 1)
        progress_.writeToErrorLog("Further problems of this kind in " + setup_->from + " are not listed\n");
}

void ExtractorCall::progressAt(uint64_t offset) { progress_.bytesQuarnedInFile(offset); }

}  // namespace siltra
