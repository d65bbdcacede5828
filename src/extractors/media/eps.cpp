// Encapsulated PostScript: the text of the document is followed to its end
// marker; binary sections and XMP packets inside it are stepped over.
#include <atomic>

#include "engine/paths.h"
#include "engine/quarner.h"

namespace siltra {
namespace {
constexpr uint64_t kMaxEPS = 104'857'600;
bool IsLineBreak(uint8_t b) { return b == '\r' || b == '\n'; }
bool EndsText(uint8_t b) { return b >= 0x80 || b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r'); }
}  // namespace

int Quarner::quarneEPS(const BufferPtr& data, const std::string& path, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const size_t D = v.size();
    if (D < 101) return 0;
    std::string original = path;
    int found = 0;
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < D - 10) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, "%!PS-Adobe", cursor.load(), D - 10, cursor, D - 10);
        if (!hit) break;
        const size_t start = *hit;
        size_t j = start, lineStart = start, end = D;
        bool trailer = false, skip = false, ended = false;
        while (j < D) {
            if (skip) {
                if ((j < D - 11 && v.matches(j, "%%EndBinary")) || (j < D - 15 && v.matches(j, "%end_xml_packet")))
                    skip = false;
                ++j;
                continue;
            }
            if (IsLineBreak(v.at(j))) {
                while (j < D && IsLineBreak(v.at(j))) ++j;
                lineStart = j;
                continue;
            }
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
        if (!ended) {
            // Ran to the end of the buffer without an end marker.
            end = D;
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
        // A document without an end marker is kept to the end of the buffer,
        // but what follows its signature is still searched: a binary section
        // that never closed would otherwise hide every later document.
        cursor.store(ended ? start + length : start + 10);
    }
    return found;
}

}  // namespace siltra
