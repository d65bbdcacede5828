// RAR archives inside self-extracting executables, measured by walking
// their blocks to the end-of-archive block. Every header's CRC is checked,
// so the bytes "Rar!" in code or data rarely pass for an archive. They are
// saved as found, not unpacked.
#include <zlib.h>

#include "engine/paths.h"
#include "extractors/archives/archives.h"

namespace siltra {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kMarker4 = "Rar!\x1A\x07\x00"sv;
constexpr std::string_view kMarker5 = "Rar!\x1A\x07\x01\x00"sv;
constexpr size_t kMinBuffer = 101;
// Far more blocks than any archive holds; each block is at least 6 bytes,
// so the walk is linear anyway, and this keeps it short on hostile input.
constexpr uint64_t kMaxBlocks = 4'000'000;
// Version 5 headers are at most 2 MiB (a three-byte size).
constexpr uint64_t kMaxHeader5 = 2ull << 20;

// RAR 4 block types.
constexpr uint8_t kMainHead4 = 0x73, kFileHead4 = 0x74, kNewSub4 = 0x7A, kEndArc4 = 0x7B;
// RAR 5 header types.
constexpr uint64_t kMainHead5 = 1, kEndArc5 = 5;
// A main archive header is a few dozen bytes; a locator or comment adds little.
constexpr uint64_t kMaxMainHeader = 4096;

// Headers are small (at most 64 KiB or 2 MiB), so one call of zlib covers one.
uint32_t CRC(ByteView bytes) {
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// RAR 4: the marker block (7 bytes), then blocks of CRC (2), type (1),
// flags (2), header size (2), the 32-bit data size when flagged (always for
// files) and, for files, the high 32 bits of the packed size at +32.
std::optional<uint64_t> MeasureRAR4(ByteView v, uint64_t start) {
    uint64_t p = start + kMarker4.size(), end = 0;
    bool mainWalked = false;
    for (uint64_t blocks = 0; blocks < kMaxBlocks; ++blocks) {
        ByteCursor h(v, p);
        const uint16_t crc = h.u16le();
        const uint8_t type = h.u8();
        const uint16_t flags = h.u16le(), size = h.u16le();
        if (!h.ok() || size < 7 || !v.has(p, size)) break;
        // The main header comes first; another marker begins another archive.
        // The cheap tests go before the checksum, which markers in other data
        // would otherwise make the scan compute over and over.
        if (mainWalked ? type < kMainHead4 || type > kEndArc4 : type != kMainHead4) break;
        if (!mainWalked && size > kMaxMainHeader) break;
        // The CRC covers the header from its type on; its low 16 bits are kept.
        if (static_cast<uint16_t>(CRC(v.sub(p + 2, size - 2u))) != crc) break;
        uint64_t length = size;
        const bool file = type == kFileHead4 || type == kNewSub4;
        if ((flags & 0x8000) || file) {
            const auto dataSize = v.u32le(p + 7);
            if (size < 11 || !dataSize) break;
            length += *dataSize;
            if (file && (flags & 0x0100)) {
                const auto highPacked = v.u32le(p + 32);
                if (size < 36 || !highPacked) break;
                length += uint64_t{*highPacked} << 32;
            }
        }
        const auto next = CheckedAdd(p, length);
        if (!next || *next > v.size()) break;
        mainWalked = true;
        p = end = *next;
        if (type == kEndArc4) break;
    }
    if (!mainWalked) return std::nullopt;
    return end - start;
}

// A variable-length integer below `limit`: 7 bits a byte, low bits first,
// the high bit continuing; at most 10 bytes and 64 bits.
std::optional<uint64_t> ReadVint(ByteView v, uint64_t& p, uint64_t limit) {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (p >= limit) return std::nullopt;
        const auto b = v.u8(p);
        if (!b) return std::nullopt;
        ++p;
        if (i == 9 && (*b & 0x7F) > 1) return std::nullopt;
        value |= static_cast<uint64_t>(*b & 0x7F) << (7 * i);
        if (!(*b & 0x80)) return value;
    }
    return std::nullopt;
}

// RAR 5: the marker (8 bytes), then blocks of CRC32 (4), header size, type,
// flags, the extra area's size (flags & 1) and the data size (flags & 2),
// all variable-length; the CRC covers the header from its size on.
std::optional<uint64_t> MeasureRAR5(ByteView v, uint64_t start) {
    uint64_t p = start + kMarker5.size(), end = 0;
    bool mainWalked = false;
    for (uint64_t blocks = 0; blocks < kMaxBlocks; ++blocks) {
        const auto crc = v.u32le(p);
        if (!crc) break;
        uint64_t q = p + 4;
        const auto headerSize = ReadVint(v, q, v.size());
        if (!headerSize || *headerSize == 0 || *headerSize > kMaxHeader5 || !v.has(q, *headerSize)) break;
        const uint64_t headerEnd = q + *headerSize;
        uint64_t typeAt = q;
        const auto typeFirst = ReadVint(v, typeAt, headerEnd);
        if (!typeFirst || (mainWalked ? *typeFirst < kMainHead5 || *typeFirst > kEndArc5 : *typeFirst != kMainHead5)) break;
        if (!mainWalked && *headerSize > kMaxMainHeader) break;
        if (CRC(v.sub(p + 4, headerEnd - (p + 4))) != *crc) break;
        const auto type = ReadVint(v, q, headerEnd);
        const auto flags = ReadVint(v, q, headerEnd);
        if (!type || !flags) break;
        if ((*flags & 1) && !ReadVint(v, q, headerEnd)) break;
        uint64_t dataSize = 0;
        if (*flags & 2) {
            const auto size = ReadVint(v, q, headerEnd);
            if (!size) break;
            dataSize = *size;
        }
        if (mainWalked ? *type < kMainHead5 || *type > kEndArc5 : *type != kMainHead5) break;
        const auto next = CheckedAdd(headerEnd, dataSize);
        if (!next || *next > v.size()) break;
        mainWalked = true;
        p = end = *next;
        if (*type == kEndArc5) break;
    }
    if (!mainWalked) return std::nullopt;
    return end - start;
}

}  // namespace

std::optional<uint64_t> MeasureRAR(ByteView v, size_t start) {
    if (v.matches(start, kMarker4)) return MeasureRAR4(v, start);
    if (v.matches(start, kMarker5)) return MeasureRAR5(v, start);
    return std::nullopt;
}

int quarneRAR(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    // Only self-extracting executables are searched: elsewhere a RAR is a
    // file of its own, found whole.
    if (L < kMinBuffer || !v.matches(0, "MZ")) return 0;
    const std::string original = DeletingPathExtension(c.originally());
    c.scan(kRARMarker, L - 8, [&](uint64_t start) -> std::optional<uint64_t> {
        const auto length = MeasureRAR(v, start);
        if (!length) return start + kRARMarker.size();
        c.emit(start, *length, "rar", original);
        return start + *length;
    });
    return c.found();
}

}  // namespace siltra
