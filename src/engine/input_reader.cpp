// Reading one input: whole, memory-mapped or in overlapping parts, with a
// better name for browser-cache entries, then handing it to the scanner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/apple_double.h"
#include "engine/diagnostics.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"
#include "engine/url_names.h"

namespace siltra {
namespace {

// Longest file name accepted from a cache file's address; a longer name keeps the input's own
// path.
constexpr size_t kMaxCachedName = 31;

// Name from the address at the head of a ".cache" file.
std::optional<std::string> NameFromCacheFile(ByteView v) {
    // Views of 51 bytes or fewer yield no name.
    if (v.size() <= 51) return std::nullopt;
    // Only the first 261 bytes are searched, so "http:" must start within the first 257 bytes.
    auto at = v.first(256 + 5).find("http:");
    if (!at || *at < 2) return std::nullopt;  // no room for the two length bytes
    // The length is the byte just before the address, widened by the byte before that as its high
    // byte unless that byte is '+'. For example, bytes 0x01 0x20 before "http:" give 288.
    size_t len = v.at(*at - 1);
    if (v.at(*at - 2) != '+') len |= static_cast<size_t>(v.at(*at - 2)) << 8;
    // An address that would run past the end of the view yields no name.
    if (!v.has(*at, len)) return std::nullopt;
    const std::string address(v.sub(*at, len).asString());
    const std::string name = LastPathComponent(address);
    if (name.size() <= kMaxCachedName && IsWellKnownExtension(PathExtension(name))) return name;
    return std::nullopt;
}

uint64_t PhysicalMemory() {
    // Returns 0 when sysconf cannot tell; PartLayoutForMemory raises that to its floor.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

std::string Label(const std::string& path, uint64_t size) {
    const std::string name = LastPathComponent(path);
    // Below kWholeReadBelow, sizes show whole kilobytes up to 1 MiB (5000 bytes shows "4 kB") and
    // "1 MB" above that. Larger inputs show whole mebibytes, rounded down.
    if (size < limits::kWholeReadBelow) {
        if (size <= 1'048'576) return name + " (" + std::to_string(size / 1024) + " kB)";
        return name + " (1 MB)";
    }
    return name + " (" + std::to_string(size / 1'048'576) + " MB)";
}

}  // namespace

PartLayout PartLayoutForMemory(uint64_t mem) {
    // Memory below 128 MiB is treated as 128 MiB, so an unknown amount gets the smallest layout.
    // Each band returns a part size and an overlap; for example, 8 GiB of memory gives 192 MiB
    // parts overlapping by 24 MiB.
    if (mem < 134'217'728) mem = 134'217'728;
    if (mem <= 268'435'456) return {50'331'648, 8'388'608};
    if (mem <= 536'870'911) return {67'108'864, 12'582'912};
    if (mem <= 805'306'367) return {134'217'728, 25'165'824};
    return {201'326'592, 25'165'824};
}

// Returns the number of finds reported for one path. Path-based readers for its extension run
// first, then part mode applies. Otherwise the whole input is read or mapped and handed to
// quarneData, under a name possibly taken from a browser cache entry.
int QuarneController::quarneOne(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        logs_.action("Could not read " + path + ": " + std::strerror(errno) + "\n");
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    // Inputs that a row reads from their path first (thumbnail caches,
    // PostScript); some are then done with.
    const std::string ext = LowerExtension(path);
    // Matching readers run in table order until one sets done. Each run adds the input's size to
    // the quarned bytes.
    for (const FormatRow& row : table_)
        for (const InputFileReader& reader : row.inputFileReaders) {
            if (std::find(reader.extensions.begin(), reader.extensions.end(), ext) == reader.extensions.end()) continue;
            state_.setCurrentlyQuarning(Label(path, size));
            ExtractorCall::Setup setup;
            setup.from = path;
            setup.originally = path;
            const ExtractorSettings settingsNow = extractorSettings(settings.fileTypeList());
            // setup holds only the address of settingsNow, which lives until the reader's call has
            // returned.
            setup.settings = &settingsNow;
            ExtractorCall call(*this, &quarner_, std::make_shared<const ExtractorCall::Setup>(std::move(setup)));
            bool done = false;
            int found = 0;
            try {
                found = reader.read(call, done);
            } catch (const std::exception& e) {
                // A reader that throws is logged and counts as not done, so the input still goes
                // on to the next reader or the usual read.
                writeToErrorLog(readerFailureLine(row.type, call, e.what()));
            }
            state_.quarnedBytes.fetch_add(static_cast<double>(size));
            if (done) return found;
        }

    // Part mode takes any non-empty input and skips the cache naming below.
    if (readMode_.partMode && size > 0) return quarneParts(path, size);

    // Small files are read whole; larger ones mapped, never copied. An empty
    // file is not read at all.
    BufferPtr data;
    if (size > 0) {
        // On failure the job gets an error pointing to the error log, and the input yields 0
        // finds.
        MapResult r = size < limits::kWholeReadBelow ? ReadWholeFile(path) : MapFile(path);
        if (!r.buffer) {
            logs_.action(r.error + "\n");
            writeToErrorLog(r.error + "\n");
            state_.setJobError("Some inputs could not be read; see " + logs_.errorLogPath());
            return 0;
        }
        data = r.buffer;
    }
    state_.setCurrentlyQuarning(Label(path, size));
    const ByteView v = data ? data->view() : ByteView();

    std::string fromName = path;
    std::string fromURL;
    if (LowerExtension(path) == "cache")
        if (auto name = NameFromCacheFile(v)) fromName = *name;
    // For WebKit cache entries the address comes from a header. A "-blob" file's header lives at
    // the same path without that suffix and is read up to 1 MiB.
    if (path.find("WebKitCache") != std::string::npos) {
        std::optional<std::string> address;
        if (EndsWith(path, "-blob")) {
            auto header = ReadWholeFile(path.substr(0, path.size() - 5), 1u << 20);
            if (header.buffer) address = URLFromHeader(header.buffer->view());
        } else {
            address = URLFromHeader(v);
        }
        if (address)
            if (auto name = SuggestFileNameFromURL(*address)) {
                fromName = *name;
                fromURL = *address;
            }
    }
    // For cache2 entries the address comes from the file's tail; a name found here replaces one
    // set above.
    if (path.find("cache2/entries") != std::string::npos)
        if (auto address = URLFromTail(v))
            if (auto name = SuggestFileNameFromURL(*address)) {
                fromName = *name;
                fromURL = *address;
            }

    char line[64];
    std::snprintf(line, sizeof line, "%12llu ", static_cast<unsigned long long>(size));
    logs_.action(line + AbbreviateWithTilde(fromName) + " \n");

    // This lookup comes after the action-log line, so that line shows the name from before it.
    if (EndsWith(path, "mddata")) {
        if (auto address = LookForURLFor(path)) {
            fromName = LastPathComponent(*address);
            fromURL = *address;
        }
    }
    state_.setFileFromURL(fromURL);

    int found = 0;
    // An empty input is still searched when ReadResourceFork(path) returns true; otherwise it is
    // only noted.
    if (!v.empty() || ReadResourceFork(path)) {
        found = quarneData(data, fromName, path, 0);
    } else {
        state_.noteEmptyFile(path);
    }
    // Clearing the URL keeps it from carrying over to the next input.
    state_.setFileFromURL({});
    return found;
}

// Each part after the first starts overlap bytes before the previous part's end, so a find lying
// across a boundary is also seen whole. Finds are written after each part.
int QuarneController::quarneParts(const std::string& path, uint64_t size) {
    PartLayout layout = PartLayoutForMemory(PhysicalMemory());
    // A part size from the read mode replaces the memory-based layout. Its overlap is held below
    // the part size so each step moves forward by at least one byte.
    if (readMode_.partSize) layout = {readMode_.partSize, std::min(readMode_.overlap, readMode_.partSize - 1)};
    // Rounds up: 500 MiB in 192 MiB parts gives 3 parts. The overlaps re-read by every part after
    // the first are added to the bytes still to do.
    const uint64_t parts = (size + layout.partSize - 1) / layout.partSize;
    state_.bytesToQuarne.fetch_add(static_cast<double>((parts - 1) * layout.overlap));

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string msg = "Could not memory map " + path;
        logs_.action(msg + "\n");
        state_.setJobError("Some inputs could not be read; see " + logs_.actionLogPath());
        return 0;
    }
    const std::string stem = DeletingPathExtension(LastPathComponent(path));
    int found = 0;
    uint64_t offset = 0;
    for (uint64_t part = 1;; ++part) {
        DebugLog("Offset: " + std::to_string(offset));
        const uint64_t length = std::min(layout.partSize, size - offset);
        std::vector<uint8_t> bytes(length);
        uint64_t got = 0;
        bool failed = false;
        // Loops until the part is full, retrying on EINTR. A read of zero bytes or an error marks
        // the part as failed.
        while (got < length) {
            const ssize_t n = pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            got += static_cast<uint64_t>(n);
        }
        // A failed part is logged and skipped, and the loop still moves on to the next part.
        if (failed) {
            logs_.action(std::string("Reading of large file failed: ") + std::strerror(errno) + "\n");
            writeToErrorLog("Reading of large file failed: " + path + "\n");
        } else {
            const std::string name = stem + " part " + std::to_string(part) + " of " + std::to_string(parts);
            char line[32];
            std::snprintf(line, sizeof line, "%12llu ", static_cast<unsigned long long>(length));
            logs_.action(line + name + " \n");
            state_.setCurrentlyQuarning(name);
            found += quarneData(MakeBuffer(std::move(bytes)), name, path, 0);
        }
        if (!state_.stop.load()) writeFoundFiles();
        // Ends once this part reached the end of the file, or when the job was stopped.
        if (offset + layout.partSize > size || state_.stop.load()) break;
        offset = offset + length - layout.overlap;
    }
    close(fd);
    return found;
}

}  // namespace siltra
