// The extractor object: one method per format, each reading a buffer and
// reporting finds through QuarnerProgress. Extractors do no file I/O of their
// own beyond reading what their format needs, and keep no globals.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/buffer.h"
#include "engine/limits.h"
#include "engine/quarner_progress.h"

namespace siltra {

class Quarner {
public:
    explicit Quarner(QuarnerProgress& controller) : quarnerController(controller) {}
    Quarner(const Quarner&) = delete;
    Quarner& operator=(const Quarner&) = delete;

    QuarnerProgress& quarnerController;

    // Quick stop: an inner scan loop arms its position word with the value
    // that ends it; quickStop() (from any thread) writes that value into the
    // armed word. Arming, disarming and stopping share one lock, so a stop
    // can never write into a loop that has already disarmed.
    void enableQuickStop(std::atomic<uint64_t>* word, uint64_t stopValue);
    void disableQuickStop();
    void quickStop();

    // The first position p >= from with p < bound where `needle` starts (the
    // needle may reach past the bound, not past the view). Quick stop is armed
    // on `cursor` with `stopValue` for the search and honoured between chunks.
    std::optional<size_t> findArmed(ByteView v, std::string_view needle, size_t from, size_t bound,
                                    std::atomic<uint64_t>& cursor, uint64_t stopValue);

    // The scan loop most extractors share: for each hit of `needle` (found
    // `needleOffset` bytes into a candidate) below `bound`, `candidate` gets
    // the candidate's start and returns where the search goes on, or nothing
    // to end it. The search always moves forward; stop requests end it.
    template <typename Candidate>
    void scanCandidates(ByteView v, std::string_view needle, size_t needleOffset, uint64_t bound,
                        Candidate&& candidate) {
        std::atomic<uint64_t> cursor{0};
        while (cursor.load() < bound) {
            if (quarnerController.stopQuarner()) break;
            const auto hit = findArmed(v, needle, cursor.load() + needleOffset, bound + needleOffset, cursor, bound);
            if (!hit || *hit < needleOffset) break;
            const uint64_t start = *hit - needleOffset;
            const std::optional<uint64_t> next = candidate(start);
            if (!next) break;
            cursor.store(std::max<uint64_t>(*next, start + 1));
        }
    }

    int quarneJPEG(const BufferPtr& data, const std::string& from, const std::string& originally, bool transferEXIF);
    int quarnePICT(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneWMF(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneEPS(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneJP2(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneTIFF(const BufferPtr& data, const std::string& from, const std::string& originally, bool doRAWRecovery);
    int quarneCRW(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneRAF(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneMRW(const BufferPtr& data, const std::string& from, const std::string& originally);
    // Converts the raw file at `from` (read from disk) to "jpg" or "tiff"; true when reported.
    bool quarneRAW(const BufferPtr& data, const std::string& from, const std::string& originally,
                   const std::string& format);
    // Photo thumbnail caches: with data one record (1 when it was a picture);
    // without, every record of the file at `from`, read one at a time.
    int quarneIThumb(const BufferPtr& data, const std::string& from, const std::string& originally);
    // Thumb32/Thumb64 tile files as contact sheets; returns the sheets saved.
    int quarneThumbsFromIPhoto(const BufferPtr& data, const std::string& from, const std::string& originally);
    // A whole icon family as one TIFF; 1 when it was decoded and saved.
    int quarneIcns(const BufferPtr& data, const std::string& from, const std::string& originally);

    // Compressed streams and archives. What they unpack is handed back to
    // the scanner one level below `recursionLevel`.
    int quarneDeflate(const BufferPtr& data, const std::string& from, const std::string& originally,
                      bool saveInflates, int recursionLevel);
    int quarneGZip(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel);
    int quarneZip(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel);
    int quarneCAB(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel);
    int quarneCHM(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel);
    int quarneInstallShieldCAB(const BufferPtr& data, const std::string& from, const std::string& originally,
                               int recursionLevel);
    int quarneRAR(const BufferPtr& data, const std::string& from, const std::string& originally);

    // Movies and Flash: QuickTime and ISO base-media files (and the images
    // built like them), MPEG, AVI, Flash video and movies, Windows Media.
    int quarneMOV(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneMPEG(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneAVI(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneFLV(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneSWF(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneWMV(const BufferPtr& data, const std::string& from, const std::string& originally);
    // PDF documents: every complete one in a buffer, measured by its end
    // markers; a buffer that is one also has its images taken out. Page text
    // as "txt" (any format but "rtf") or as "rtf" and "docx". PostScript
    // files (read from `from`) converted to PDF and searched.
    int quarnePDF(const BufferPtr& data, const std::string& from, const std::string& originally, bool saveTiffCopy);
    int quarneForTextWithPDFKit(const BufferPtr& data, const std::string& from, const std::string& originally,
                                const std::string& format, const std::string& encodingName);
    int quarnePostScript(const BufferPtr& data, const std::string& from, const std::string& originally,
                         std::chrono::milliseconds timeout = std::chrono::seconds(limits::kPostScriptTimeoutSeconds));
    // OLE compound files (older Office documents, mail items): compound files
    // anywhere in a buffer rebuilt from their sector chains and handed back
    // one level below `recursionLevel`, embedded ones saved; and a compound
    // input read stream by stream, each stream handed back.
    int quarnePOIFS(const BufferPtr& data, const std::string& from, const std::string& originally, int recursionLevel);
    int quarneOffice(const BufferPtr& data, const std::string& from, const std::string& originally);
    // The text of a works-suite word-processor document, saved as text and as docx.
    int quarneWPS(const BufferPtr& data, const std::string& from, const std::string& originally);
    // Sound files: MPEG audio named by its ID3 title, AIFF, Sun/NeXT AU,
    // RIFF WAVE (and WebP, saved also as HEIF), Core Audio; sound resources
    // are read by the scanner's resource-fork step (quarneSND finds nothing).
    int quarneMP3(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneAIFF(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneAU(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneWAV(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneCAF(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneSND(const BufferPtr& data, const std::string& from, const std::string& originally);
    // Web and mail documents: pages, addresses, RTF documents, XMP map
    // positions and base64 blocks. quarneURL, quarneRTF and quarneXMP
    // report through saves only and return 0.
    int quarneHTML(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneURL(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneRTF(const BufferPtr& data, const std::string& from, const std::string& originally);
    int quarneXMP(const BufferPtr& data, const std::string& from, const std::string& originally);

private:
    std::mutex quickStopMutex_;
    std::atomic<uint64_t>* quickStopPtr_ = nullptr;
    uint64_t quickStopValue_ = 0;
};

// Arms quick stop for the lifetime of a scope.
class QuickStopScope {
public:
    QuickStopScope(Quarner& q, std::atomic<uint64_t>* word, uint64_t stopValue) : q_(q) {
        q_.enableQuickStop(word, stopValue);
    }
    ~QuickStopScope() { q_.disableQuickStop(); }
    QuickStopScope(const QuickStopScope&) = delete;
    QuickStopScope& operator=(const QuickStopScope&) = delete;

private:
    Quarner& q_;
};

// First position within the first `length` bytes where the whole needle
// matches; none when the needle is longer than length.
std::optional<size_t> memnstr(ByteView bytes, std::string_view needle, size_t length);
// True when `ch` occurs at a position from `position` down to `lowerBound`
// (both included); the highest such position is stored back.
bool ScanBackToChar(ByteView bytes, size_t& position, size_t lowerBound, uint8_t ch);

}  // namespace siltra
