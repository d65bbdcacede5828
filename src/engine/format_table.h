// The formats Siltra knows, as rows: each row is a type the user can switch
// on (or a reader that needs no switch), with the extractors that search for
// it, the signatures they look for, the whole inputs it reads, and what else
// the row stands for (whole-file saves, index pages, thumbnails, fuzzing).
// Each format family defines its rows beside its readers; one list gathers
// them in scan order (extractors/format_list.cpp). The scanner, the
// preference switches, `-fileTypes all`, the help text, the index pages and
// the fuzz targets all read the rows, so the engine names no format itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/extractor_call.h"
#include "engine/signatures.h"

namespace siltra {

// An extractor: searches the call's buffer and reports through the call;
// returns the number of files it reported.
using Extractor = int (*)(ExtractorCall&);

// Sync passes run on the scanning thread and add to its count; queued ones
// run in parallel on the scanner call's task group.
enum class RunMode { Sync, Queued };

// Extractors run one after another in one task, each with a call of its own.
struct Pass {
    std::vector<Extractor> run;
    RunMode mode = RunMode::Sync;
    // Its extractors search candidates through the call (next/scan) and keep
    // what lasts between windows in the call's state: a large buffer is then
    // searched window by window. Otherwise they get the whole buffer at once.
    bool windowed = false;
};

// An input sniffed as `sniffed` and at most `maxLength` bytes long is saved
// whole as `savedAs` at the top level, when the row is searched.
struct WholeFileSave {
    std::string_view sniffed;
    uint64_t maxLength;  // inclusive
    std::string_view savedAs;
    bool marksHandled;   // the type loop is then skipped
};

// What the whole-input readers of one top-level call have done so far.
struct WholeInputState {
    int count = 0;
    bool handled = false;      // the input is dealt with: no type loop
    bool textHandled = false;  // its text is taken out: no text rows
};

// A reader of whole inputs, run at the top level before the type loop when
// the input's extension, or its sniffed type, is one it names (either list
// may be empty: the other decides; both empty: every input), and, when
// `whenSearching` is not empty, one of those types is searched.
struct InputReader {
    int step;  // the order among every row's readers
    std::vector<std::string_view> inputExtensions = {};
    std::vector<std::string_view> sniffedAs = {};
    std::vector<std::string_view> whenSearching = {};
    // Reads the input (the call has its buffer and names) and updates the state.
    void (*read)(ExtractorCall& call, WholeInputState& state) = nullptr;
    RunMode mode = RunMode::Sync;  // queued readers run beside the type loop
    bool marksTextHandled = false;  // a queued reader that takes the input's text out
    // Also runs on buffers below the top level (a container's member), after
    // the top level's readers would; the whole-file saves stay top-level only.
    bool anyLevel = false;
};

// An input file with one of `extensions` is first read by `read`, from its
// path (the call has no buffer); `done` set means it is not read as usual.
struct InputFileReader {
    std::vector<std::string_view> extensions;
    int (*read)(ExtractorCall& call, bool& done) = nullptr;
};

// The silent pass: the row also runs once per call for other types, when
// more than `aboveTypeCount` types are counted, or the buffer sniffs as one
// of `alsoWhenSniffed` and the job did not come from a script.
struct SilentRun {
    int aboveTypeCount;
    std::vector<std::string_view> alsoWhenSniffed = {};
};

struct FormatRow {
    std::string_view type;  // the switch, the type folder and the results-log type
    // The key preference stores of earlier versions kept the switch under;
    // empty for a row that is no switch (its saves and readers always apply).
    std::string_view preferenceKey = {};
    // What searches a buffer for the type, in this order; empty while no
    // extractor is built for it (the switch is kept, so stored preferences
    // keep their meaning).
    std::vector<Pass> passes = {};
    // The signatures its extractors look for: one pass over a buffer finds
    // them all for every searched row.
    std::vector<const Signature*> signatures = {};
    bool imageType = false;    // its finds appear on the index pages
    bool thumbnailed = false;  // its written files join the thumbnail queue
    // Further types the extractor saves its finds as ("emf" beside "wmf",
    // camera makes beside "tiff").
    std::vector<std::string_view> alsoSaves = {};
    bool alsoSavesCameraRaw = false;  // those further types are camera raw files
    std::vector<WholeFileSave> wholeFileSaves = {};
    std::vector<InputReader> inputReaders = {};
    std::vector<InputFileReader> inputFileReaders = {};
    // Bytes that start the fuzzer's corpus for this row: a small file the
    // extractor finds (PaddedFuzzSeed makes it long enough to be searched).
    std::string_view fuzzSeed = {};
    bool progressAfterQueuedRun = false;  // queued media rows report progress when done
    std::optional<SilentRun> silently = {};
    bool onResourceFork = false;  // its passes also run on the input's resource fork
    // Extractors that read only the input's resource fork (or an input that
    // is one), even beside a buffer too short for the others.
    std::vector<Extractor> forkOnly = {};
    bool skippedWhenTextHandled = false;  // a text row: left out once a reader took the text
    // Brought to the first type of the loop when this type is searched.
    std::string_view firstWhenSearching = {};
};

using FormatTable = std::vector<FormatRow>;

// Every row Siltra has, in scan order (extractors/format_list.cpp).
const FormatTable& DefaultFormatTable();

// The row of `type` in `table`, or null.
const FormatRow* FindFormat(const FormatTable& table, std::string_view type);
const FormatRow* FindFormat(std::string_view type);
// Every type with an extractor, sorted: what `-fileTypes all` searches.
std::vector<std::string> SearchableTypes(const FormatTable& table = DefaultFormatTable());
// Whether files saved as `savedType` are images shown on the index pages.
bool IsImageType(std::string_view savedType, const FormatTable& table = DefaultFormatTable());
// The image types that get a folder of their own with its own index page.
std::vector<std::string> ImageTypes(const FormatTable& table = DefaultFormatTable());
// Whether written files of `savedType` join the thumbnail queue.
bool IsThumbnailedType(std::string_view savedType, const FormatTable& table = DefaultFormatTable());
// Whether files saved as `savedType` are camera raw files.
bool IsCameraRawType(std::string_view savedType, const FormatTable& table = DefaultFormatTable());
// The types a searched row may save besides its own, for the result types of a job.
std::vector<std::string> AlsoSavedTypes(std::string_view type, const FormatTable& table = DefaultFormatTable());
// The row's fuzz seed, padded past every extractor's smallest buffer.
std::string PaddedFuzzSeed(const FormatRow& row);

}  // namespace siltra
