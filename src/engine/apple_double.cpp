/*
 * Reads a file's resource fork or Finder type and creator from its AppleDouble companion.
 * AppleDoublePath names the companion, FindAppleDoubleEntry walks the entry table that follows the
 * header of AppleDouble or AppleSingle bytes, and the two readers check that the companion is a
 * regular file, read it up to a size cap and take out one entry.
 */
#include "engine/apple_double.h"

#include <sys/stat.h>

namespace siltra {
namespace {
constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr size_t kEntryCountOffset = 24;  // magic, version, 16 filler bytes
constexpr size_t kFirstEntry = 26;
constexpr size_t kEntrySize = 12;         // id, offset, length
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;
constexpr size_t kMaxCompanion = 64u << 20;
}  // namespace

std::string AppleDoublePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A name without a folder only gets the prefix; "dir/a.txt" becomes "dir/._a.txt".
    if (slash == std::string::npos) return "._" + path;
    return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

std::optional<AppleDoubleEntry> FindAppleDoubleEntry(ByteView b, uint32_t id) {
    const auto magic = b.u32be(0);
    // Fewer than four bytes or any other magic gives nothing.
    if (!magic || (*magic != kAppleDoubleMagic && *magic != kAppleSingleMagic)) return std::nullopt;
    const auto count = b.u16be(kEntryCountOffset);
    if (!count) return std::nullopt;
    for (size_t i = 0; i < *count; ++i) {
        // Entry i starts at 26 + 12 * i; the third (i = 2) starts at 50.
        ByteCursor c(b, kFirstEntry + i * kEntrySize);
        const uint32_t entryId = c.u32be();
        const uint32_t offset = c.u32be();
        const uint32_t length = c.u32be();
        if (!c.ok()) return std::nullopt;
        // The first entry with the id whose range fits in the bytes wins; others are passed over.
        if (entryId == id && b.has(offset, length)) return AppleDoubleEntry{offset, length};
    }
    return std::nullopt;
}

BufferPtr ReadResourceFork(const std::string& path) {
    const std::string companion = AppleDoublePath(path);
    struct stat st {};
    // Folders and other non-regular companions are turned away before any read.
    if (stat(companion.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // At most 64 MiB of the companion is read.
    auto r = ReadWholeFile(companion, kMaxCompanion);
    if (!r.buffer) return nullptr;
    auto e = FindAppleDoubleEntry(r.buffer->view(), kResourceForkId);
    if (!e || e->length == 0) return nullptr;
    // The fork is copied into a new buffer, since the companion's buffer goes away when this
    // returns.
    return MakeBuffer(r.buffer->view().sub(e->offset, e->length));
}

std::optional<FinderInfo> ReadAppleDoubleFinderInfo(const std::string& path) {
    const std::string companion = AppleDoublePath(path);
    struct stat st {};
    if (stat(companion.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only the first 4096 bytes are read, so an entry lying beyond them fails the range check.
    auto r = ReadWholeFile(companion, 4096);
    if (!r.buffer) return std::nullopt;
    ByteView v = r.buffer->view();
    auto e = FindAppleDoubleEntry(v, kFinderInfoId);
    if (!e || e->length < 8) return std::nullopt;
    // Type then creator, big-endian; the range check in FindAppleDoubleEntry has made sure both
    // words are there.
    return FinderInfo{*v.u32be(e->offset), *v.u32be(e->offset + 4)};
}

}  // namespace siltra
