// The signature scanner: names a buffer, runs the whole-file readers that fit
// it, then each enabled type's extractors, and finally scans the streams the
// extractors produced, one level deeper.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/apple_double.h"
#include "engine/diagnostics.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"
#include "engine/sound_samples.h"
#include "extractors/media/audio.h"
#include "extractors/text/text_functions.h"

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

// Shell words in single quotes, for logs meant to be run as scripts.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Decrements the active-call count however the call ends.
struct DepthGuard {
    std::atomic<int>& depth;
    ~DepthGuard() { depth.fetch_sub(1); }
};

}  // namespace

void QuarneController::fixExtensionsStep(const std::string& sniffed, const std::string& originally) {
    const std::string ext = LowerExtension(originally);
    if (sniffed != ext && !sniffed.empty() && (sniffed == "jpg" || sniffed == "tif" || sniffed == "psd" || sniffed == "png")) {
        const std::string fixed = originally + "." + sniffed;
        logs_.fixExtensions("mv " + ShellQuote(originally) + " " + ShellQuote(fixed) + "\n",
                            "mv " + ShellQuote(fixed) + " " + ShellQuote(originally) + "\n");
    }
    const std::string stem = DeletingPathExtension(originally);
    if (EndsWith(stem, "_edTMP")) {
        const std::string base = stem.substr(0, stem.size() - 6);
        const std::string withExt = PathExtension(originally).empty() ? base : base + "." + PathExtension(originally);
        if (FileExists(base) || FileExists(withExt)) logs_.fixExtensions("rm " + ShellQuote(originally) + " \n", "");
    }
}

int QuarneController::runWholeFileReaders(const BufferPtr& data, ByteView v, const std::string& from,
                                          const std::string& originally, const std::string& sniffed,
                                          const std::vector<std::string>& types, bool& handled) {
    // Inputs converted whole by a reader of their own.
    int count = quarner_.quarneDirectExtract(data, from, originally);
    if (count != 0) handled = true;
    auto saveWhole = [&](std::string_view type) {
        saveQuarne(data, 0, v.size(), type, from, originally, 0);
        ++count;
    };
    const bool ascii = Contains(types, "ascii");
    if (ascii && sniffed == "xml") {
        saveWhole("xml.txt");
        // The text between the tags, when there is any.
        const std::string text = SimpleStripTags(v);
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            saveQuarne(MakeBuffer(std::string_view(text)), 0, text.size(), "txt", from, originally, 0);
            ++count;
        }
    }
    if (ascii && sniffed == "font.svg") saveWhole("font.svg");
    // A row's whole-file saves apply when its type is searched; a row that is
    // no switch applies them always.
    for (const FormatRow& row : table_) {
        if (!row.preferenceKey.empty() && !Contains(types, row.type)) continue;
        for (const WholeFileSave& save : row.wholeFileSaves) {
            if (save.sniffed != sniffed || v.size() > save.maxLength) continue;
            saveWhole(save.savedAs);
            if (save.marksHandled) handled = true;
        }
    }
    // Raw sample files: the sounds guessed from their samples, not the file itself.
    if (sniffed == "sfil" && v.size() <= limits::kMaxRawSoundFile && (Contains(types, "aiff") || Contains(types, "snd")))
        SaveGuessedSounds(*this, v, DeletingPathExtension(from), originally);
    if (sniffed == "jpg" && Contains(types, "jpg") && originally.find("iLifeAssetManagement") != std::string::npos) {
        saveWhole("jpg");
        handled = true;
    }
    if (handled) {
        quarnedBytes_.fetch_add(static_cast<double>(v.size()));
        if (dataProcessedSinceLastProgress_.fetch_add(v.size()) + v.size() > limits::kForcedProgressBytes) {
            reportProgress(true);
            dataProcessedSinceLastProgress_.store(0);
        }
    }
    return count;
}

int QuarneController::quarneData(const BufferPtr& data, const std::string& from, const std::string& originally,
                                 int recursionLevel) {
    const bool atDepthZero = quarneRecursionLevel_.load() == 0;
    // The resource fork belongs to the input file itself (the from-name may be a
    // name recovered from a cache entry).
    BufferPtr resourceFork = atDepthZero ? ReadResourceFork(originally) : nullptr;
    const ByteView v = data ? data->view() : ByteView();
    if (v.empty() && !resourceFork) return 0;
    if (atDepthZero && v.size() <= limits::kEmptyCheckMax && AllZero(v) && !resourceFork) {
        std::lock_guard lock(stateMutex_);
        if (firstEmptyFile_.empty()) firstEmptyFile_ = originally;
        emptyFileCount_.fetch_add(1);
    }
    const bool tiny = v.size() < limits::kTinyBuffer;
    if (tiny && !resourceFork) return 0;

    const int depth = quarneRecursionLevel_.fetch_add(1) + 1;
    DepthGuard guard{quarneRecursionLevel_};
    const bool topLevel = depth == 1;
    if (topLevel) {
        inputBuffer_.store(data.get());
        unpackedThisInput_.store(0);
        unpackBudgetLogged_.store(false);
    }
    const int typeCount = std::max(1, settings.fileTypeCount());
    const std::string sniffed = GuessExtension(v);

    if (settings.fixExtensions) {
        fixExtensionsStep(sniffed, originally);
        return 0;
    }

    std::vector<std::string> types = settings.singleRunTypeList ? *settings.singleRunTypeList : settings.fileTypeList();
    if (auto it = std::find(types.begin(), types.end(), sniffed); it != types.end()) std::rotate(types.begin(), it, it + 1);
    const bool rawFlag = Contains(types, "raw");

    int count = 0;
    bool handled = false;
    bool silentDeflate = false;
    if (topLevel) {
        count += runWholeFileReaders(data, v, from, originally, sniffed, types, handled);
        silentDeflate = SilentDeflateWanted(typeCount, sniffed, settings.singleRunTypeList.has_value());
    }
    bool silentScanDone = false;
    const std::string inputExt = LowerExtension(originally);
    const bool keepInflatesOf = inputExt == "docx" || inputExt == "pptx" || inputExt == "xlsx" || inputExt == "pdf" ||
                                inputExt == "png";
    // Readers that deal with the text of the input: the per-type text steps are then left out.
    bool textHandled = false;
    if (topLevel) {
        // Works-suite documents: their text, saved as text and as a document.
        if (inputExt == "wps" && (Contains(types, "ascii") || Contains(types, "rtf"))) {
            count += quarner_.quarneWPS(data, from, originally);
            if (count != 0) textHandled = true;
        }
        // Presentations: every stream of the compound file scanned.
        if (inputExt == "pps" || (inputExt == "ppt" && Contains(types, "jpg"))) {
            quarnePOIFSRecursionLevel_.fetch_add(1);
            count += quarner_.quarneOffice(data, from, originally);
            quarnePOIFSRecursionLevel_.fetch_sub(1);
            if (count != 0) handled = true;
        }
    }

    tbb::task_group queued;
    const double share = static_cast<double>(v.size()) / typeCount;
    const bool transferEXIF = settings.transferEXIF != 0;
    // Camera raw conversion: only for a raw input at the top level, when a
    // converted copy is asked for and conversion is not switched off.
    const bool rawInput = IsRawExtension(inputExt);
    const bool conversionWanted = topLevel && rawInput && (settings.rawToJPEG || settings.rawToTIFF) &&
                                  !store_.boolForKey("skipRawConversion");
    // What every row of this call sees; queued rows hold it by value, and its
    // references stay valid because this call waits for them below.
    ScanCall base{quarner_, data, from, originally, recursionLevel, topLevel, rawFlag, transferEXIF};
    base.conversionWanted = conversionWanted;
    base.tiffBasedRawInput = IsTIFFBasedRawExtension(inputExt);
    base.rawToJPEG = settings.rawToJPEG;
    base.rawToTIFF = settings.rawToTIFF;
    base.saveRadioChosen = settings.saveRadioChosen != 0;
    base.tiffSearched = Contains(types, "tiff");
    // A PDF input's page text: plain text now, styled text beside the
    // extractors; the type loop's text steps then leave the input alone.
    if (topLevel && inputExt == "pdf") {
        const std::string encoding = settings.preferredTextEncoding;
        if (Contains(types, "ascii")) {
            count += quarner_.quarneForTextWithPDFKit(data, from, originally, "ascii", encoding);
            textHandled = true;
        }
        if (Contains(types, "rtf")) {
            arena_->execute([&] {
                queued.run([this, data, from, originally, encoding] {
                    quarner_.quarneForTextWithPDFKit(data, from, originally, "rtf", encoding);
                });
            });
            textHandled = true;
        }
    }
    base.sniffed = sniffed;
    base.textHandled = textHandled;
    auto runGuarded = [&from](const FormatRow& row, const Pass& pass, const ScanCall& call) {
        try {
            return pass.extractor(call);
        } catch (const std::exception& e) {
            // One failing extractor must not end the scan; the others go on.
            DebugLog(std::string("extractor ") + std::string(row.type) + " failed on " + from + ": " + e.what());
            return 0;
        }
    };

    if (!handled) {
        for (const std::string& type : types) {
            if (stop_.load()) break;
            {
                std::lock_guard lock(stateMutex_);
                currentlyQuarningFormat_ = type;
            }
            if (dataProcessedSinceLastProgress_.load() >= limits::kForcedProgressBytes + 1) {
                reportProgress(true);
                dataProcessedSinceLastProgress_.store(0);
            }
            bool ranRow = false;
            if (resourceFork) {
                // Rows that also read the resource fork run on it, even for a tiny buffer.
                for (const FormatRow& row : table_) {
                    if (row.type != type || !row.onResourceFork || !row.extractor) continue;
                    ScanCall call{quarner_, resourceFork, from, originally, recursionLevel, topLevel, rawFlag,
                                  transferEXIF};
                    call.sniffed = sniffed;
                    call.textHandled = textHandled;
                    count += runGuarded(row, {row.extractor, RunMode::Sync}, call);
                }
            }
            if (!tiny) {
                bool silentNow = false;
                for (const FormatRow& row : table_) {
                    if (!row.extractor) continue;
                    if (textHandled && (row.type == "ascii" || row.type == "rtf")) continue;
                    // A row brought forward to the first type (raw inputs) runs once per call.
                    const bool broughtForward = row.atFirstTypeWhenRaw && rawFlag && type == types.front();
                    const bool ranEarlier = row.atFirstTypeWhenRaw && rawFlag && type != types.front();
                    const bool explicitRow = broughtForward || (row.type == type && !ranEarlier);
                    const bool silentRow = row.runsSilently && silentDeflate && !silentScanDone;
                    if (!explicitRow && !silentRow) continue;
                    if (row.runsSilently) silentNow = true;
                    ranRow = true;
                    ScanCall call = base;
                    call.saveInflates = explicitRow && type == "flate" && !keepInflatesOf;
                    const std::vector<Pass> passes = Passes(row);
                    // The row's share of the buffer is accounted once, by its last pass.
                    for (size_t i = 0; i < passes.size(); ++i) {
                        const Pass pass = passes[i];
                        const double passShare = i + 1 == passes.size() ? share : 0;
                        if (pass.runMode == RunMode::Sync) {
                            count += runGuarded(row, pass, call);
                            quarnedBytes_.fetch_add(passShare);
                        } else {
                            arena_->execute([&] {
                                queued.run([this, &row, pass, call, passShare, runGuarded] {
                                    runGuarded(row, pass, call);
                                    quarnedBytes_.fetch_add(passShare);
                                    if (row.progressAfterQueuedRun) reportProgress(false);
                                });
                            });
                        }
                    }
                }
                if (silentNow) silentScanDone = true;
            }
            // Sound resources: the resource fork (or a ".rsrc" input) read as raw samples.
            if (type == "snd" && (resourceFork || LowerExtension(from) == "rsrc")) {
                const BufferPtr& resource = resourceFork ? resourceFork : data;
                quarner_.quarneSND(resource, from, originally);
                const ByteView samples = resource ? resource->view() : ByteView();
                if (samples.size() > limits::kMinSoundResource && LooksLikeSFIL(samples))
                    SaveGuessedSounds(*this, samples, DeletingPathExtension(from), originally);
            }
            // Types without an extractor still account their share, so progress reaches the end.
            if (!ranRow) quarnedBytes_.fetch_add(share);
            dataProcessedSinceLastProgress_.fetch_add(v.size());
        }
    }
    arena_->execute([&] { queued.wait(); });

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
        count += quarneData(entry.data, entry.from, entry.originally, entry.recursionLevel);
        if (!entry.tempFile.empty()) unlink(entry.tempFile.c_str());
        std::lock_guard lock(recursiveMutex_);
        for (auto& e : recursiveQuarneData_) pending.push_back(std::move(e));
        recursiveQuarneData_.clear();
    }
    return count;
}

}  // namespace siltra
