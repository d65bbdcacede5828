// Windows Media (ASF) files. The length is what the file records: the file
// size in its File Properties object, else the sum of its top-level objects
// (header, data, indexes); only a header that does not fit leaves a guess.
#include <algorithm>
#include <array>
#include <string>

#include "engine/format_table.h"
#include "engine/paths.h"
#include "extractors/archives/archives.h"
#include "extractors/media/movies.h"

namespace siltra {
namespace {

using Guid = std::array<uint8_t, 16>;
// The header object's identifier starts a file.
constexpr Signature kHeaderObject{.bytes = std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11"
                                                             "\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)};
constexpr Guid kFilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Objects that follow the header at the top level.
constexpr std::array<Guid, 5> kTopLevelObjects = {{
    {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},  // data
    {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},  // simple index
    {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},  // index
    {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},  // media object index
    {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C},  // timecode index
}};
// Every object: GUID and 64-bit size. The header object adds a child count
// and two reserved bytes before its children.
constexpr uint64_t kObjectHeader = 24, kHeaderObjectFixed = 30;
// File Properties: file size at 40, flags at 88 (bit 0: broadcast, size unknown).
constexpr uint64_t kFileSizeAt = 40, kFlagsAt = 88, kFilePropertiesSize = 104;
constexpr uint32_t kBroadcastFlag = 1;
// The guess: the simple index object's start plus this much for it.
constexpr uint64_t kIndexAllowance = 2'000;
constexpr uint64_t kMinASFLength = 1'001;
// The codec names are looked for in the header's first bytes.
constexpr uint64_t kCodecSearchSpan = 7'000;

std::string_view AsString(const Guid& g) { return {reinterpret_cast<const char*>(g.data()), g.size()}; }

bool GuidAt(ByteView v, uint64_t at, const Guid& g) { return v.matches(at, AsString(g)); }

// The file size the header records, when it is known and fits.
std::optional<uint64_t> RecordedFileSize(ByteView v, uint64_t i, uint64_t headerSize) {
    const uint64_t headerEnd = i + headerSize;
    for (uint64_t p = i + kHeaderObjectFixed; p + kObjectHeader <= headerEnd;) {
        const uint64_t size = v.u64le(p + 16).value_or(0);
        if (size < kObjectHeader || size > headerEnd - p) return std::nullopt;
        if (GuidAt(v, p, kFilePropertiesObject)) {
            if (size < kFilePropertiesSize) return std::nullopt;
            const uint64_t fileSize = v.u64le(p + kFileSizeAt).value_or(0);
            const uint32_t flags = v.u32le(p + kFlagsAt).value_or(kBroadcastFlag);
            if ((flags & kBroadcastFlag) || fileSize < headerSize || fileSize > v.size() - i) return std::nullopt;
            return fileSize;
        }
        p += size;
    }
    return std::nullopt;
}

// The header and the top-level objects after it, as far as they fit.
uint64_t TopLevelEnd(ByteView v, uint64_t i, uint64_t headerSize) {
    uint64_t p = i + headerSize;
    for (;;) {
        if (std::none_of(kTopLevelObjects.begin(), kTopLevelObjects.end(), [&](const Guid& g) { return GuidAt(v, p, g); }))
            return p;
        const uint64_t size = v.u64le(p + 16).value_or(0);
        const auto next = CheckedAdd(p, size);
        if (size < kObjectHeader || !next || *next > v.size()) return p;
        p = *next;
    }
}

}  // namespace

int quarneWMV(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 101) return 0;
    const std::string& from = c.from();
    c.scan(kHeaderObject, D - 16, [&](uint64_t i) -> std::optional<uint64_t> {
        const uint64_t headerSize = v.u64le(i + 16).value_or(0);
        uint64_t length = 0;
        if (headerSize >= kHeaderObjectFixed && headerSize <= D - i) {
            // The recorded size counts only for a file whose data object
            // follows its header: a header kept alone (stripped, or carved
            // apart) records the size of a file that is not there.
            const uint64_t objectsEnd = TopLevelEnd(v, i, headerSize);
            const auto recorded = RecordedFileSize(v, i, headerSize);
            const bool dataFollows = objectsEnd > i + headerSize;
            length = recorded && dataFollows && *recorded >= objectsEnd - i ? *recorded : objectsEnd - i;
        } else {
            // The header is cut short: guess from the simple index object,
            // looked for up to the next file's header.
            const uint64_t limit = v.find(kHeaderObject.bytes, i + 16).value_or(D - 16);
            const auto index = v.sub(i, limit - i).find(AsString(kTopLevelObjects[1]).substr(0, 8));
            if (!index) return i + 16;
            length = std::min(*index + kIndexAllowance, D - i);
        }
        if (length < kMinASFLength) return i + 16;
        // The video codec's number goes into the name: "name.3.wmv" for WMV3.
        const ByteView head = v.sub(i, std::min(i + kCodecSearchSpan, D - 16) - i);
        int codec = 0;
        for (int m = 3; m >= 1 && codec == 0; --m)
            if (head.find("WMV" + std::to_string(m))) codec = m;
        std::string original = from;
        if (codec != 0) {
            const std::string extension = PathExtension(from);
            original = DeletingPathExtension(from) + "." + std::to_string(codec) + (extension.empty() ? "" : "." + extension);
        }
        c.emit(i, length, "wmv", original);
        return i + length;
    });
    return c.found();
}

// ---- rows ----

FormatRow WMVFormat() {
    using namespace std::string_view_literals;
    return {.type = "wmv", .preferenceKey = "scanForWMV", .passes = {{{quarneWMV}, RunMode::Queued, true}},
            .signatures = {&kHeaderObject},
            // A header object of 1,024 bytes whose File Properties object
            // records a seekable file of that size.
            .fuzzSeed = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C" "\0\x04\0\0\0\0\0\0"
                        "\x01\0\0\0" "\x01\x02"
                        "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65" "\x68\0\0\0\0\0\0\0"
                        "0123456789abcdef" "\0\x04\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0"
                        "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\x02\0\0\0"
                        "\0\x10\0\0" "\0\x10\0\0" "\0\0\0\0"sv,
            .progressAfterQueuedRun = true};
}

}  // namespace siltra
