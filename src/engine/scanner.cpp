// The signature scanner: names a buffer, runs the whole-input readers that
// fit it, then each searched type's extractors, and finally scans the streams
// the extractors produced, one level deeper. What runs for which type comes
// from the format rows; this file names no format. A large buffer is searched
// in windows: one pass over each window finds every searched signature, the
// extractors of the window run, and its pages are given back.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/apple_double.h"
#include "engine/diagnostics.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

bool AllZero(ByteView v) {
    const uint8_t* p = v.data();
    size_t n = v.size();
    // Word-wise: the check runs over up to 20 MB of every small input.
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (w) return false;
        p += 8;
        n -= 8;
    }
    while (n--)
        if (*p++) return false;
    return true;
}

bool Names(const std::vector<std::string_view>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Decrements the active-call count however the call ends.
struct DepthGuard {
    std::atomic<int>& depth;
    ~DepthGuard() { depth.fetch_sub(1); }
};

// Whether a reader's trigger matches the input.
bool ReaderApplies(const InputReader& r, const std::string& inputExt, const std::string& sniffed,
                   const ExtractorSettings& s) {
    const bool named = (r.inputExtensions.empty() && r.sniffedAs.empty()) || Names(r.inputExtensions, inputExt) ||
                       (!sniffed.empty() && Names(r.sniffedAs, sniffed));
    if (!named) return false;
    if (r.whenSearching.empty()) return true;
    return std::any_of(r.whenSearching.begin(), r.whenSearching.end(), [&](std::string_view t) { return s.searches(t); });
}

// One extractor of the type loop, planned once per scanner call.
struct PlannedPass {
    const FormatRow* row;
    const Pass* pass;
    bool explicitRun;      // for its own type, not as the silent pass
    bool lastOfRow;        // the row's share of the buffer is credited after it
    size_t firstState;     // its extractors' states in the call's state list
};

struct PlannedType {
    const std::string* type;
    std::vector<PlannedPass> passes;
    std::vector<const FormatRow*> ownRows;  // the rows of this type
};

}  // namespace

std::string QuarneController::readerFailureLine(std::string_view type, const ExtractorCall& call,
                                                const std::string& what) const {
    std::string line = "The " + std::string(type) + " search of " + call.from() + " failed at offset " +
                       std::to_string(call.position());
    const std::string where = call.provenance().describe();
    if (!where.empty()) line += " (" + where + ")";
    if (call.from() != call.originally()) line += ", input " + call.originally();
    return line + ": " + what + "; the other searches went on\n";
}

int QuarneController::runGuarded(std::string_view type, Extractor extractor, ExtractorCall& call) {
    try {
        return extractor(call);
    } catch (const std::exception& e) {
        // One failing reader must not end the job: the user learns of it in
        // the error log, the other readers go on.
        const std::string line = readerFailureLine(type, call, e.what());
        DebugLog(line);
        writeToErrorLog(line);
        return 0;
    }
}

ExtractorSettings QuarneController::extractorSettings(std::vector<std::string> types) const {
    ExtractorSettings s;
    s.types = std::move(types);
    s.transferEXIF = settings.transferEXIF != 0;
    s.rawToJPEG = settings.rawToJPEG;
    s.rawToTIFF = settings.rawToTIFF;
    s.saveRadioChosen = settings.saveRadioChosen != 0;
    s.skipRawConversion = store_.boolForKey("skipRawConversion");
    s.returnOnlyLargestFile = store_.boolForKey("returnOnlyLargestFile");
    s.runningFromCommandLine = runningFromCommandLine_;
    s.preferredTextEncoding = settings.preferredTextEncoding;
    return s;
}

void QuarneController::runWholeInputReaders(const std::shared_ptr<const ExtractorCall::Setup>& shared,
                                            WholeInputState& state, tbb::task_group& queued) {
    const ExtractorCall::Setup& setup = *shared;
    const ExtractorSettings& s = *setup.settings;
    const std::string inputExt = LowerExtension(setup.originally);
    const ByteView v = setup.data ? setup.data->view() : ByteView();
    // Readers in the order of their steps; the whole-file saves of the rows
    // take the place of step 8.
    struct Step {
        int step;
        const FormatRow* row;
        const InputReader* reader;  // null: the whole-file saves
    };
    std::vector<Step> steps;
    if (setup.topLevel) steps.push_back({8, nullptr, nullptr});
    for (const FormatRow& row : table_)
        for (const InputReader& r : row.inputReaders)
            if (setup.topLevel || r.anyLevel) steps.push_back({r.step, &row, &r});
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.step < b.step; });

    for (const Step& step : steps) {
        if (!step.reader) {
            // A row's whole-file saves apply when its type is searched; a row
            // that is no switch applies them always.
            for (const FormatRow& row : table_) {
                if (!row.preferenceKey.empty() && !s.searches(row.type)) continue;
                for (const WholeFileSave& save : row.wholeFileSaves) {
                    if (save.sniffed != setup.sniffed || v.size() > save.maxLength) continue;
                    saveQuarne(setup.data, 0, v.size(), save.savedAs, setup.from, setup.originally, 0,
                               setup.provenance.origin);
                    ++state.count;
                    if (save.marksHandled) state.handled = true;
                }
            }
            continue;
        }
        const InputReader& r = *step.reader;
        if (!ReaderApplies(r, inputExt, setup.sniffed, s)) continue;
        if (r.mode == RunMode::Sync) {
            ExtractorCall call(*this, &quarner_, shared);
            try {
                r.read(call, state);
            } catch (const std::exception& e) {
                const std::string line = readerFailureLine(step.row->type, call, e.what());
                DebugLog(line);
                writeToErrorLog(line);
            }
        } else {
            if (r.marksTextHandled) state.textHandled = true;
            arena_->execute([&] {
                queued.run([this, shared, &r, row = step.row] {
                    ExtractorCall call(*this, &quarner_, shared);
                    WholeInputState ignored;
                    try {
                        r.read(call, ignored);
                    } catch (const std::exception& e) {
                        writeToErrorLog(readerFailureLine(row->type, call, e.what()));
                    }
                });
            });
        }
    }
    if (state.handled) {
        state_.quarnedBytes.fetch_add(static_cast<double>(v.size()));
        if (state_.dataProcessedSinceLastProgress.fetch_add(v.size()) + v.size() > limits::kForcedProgressBytes) {
            reportProgress(true);
            state_.dataProcessedSinceLastProgress.store(0);
        }
    }
}

int QuarneController::quarneData(const BufferPtr& data, const std::string& from, const std::string& originally,
                                 int recursionLevel) {
    return quarneData(data, from, originally, recursionLevel, Provenance{});
}

int QuarneController::quarneData(const BufferPtr& data, const std::string& from, const std::string& originally,
                                 int recursionLevel, const Provenance& provenance) {
    const bool atDepthZero = state_.quarneRecursionLevel.load() == 0;
    // The resource fork belongs to the input file itself (the from-name may be a
    // name recovered from a cache entry).
    BufferPtr resourceFork = atDepthZero ? ReadResourceFork(originally) : nullptr;
    const ByteView v = data ? data->view() : ByteView();
    if (v.empty() && !resourceFork) return 0;
    if (atDepthZero && v.size() <= limits::kEmptyCheckMax && AllZero(v) && !resourceFork) {
        state_.noteEmptyFile(originally);
    }
    const bool tiny = v.size() < limits::kTinyBuffer;
    if (tiny && !resourceFork) return 0;

    const int depth = state_.quarneRecursionLevel.fetch_add(1) + 1;
    DepthGuard guard{state_.quarneRecursionLevel};
    const bool topLevel = depth == 1;
    if (topLevel) {
        saver_.setInputBuffer(data.get());
        unpackedThisInput_.store(0);
        unpackBudgetLogged_.store(false);
    }
    const std::string sniffed = GuessExtension(v);

    if (settings.fixExtensions) {
        fixExtensionsStep(sniffed, originally);
        return 0;
    }

    const std::vector<std::string> searched = settings.fileTypeList();
    const int typeCount = std::max(1, QuarneSettings::FileTypeCountOf(searched));
    std::vector<std::string> types = settings.singleRunTypeList ? *settings.singleRunTypeList : searched;
    if (auto it = std::find(types.begin(), types.end(), sniffed); it != types.end()) std::rotate(types.begin(), it, it + 1);
    const ExtractorSettings callSettings = extractorSettings(types);

    auto setup = std::make_shared<ExtractorCall::Setup>();
    setup->data = data;
    setup->from = from;
    setup->originally = originally;
    setup->recursionLevel = recursionLevel;
    setup->topLevel = topLevel;
    setup->sniffed = sniffed;
    setup->provenance = provenance;
    setup->settings = &callSettings;

    WholeInputState whole;
    // Whole-buffer work of this call (queued readers and passes that are not
    // windowed); the call waits for it before it returns, so the references
    // the tasks hold stay valid.
    tbb::task_group wholeTasks;
    runWholeInputReaders(setup, whole, wholeTasks);
    int count = whole.count;
    if (!whole.handled) {
        auto loop = std::make_shared<ExtractorCall::Setup>(*setup);
        loop->resourceFork = resourceFork;
        loop->textHandled = whole.textHandled;
        count += runTypeLoop(loop, tiny, typeCount, wholeTasks);
    }
    arena_->execute([&] { wholeTasks.wait(); });

    // Scan what the extractors produced: last in, first out, depth first.
    std::vector<RecursiveEntry> pending;
    {
        std::lock_guard lock(recursiveMutex_);
        pending.swap(recursiveQuarneData_);
    }
    while (!pending.empty()) {
        RecursiveEntry entry = std::move(pending.back());
        pending.pop_back();
        heapBytesQueued_.fetch_sub(entry.heapBytes);
        count += quarneData(entry.data, entry.from, entry.originally, entry.recursionLevel, entry.provenance);
        if (!entry.tempFile.empty()) unlink(entry.tempFile.c_str());
        std::lock_guard lock(recursiveMutex_);
        for (auto& e : recursiveQuarneData_) pending.push_back(std::move(e));
        recursiveQuarneData_.clear();
    }
    return count;
}

int QuarneController::runTypeLoop(const std::shared_ptr<const ExtractorCall::Setup>& shared, bool tiny, int typeCount,
                                  tbb::task_group& wholeTasks) {
    const ExtractorCall::Setup& base = *shared;
    const ExtractorSettings& s = *base.settings;
    const std::vector<std::string>& types = s.types;
    const ByteView v = base.data ? base.data->view() : ByteView();
    const uint64_t D = v.size();
    const double share = static_cast<double>(D) / typeCount;
    const bool textHandled = base.textHandled;
    const BufferPtr& resourceFork = base.resourceFork;

    // The plan: which passes run for which type, and as what. A row brought
    // to the first type, and the silent pass, run once per call.
    const bool silentWanted = base.topLevel;
    bool silentDone = false;
    std::vector<PlannedType> plan;
    size_t stateCount = 0;
    std::vector<const Signature*> windowSignatures;
    // What each row brings to every type is the same for all of them: found
    // once, not once per type (a folder of small files pays this per file).
    std::unordered_map<std::string_view, size_t> typeIndex;
    for (size_t t = 0; t < types.size(); ++t) typeIndex.try_emplace(types[t], t);
    struct RowFacts {
        const FormatRow* row;
        size_t explicitFor;  // the type it runs for as its own: its type, or the first
    };
    constexpr size_t kNoType = SIZE_MAX;
    std::vector<RowFacts> rows;
    if (!tiny) {
        for (const FormatRow& row : table_) {
            if (row.passes.empty()) continue;
            if (textHandled && row.skippedWhenTextHandled) continue;
            const bool broughtFirst = !row.firstWhenSearching.empty() && typeIndex.contains(row.firstWhenSearching);
            const auto own = typeIndex.find(row.type);
            rows.push_back({&row, broughtFirst ? 0 : own != typeIndex.end() ? own->second : kNoType});
        }
    }
    std::vector<std::vector<const FormatRow*>> ownRows(types.size());
    for (const FormatRow& row : table_)
        if (const auto own = typeIndex.find(row.type); own != typeIndex.end()) ownRows[own->second].push_back(&row);
    for (size_t t = 0; t < types.size(); ++t) {
        PlannedType planned{&types[t], {}, std::move(ownRows[t])};
        for (const auto& [rowPtr, explicitFor] : rows) {
            const FormatRow& row = *rowPtr;
            const bool explicitRun = explicitFor == t;
            bool silentRun = false;
            if (!explicitRun && row.silently && silentWanted && !silentDone) {
                const SilentRun& when = *row.silently;
                silentRun = typeCount > when.aboveTypeCount ||
                            (Names(when.alsoWhenSniffed, base.sniffed) && !settings.singleRunTypeList.has_value());
            }
            if (!explicitRun && !silentRun) continue;
            // An explicit run of the row counts as its silent one.
            if (row.silently && silentWanted) silentDone = true;
            for (size_t i = 0; i < row.passes.size(); ++i) {
                const Pass& pass = row.passes[i];
                planned.passes.push_back({&row, &pass, explicitRun, i + 1 == row.passes.size(), stateCount});
                stateCount += pass.run.size();
                if (pass.windowed)
                    windowSignatures.insert(windowSignatures.end(), row.signatures.begin(), row.signatures.end());
            }
        }
        plan.push_back(std::move(planned));
    }
    std::vector<PassState> states(stateCount);

    // Windows: one for a buffer of ordinary size.
    const uint64_t window = std::max<uint64_t>(1, D > scanTuning_.window ? scanTuning_.window : D);
    const bool windowed = D > window;
    // Without a signature database (a processor the matcher cannot run on)
    // every search reads the bytes itself: slower, the same finds.
    std::shared_ptr<const SignatureSet> signatureSet;
    if (D >= scanTuning_.indexedFrom && !windowSignatures.empty()) {
        try {
            signatureSet = SignatureSet::Of(windowSignatures);
        } catch (const std::exception& e) {
            DebugLog(std::string("signatures searched without an index: ") + e.what());
        }
    }
    bool indexed = signatureSet != nullptr;
    SignatureIndex index;

    int count = 0;
    for (uint64_t windowBegin = 0; windowBegin < std::max<uint64_t>(D, 1) && !state_.stop.load(); windowBegin += window) {
        const uint64_t windowEnd = std::min(D, windowBegin + window);
        const bool first = windowBegin == 0;
        const double fraction = D ? static_cast<double>(windowEnd - windowBegin) / static_cast<double>(D) : 1.0;
        if (windowed) base.data->prefetch(windowBegin, windowEnd - windowBegin);
        if (indexed) {
            try {
                arena_->execute([&] { index.build(signatureSet, v, windowBegin, windowEnd, true); });
            } catch (const std::exception& e) {
                DebugLog(std::string("signatures searched without an index: ") + e.what());
                indexed = false;
            }
        }
        tbb::task_group windowTasks;

        for (const PlannedType& planned : plan) {
            if (state_.stop.load()) break;
            const std::string& type = *planned.type;
            state_.setCurrentlyQuarningFormat(type);
            if (state_.dataProcessedSinceLastProgress.load() >= limits::kForcedProgressBytes + 1) {
                reportProgress(true);
                state_.dataProcessedSinceLastProgress.store(0);
            }
            if (first && resourceFork) {
                // Rows that also read the resource fork run on it, even for a tiny buffer.
                auto onFork = std::make_shared<ExtractorCall::Setup>(base);
                onFork->data = resourceFork;
                for (const FormatRow* own : planned.ownRows) {
                    const FormatRow& row = *own;
                    if (!row.onResourceFork) continue;
                    if (textHandled && row.skippedWhenTextHandled) continue;
                    for (const Pass& pass : row.passes)
                        for (Extractor extractor : pass.run) {
                            ExtractorCall call(*this, &quarner_, onFork);
                            count += runGuarded(row.type, extractor, call);
                        }
                }
            }
            if (first) {
                for (const FormatRow* row : planned.ownRows)
                    for (Extractor extractor : row->forkOnly) {
                        ExtractorCall call(*this, &quarner_, shared);
                        count += runGuarded(row->type, extractor, call);
                    }
            }
            for (const PlannedPass& p : planned.passes) {
                const Pass& pass = *p.pass;
                if (!pass.windowed && !first) continue;
                ExtractorCall::Range range;
                range.explicitRun = p.explicitRun;
                if (pass.windowed) {
                    range.begin = windowBegin;
                    range.end = windowEnd;
                }
                // Whole-buffer passes see the index only while it cannot change under them.
                if (indexed && (pass.windowed || !windowed)) range.index = &index;
                const double passShare = p.lastOfRow ? share * (pass.windowed ? fraction : 1.0) : 0;
                PassState* passStates = &states[p.firstState];
                const FormatRow& row = *p.row;
                auto runPass = [this, &row, &pass, passStates, shared, range] {
                    int found = 0;
                    for (size_t i = 0; i < pass.run.size(); ++i) {
                        if (passStates[i].finished) continue;
                        ExtractorCall call(*this, &quarner_, shared, range, &passStates[i]);
                        found += runGuarded(row.type, pass.run[i], call);
                    }
                    return found;
                };
                // A small buffer's passes cost less than handing them to
                // another thread: they run here, one after another.
                if (pass.mode == RunMode::Sync || D < limits::kQueuedFrom) {
                    count += runPass();
                    state_.quarnedBytes.fetch_add(passShare);
                } else {
                    tbb::task_group& group = pass.windowed ? windowTasks : wholeTasks;
                    arena_->execute([&] {
                        group.run([this, runPass, passShare, &row] {
                            runPass();
                            state_.quarnedBytes.fetch_add(passShare);
                            if (row.progressAfterQueuedRun) reportProgress(false);
                        });
                    });
                }
            }
            // Types without an extractor still account their share, so progress reaches the end.
            if (planned.passes.empty() && first) state_.quarnedBytes.fetch_add(share);
            state_.dataProcessedSinceLastProgress.fetch_add(windowEnd - windowBegin);
        }
        arena_->execute([&] { windowTasks.wait(); });
        // The window is done: its pages go back, read again only if a find runs into them.
        if (windowed) base.data->dropPages(windowBegin, windowEnd - windowBegin);
        if (D == 0) break;
    }
    // The call's pass states live here: whole-buffer passes end before it returns.
    arena_->execute([&] { wholeTasks.wait(); });
    return count;
}

}  // namespace siltra
