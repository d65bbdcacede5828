/*
 * Turns each find into a results-log line, drops repeats by digest when that setting is on, and
 * names and queues the rest for the writer, flushing once the queue grows large. Sub-folder and
 * extra properties come from the calling thread's SaveContext. startJob must precede a job's
 * saves: URL and text collecting happen only while their optionals hold a value, and the take
 * methods reset them.
 */
#include "engine/saver.h"

#include <cinttypes>
#include <cstdio>

#include "engine/digest.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/text_encoding.h"
#include "engine/sniff.h"
#include "engine/file_ops.h"

namespace siltra {
namespace {

// Per-thread state an extractor sets before its saves: its sub-folder and
// one-shot extra properties. Kept per thread so parallel extractors cannot
// see each other's settings_.
struct SaveContext {
    // Stays in force for every later save of the thread until replaced.
    std::optional<std::string> subFolder;
    // Applies to one save only: saveQuarne clears it after use.
    SaveProperties properties;
};
thread_local SaveContext tlsSave;

}  // namespace

// The text is never handed to a formatter.
std::string ApplyCustomFileNameFormat(const std::string& format, const std::string& stem, int number) {
    std::string out;
    // Each placeholder is filled once; a repeat is copied literally, so "%@-%i%@" with stem "a"
    // and 3 gives "a-3%@".
    bool stemDone = false, numberDone = false;
    for (size_t i = 0; i < format.size(); ++i) {
        // A trailing lone '%' is copied as it stands.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out.push_back(format[i]);
            continue;
        }
        const std::string_view rest = std::string_view(format).substr(i + 1);
        if (rest[0] == '%') {
            out.push_back('%');
            ++i;
        } else if (rest[0] == '@' && !stemDone) {
            out += stem;
            stemDone = true;
            ++i;
        } else if (!numberDone && (rest[0] == 'i' || rest[0] == 'd' || rest[0] == 'u')) {
            out += std::to_string(number);
            numberDone = true;
            ++i;
        } else if (!numberDone && rest.size() >= 2 && rest[0] == 'l' && (rest[1] == 'i' || rest[1] == 'd' || rest[1] == 'u')) {
            out += std::to_string(number);
            numberDone = true;
            i += 2;
        } else {
            // An unknown sequence keeps its '%'; the next pass copies the following character.
            out.push_back('%');
        }
    }
    return out;
}

void Saver::saveQuarneInSubFolder(std::optional<std::string> name) { tlsSave.subFolder = std::move(name); }

void Saver::setQuarneSaveProperties(SaveProperties properties) { tlsSave.properties = std::move(properties); }

void Saver::startJob() {
    {
        std::lock_guard lock(digestsMutex_);
        // Digests are not kept across jobs, so a find is a duplicate only of one in the same job.
        streamDigests_.clear();
    }
    {
        std::lock_guard lock(collectedMutex_);
        // An engaged, empty set switches on URL collecting for saveQuarne.
        collectedURLs_.emplace();
    }
    {
        std::lock_guard lock(allTextMutex_);
        allText_.emplace();
    }
    std::lock_guard lock(imageFilesMutex_);
    imageFiles_.clear();
}

std::set<std::string> Saver::takeCollectedURLs() {
    std::lock_guard lock(collectedMutex_);
    std::set<std::string> urls;
    // Yields an empty set when no job started; afterwards "urls.txt" finds are handled like other
    // finds.
    if (collectedURLs_) urls = std::move(*collectedURLs_);
    collectedURLs_.reset();
    return urls;
}

std::string Saver::takeAllText() {
    std::lock_guard lock(allTextMutex_);
    std::string text;
    if (allText_) text = std::move(*allText_);
    allText_.reset();
    return text;
}

std::vector<std::string> Saver::takeImageFiles() {
    std::lock_guard lock(imageFilesMutex_);
    std::vector<std::string> images;
    // The vector is left empty, and images go on being gathered.
    images.swap(imageFiles_);
    return images;
}

void Saver::fileWritten(const std::string& path, const std::string& type, const FoundFileRecord& record) {
    // Checked before appending, so the text can pass 64 MiB by one file.
    constexpr size_t kMaxAllText = 64u << 20;
    if (record.type != "filepath" && record.data && IsTextExtension(type)) {
        std::lock_guard lock(allTextMutex_);
        if (allText_ && allText_->size() < kMaxAllText) {
            const std::string_view bytes = record.data->view().asString();
            allText_->append("\n");
            // Bytes that are not valid UTF-8 are read as Latin-1 and converted.
            allText_->append(IsValidUTF8(bytes) ? std::string(bytes) : UTF8FromLatin1(bytes));
        }
    }
    // With indexToOriginals the index shows input files instead; saveQuarne collects those.
    if (settings_.makeIndexFile && !settings_.indexToOriginals && IsImageType(type, table_)) {
        std::lock_guard lock(imageFilesMutex_);
        imageFiles_.push_back(path);
    }
}

void Saver::writeFailed(const std::string& message) {
    // The stop flag ends the scanner's loops; the message becomes the job's error.
    state_.stop.store(true);
    state_.setJobError(message);
}

std::string Saver::inputTypeFor(const std::string& originally) {
    std::lock_guard lock(inputTypeMutex_);
    // Cached for the last input only, so a run of saves from one input looks at its file once.
    if (originally != lastInputPath_) {
        lastInputPath_ = originally;
        // Only real input files are looked at; names such as "URLs" are not paths.
        lastInputType_ = StartsWith(originally, "/") ? FileTypeAtPath(originally) : LowerExtension(originally);
    }
    return lastInputType_;
}

void Saver::saveQuarne(const BufferPtr& data, uint64_t start, uint64_t length, std::string_view typeView,
                       std::string_view originalView, std::string_view originallyView, int foundNo,
                       std::string_view origin) {
    const std::string type(typeView), original(originalView), originally(originallyView);
    const std::string via = LastPathComponent(original);
    const uint64_t size = data ? data->size() : 0;
    char head[96];
    // A missing or empty buffer, or a start past its end, gets a log line marked "<-empty file"
    // and nothing more.
    if (!data || size == 0 || size < start) {
        std::snprintf(head, sizeof head, "%" PRIu64 "\t%" PRIu64 "\t", start, length);
        logs_.result(head + type + "\t" + std::to_string(static_cast<unsigned>(foundNo)) + "\t" + via +
                     "\t<-empty file\n");
        return;
    }
    std::snprintf(head, sizeof head, "%" PRIu64 "\t%" PRIu64 "\t", start, length);
    std::string line = head + type + "\t" + std::to_string(static_cast<unsigned>(foundNo)) + "\t" + via + "\t" + originally;

    // Example: a 1000-byte buffer, start 900 and length 500 give 100 bytes.
    const uint64_t clipped = std::min(length, size - start);
    const ByteView range = data->view().sub(start, clipped);

    const bool collectingURLs = [&] {
        std::lock_guard lock(collectedMutex_);
        return collectedURLs_.has_value() && type == "urls.txt";
    }();
    bool duplicate = false;
    // A zero digest never counts as a duplicate, and URL lists being collected are not recorded.
    if (settings_.dontSaveDuplicates) {
        const uint32_t digest = Md5DigestNumber(range);
        {
            std::lock_guard lock(digestsMutex_);
            duplicate = digest != 0 && streamDigests_.count(digest) != 0;
            if (!duplicate && !collectingURLs) streamDigests_.insert(digest);
        }
        line += "\t" + std::to_string(digest);
        if (duplicate) line += "\tduplicate";
    }

    // Only a find in the input's own bytes can stand for the input file: a
    // decompressed stream may be exactly as long as its input.
    const bool inInputBuffer = data.get() == inputBuffer_.load();
    // Other buffers get size 0, which rules out both the input-as-image entry and a lazy copy.
    const uint64_t inputSize = inInputBuffer ? FileSize(originally).value_or(0) : 0;
    // The find must start at 0 and end within 10 bytes of the input's end: a 5000-byte input
    // qualifies with 4990 bytes.
    if (settings_.makeIndexFile && settings_.indexToOriginals && start == 0 && inputSize && !duplicate &&
        clipped + 10 >= inputSize && IsImageType(type, table_)) {
        std::lock_guard lock(imageFilesMutex_);
        imageFiles_.push_back(originally);
    }
    logs_.result(line + "\n");

    if (collectingURLs) {
        std::lock_guard lock(collectedMutex_);
        std::string_view text = range.asString();
        size_t at = 0;
        // Every line, empty ones included, becomes an entry: "a\nb\n" adds "a", "b" and "".
        while (at <= text.size()) {
            const size_t nl = text.find('\n', at);
            collectedURLs_->insert(std::string(text.substr(at, nl - at)));
            if (nl == std::string_view::npos) break;
            at = nl + 1;
        }
        return;
    }
    // Duplicates and zero-length finds end at their log line, neither counted nor written.
    if (duplicate || clipped == 0) return;

    FoundFileRecord record;
    record.type = type;
    record.lazyCopy = start == 0 && inputSize && clipped == inputSize;
    // A whole-input find keeps the input's buffer (the writer copies the file);
    // any other find is copied out so the input can be released.
    record.data = (record.lazyCopy && clipped == size) ? data : MakeBuffer(range);

    std::string stem = via;
    // The container's extension is dropped only when it is the find's type, ignoring case:
    // "photo.JPG" found as jpg becomes "photo".
    if (ToLower(PathExtension(stem)) == ToLower(type) && !PathExtension(stem).empty()) stem = DeletingPathExtension(stem);
    if (!settings_.customFileNameFormat.empty())
        stem = ApplyCustomFileNameFormat(settings_.customFileNameFormat, stem, foundNo);
    else if (foundNo > 0) stem += "-" + std::to_string(foundNo);
    if (stem.empty()) stem = "NoName";
    // Finds of these types with a header judged reasonable are named by their first 32 bytes, cut
    // at the first zero byte.
    if ((type == "pdb" || type == "prc" || type == "pqa") && clipped > 128 && ReasonablePDBHeader(range)) {
        ByteView nameBytes = range.first(32);
        if (auto z = nameBytes.findByte(0)) nameBytes = nameBytes.first(*z);
        if (!nameBytes.empty()) stem = std::string(nameBytes.asString());
    }
    // One file name: a name from input or user text leads nowhere else.
    for (char& c : stem)
        if (c == '/' || c == '\0') c = '_';
    record.name = std::move(stem);
    record.originalName = originally;
    if (!origin.empty()) record.downloadURL = std::string(origin);
    else if (std::string address = state_.fileFromURL(); !address.empty()) record.downloadURL = std::move(address);
    record.subFolder = tlsSave.subFolder;
    record.extra = std::move(tlsSave.properties);
    // Cleared explicitly so the next save of this thread starts with no extra properties.
    tlsSave.properties.clear();

    state_.foundItems.fetch_add(1);
    // Past the queue threshold the records are written now, and the writer's reports arrive
    // through fileWritten and writeFailed.
    if (output_.queueFoundItem(std::move(record)) > limits::kFlushQueuedBytes) writeFoundFiles();
    stats_.foundExtension(type, inputTypeFor(originally), 1);
}

}  // namespace siltra
