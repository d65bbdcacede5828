// Encapsulated PostScript: the text of the document is followed to its end
// marker; binary sections and XMP packets inside it are stepped over.
#include <algorithm>
#include <atomic>
#include <deque>

#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/format_table.h"
#include "extractors/legacy_adapter.h"

namespace siltra {
namespace {

constexpr uint64_t kMaxEPS = 104'857'600;
constexpr std::string_view kSignature = "%!PS-Adobe";

bool IsLineBreak(uint8_t b) { return b == '\r' || b == '\n'; }
bool EndsText(uint8_t b) { return b >= 0x80 || b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r'); }

// Where the next occurrence of a section's closing marker lies, at or after a
// position: the marker counts only when it starts more than `margin` bytes
// before the end. The last answer is kept, so documents met inside one
// another share one search instead of each scanning the section again.
class MarkerSearch {
public:
    MarkerSearch(ByteView v, std::string_view marker, size_t margin) : v_(v), marker_(marker), margin_(margin) {}

    // The marker's position at or after `from`, or the buffer's length.
    size_t from(size_t from) {
        if (from >= askedFrom_ && from <= answer_) return answer_;
        askedFrom_ = from;
        answer_ = v_.size();
        const size_t limit = v_.size() > margin_ ? v_.size() - margin_ : 0;  // positions below it count
        if (from < limit)
            if (auto at = v_.first(limit - 1 + marker_.size()).find(marker_, from)) answer_ = *at;
        return answer_;
    }

private:
    ByteView v_;
    std::string_view marker_;
    size_t margin_;
    size_t askedFrom_ = SIZE_MAX, answer_ = 0;
};

}  // namespace

int Quarner::quarneEPS(const BufferPtr& data, const std::string& path, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < 101) return 0;
    std::string original = path;
    int found = 0;
    MarkerSearch endBinary(v, "%%EndBinary", 11), endPacket(v, "%end_xml_packet", 15);
    // Signatures that an earlier walk passed in text and before any trailer,
    // when that walk found no end: a walk from them goes the same way, so
    // they are known to find none either.
    std::deque<size_t> knownOpen;
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < D - 10) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, kSignature, cursor.load(), D - 10, cursor, D - 10);
        if (!hit) break;
        const size_t start = *hit;
        size_t end = D;
        bool ended = false;
        while (!knownOpen.empty() && knownOpen.front() < start) knownOpen.pop_front();
        if (!knownOpen.empty() && knownOpen.front() == start) {
            knownOpen.pop_front();
        } else {
            size_t j = start, lineStart = start;
            bool trailer = false, skip = false;
            std::deque<size_t> sameWay;
            while (j < D) {
                if (skip) {
                    // To just past the start of the first closing marker, as a
                    // byte-by-byte look for either would go.
                    j = std::min(endBinary.from(j), endPacket.from(j));
                    if (j < D) ++j, skip = false;
                    continue;
                }
                if (IsLineBreak(v.at(j))) {
                    while (j < D && IsLineBreak(v.at(j))) ++j;
                    lineStart = j;
                    continue;
                }
                if (!trailer && j > start && v.matches(j, kSignature)) sameWay.push_back(j);
                if (j < D - 9 && v.matches(j, "%%Trailer")) trailer = true;
                if ((j < D - 9 && v.matches(j, "%%BeginBinary")) || (j < D - 17 && v.matches(j, "%begin_xml_packet"))) {
                    skip = true;
                    ++j;
                    continue;
                }
                bool endFound = false;
                if (trailer) {
                    if (j <= D - 5 && v.matches(j, "%%EOF")) j += 5, endFound = true;
                    if (j <= D - 6 && v.matches(j, "exec\r\r")) j += 6, endFound = true;
                    if (j <= D - 6 && v.matches(j, "exec\n\n")) j += 6, endFound = true;
                    if (v.matches(j, "_E end")) j += 6, endFound = true;
                }
                if (j >= D) {
                    // The end marker closes the buffer: a complete document.
                    if (endFound) end = D, ended = true;
                    break;
                }
                if (EndsText(v.at(j))) {
                    end = lineStart;
                    ended = true;
                    break;
                }
                if (endFound) {
                    end = j;
                    ended = true;
                    break;
                }
                ++j;
            }
            if (!ended) knownOpen = std::move(sameWay);
        }
        if (!ended) {
            // No end marker before the end of the buffer. The document is kept
            // up to the next one's signature: the next search starts there,
            // and a document that never ends would otherwise be saved again
            // inside every later one.
            end = D;
            if (auto next = v.find(kSignature, start + kSignature.size())) end = *next;
            original = DeletingPathExtension(LastPathComponent(path)) + "-no-trailer-found";
        } else if (end < D && IsLineBreak(v.at(end))) {
            ++end;
        }
        if (end > D || end == start) {
            cursor.store(end + 10);
            continue;
        }
        const uint64_t length = std::min<uint64_t>(end - start, kMaxEPS);
        if (start == 0 && length > D - 8) c.setAtomicFileFound(true);
        c.saveQuarne(data, start, length, "eps", original, originally, found);
        ++found;
        cursor.store(start + length);
    }
    return found;
}

// ---- rows ----

FormatRow EPSFormat() {
    using namespace std::string_view_literals;
    return {.type = "eps", .preferenceKey = "scanForEPS", .passes = {{{Plain<&Quarner::quarneEPS>}, RunMode::Queued}},
            .fuzzSeed = "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginBinary: 2\n\x80\x81\n%%EndBinary\n%%Trailer\n%%EOF\n"sv};
}

}  // namespace siltra
