// Fixtures made by the tests: real JPEGs from libjpeg, Exif segments, SWF
// records, and an in-memory QuarnerProgress that records every report.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/extractor_call.h"
#include "engine/format_table.h"
#include "engine/quarner.h"
#include "engine/quarner_progress.h"

namespace siltra::test {

using Bytes = std::vector<uint8_t>;

// A real JPEG of the given size; the pixels vary with `seed`.
Bytes MakeJPEG(int width, int height, bool progressive, int seed, int quality = 80);
// A real PNG from libpng of 8-bit RGB (3 channels) or RGBA (4) pixels, rows top to bottom.
Bytes MakePNG(uint32_t w, uint32_t h, const Bytes& pixels, int channels = 3);
// `jpeg` with an APP1 Exif segment after its SOI that carries `thumbnail` in IFD1.
Bytes WithExifThumbnail(const Bytes& jpeg, const Bytes& thumbnail);
Bytes RandomBytes(size_t n, uint32_t seed);
// Bytes 0x81 to 0xFF without separators: words of high bytes, never text.
Bytes HighBytes(size_t n, uint32_t seed);
// Random bytes without FF, so no false JPEG signature can appear in filler.
Bytes FillerBytes(size_t n, uint32_t seed);
void Append(Bytes& to, const Bytes& from);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Str(std::string_view s);
// The first n bytes (at most all), and the bytes from `from` on.
Bytes Head(const Bytes& b, size_t n);
Bytes Tail(const Bytes& b, size_t from);
Bytes LE16(uint16_t v);
Bytes LE32(uint32_t v);
Bytes BE16(uint16_t v);
Bytes BE32(uint32_t v);
std::vector<std::string> Lines(const std::string& text);
// `data` in base64, in one run, and in lines of 76 characters each ending in `eol`.
std::string Base64Text(const Bytes& data);
std::string Base64Lines(const Bytes& data, std::string_view eol = "\r\n");
// A mail with a text part and one base64 part per attachment (name, bytes), CRLF lines.
std::string MimeMail(const std::vector<std::pair<std::string, Bytes>>& attachments);
void WriteFile(const std::filesystem::path& p, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& p);
// Every file below `folder` with its contents, by relative path.
std::map<std::string, Bytes> FilesBelow(const std::filesystem::path& folder);
// The names of the files holding exactly `bytes`.
std::vector<std::string> Holding(const std::map<std::string, Bytes>& files, const Bytes& bytes);
std::string ReadText(const std::filesystem::path& p);

// The pages of a TIFF as ABGR pixels (libtiff's packing), top row first.
struct TIFFPage {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> abgr;
    // R, G, B of the pixel at x, y.
    std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const;
};
std::vector<TIFFPage> ReadTIFFPages(const Bytes& tiff);

struct Report {
    Bytes bytes;     // the reported range
    uint64_t from;
    uint64_t length;
    std::string type, original, originally, subFolder;
    int foundNo;
};

// A stream handed back for scanning one level deeper.
struct HandedBack {
    Bytes bytes;
    std::string from, originally;
    int recursionLevel;
};

class RecordingProgress final : public QuarnerProgress {
public:
    std::vector<Report> reports;
    std::vector<HandedBack> handedBack;
    std::vector<std::string> errors;  // error-log lines
    std::vector<uint64_t> progressReports;
    std::vector<std::string> recursive;
    bool atomicFound = false;
    bool stop = false;

    void saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view type,
                    std::string_view original, std::string_view originally, int foundNo,
                    std::string_view) override;
    void saveQuarneInSubFolder(std::optional<std::string> name) override { subFolder_ = name.value_or(""); }
    void setQuarneSaveProperties(SaveProperties) override {}
    int quarneDataRecursive(BufferPtr data, std::string from, std::string originally, int level,
                            std::string) override {
        recursive.push_back(from);
        const ByteView v = data ? data->view() : ByteView();
        handedBack.push_back({Bytes(v.data(), v.data() + v.size()), std::move(from), std::move(originally), level});
        return 0;
    }
    // Records each regular file below the folder as handed back.
    int quarneDirectoryRecursively(const std::string& folder, const std::string& originally, int level) override;
    void bytesQuarnedInFile(uint64_t b) override { progressReports.push_back(b); }
    void bytesQuarnedInFile(uint64_t b, double) override { progressReports.push_back(b); }
    bool stopQuarner() const override { return stop; }
    void setAtomicFileFound(bool v) override { atomicFound = v; }
    void writeToErrorLog(std::string_view line) override { errors.emplace_back(line); }

private:
    std::string subFolder_;
};

// What one call of an extractor reported and returned.
struct ExtractorRun {
    RecordingProgress progress;
    int returned = 0;
};
// How a test runs a format row: as the scanner runs it on a buffer of its
// own, searched directly unless an index is given.
struct RowCall {
    std::string path = "/in/disk.img";  // from-name and input
    std::string originally = {};        // the input, when it differs from the from-name
    int recursionLevel = 0;
    bool topLevel = true;
    std::vector<std::string> types = {};  // the searched types
    std::string sniffed = {};
    bool textHandled = false;
    bool explicitRun = true;
};
// Runs every extractor of every pass of `row` over `data`, each with a call
// of its own; returns the sum of their counts.
int RunPasses(const FormatRow& row, QuarnerProgress& progress, Quarner& quarner, const Bytes& data,
              const RowCall& how = {});

// Calls `extractor` on `data`, named `path` (from-name and input), over the
// whole buffer with default settings, searched directly.
std::unique_ptr<ExtractorRun> Extract(Extractor extractor, const Bytes& data, const std::string& path = "/in/data.bin",
                                      const ExtractorSettings& settings = {});

// Calls `extractor` on `data` as the scanner calls a windowed pass over a
// large buffer: once per window of `window` bytes (0: one window), the calls
// sharing one state, searched directly; `returned` is the sum of the counts.
std::unique_ptr<ExtractorRun> ExtractInWindows(Extractor extractor, const Bytes& data, uint64_t window,
                                               const std::string& path = "/in/data.bin", int recursionLevel = 0);

// A fresh temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace siltra::test
