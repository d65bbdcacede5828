// Encapsulated PostScript: the text of the document is followed to its end
// marker; binary sections and XMP packets inside it are stepped over.
#include <algorithm>
#include <deque>

#include "engine/format_table.h"
#include "engine/paths.h"
#include "extractors/media/still_images.h"

namespace siltra {
namespace {

constexpr uint64_t kMaxEPS = 104'857'600;
constexpr Signature kEPSSignature{.bytes = "%!PS-Adobe"};
constexpr std::string_view kSignature = kEPSSignature.bytes;

bool IsLineBreak(uint8_t b) { return b == '\r' || b == '\n'; }
bool EndsText(uint8_t b) { return b >= 0x80 || b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r'); }

// Where the next occurrence of a section's closing marker lies, at or after a
// position: the marker counts only when it starts more than `margin` bytes
// before the end. The last answer is kept, so documents met inside one
// another share one search instead of each scanning the section again.
class MarkerSearch {
public:
    MarkerSearch(std::string_view marker, size_t margin) : marker_(marker), margin_(margin) {}

    // The marker's position in `v` at or after `from`, or the buffer's length.
    size_t from(ByteView v, size_t from) {
        if (from >= askedFrom_ && from <= answer_) return answer_;
        askedFrom_ = from;
        answer_ = v.size();
        const size_t limit = v.size() > margin_ ? v.size() - margin_ : 0;  // positions below it count
        if (from < limit)
            if (auto at = v.first(limit - 1 + marker_.size()).find(marker_, from)) answer_ = *at;
        return answer_;
    }

private:
    std::string_view marker_;
    size_t margin_;
    size_t askedFrom_ = SIZE_MAX, answer_ = 0;
};

// What lasts over the windows of one buffer.
struct EPSSearch {
    MarkerSearch endBinary{"%%EndBinary", 11}, endPacket{"%end_xml_packet", 15};
    // Signatures that an earlier walk passed in text and before any trailer,
    // when that walk found no end: a walk from them goes the same way, so
    // they are known to find none either.
    std::deque<size_t> knownOpen;
    // Once a document ran to the end of the buffer, later finds are named for it.
    bool noTrailer = false;
};

}  // namespace

int quarneEPS(ExtractorCall& c) {
    const ByteView v = c.view();
    const size_t D = v.size();
    if (D < 101) return 0;
    EPSSearch& st = c.state<EPSSearch>();
    c.scan(kEPSSignature, D - 10, [&](uint64_t start) -> std::optional<uint64_t> {
        size_t end = D;
        bool ended = false;
        std::deque<size_t>& knownOpen = st.knownOpen;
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
                    j = std::min(st.endBinary.from(v, j), st.endPacket.from(v, j));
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
            end = v.find(kSignature, start + kSignature.size()).value_or(D);
            st.noTrailer = true;
        } else if (end < D && IsLineBreak(v.at(end))) {
            ++end;
        }
        if (end > D || end == start) return end + 10;
        const uint64_t length = std::min<uint64_t>(end - start, kMaxEPS);
        const std::string original =
            st.noTrailer ? DeletingPathExtension(LastPathComponent(c.from())) + "-no-trailer-found" : c.from();
        c.emit(start, length, "eps", original);
        return start + length;
    });
    return c.found();
}

// ---- rows ----

FormatRow EPSFormat() {
    using namespace std::string_view_literals;
    return {.type = "eps", .preferenceKey = "scanForEPS", .passes = {{{quarneEPS}, RunMode::Queued, true}},
            .signatures = {&kEPSSignature},
            .fuzzSeed = "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginBinary: 2\n\x80\x81\n%%EndBinary\n%%Trailer\n%%EOF\n"sv};
}

}  // namespace siltra
