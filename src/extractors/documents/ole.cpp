// OLE compound files. The header (the first sector) lists the sectors of
// the allocation table (FAT), 109 of them in the header and 127 more in each
// extension sector; FAT entry k names the sector after sector k in its
// chain. Every structure read from the file is hostile: chains may loop or
// leave the file, counts may lie, so every walk keeps a visited set and
// every read goes through the checked view.
#include "extractors/documents/ole.h"

#include <algorithm>
#include <atomic>

#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "engine/format_table.h"

namespace siltra {
namespace {

// FAT entry markers; above the last regular sector also stand the marks of
// FAT sectors (0xFFFFFFFD) and extension sectors (0xFFFFFFFC), which belong
// to no chain.
constexpr uint32_t kLastRegularSector = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;

// Header fields.
constexpr size_t kSectorShiftAt = 30;
constexpr size_t kMiniSectorShiftAt = 32;
constexpr size_t kFATSectorCountAt = 44;
constexpr size_t kFirstDirectorySectorAt = 48;
constexpr size_t kFirstMiniFATSectorAt = 60;
constexpr size_t kFirstExtensionSectorAt = 68;
constexpr size_t kHeaderFATListAt = 76;
constexpr size_t kHeaderFATSectors = 109;

// Directory entries.
constexpr size_t kDirectoryEntrySize = 128;
constexpr size_t kNameLengthAt = 64;
constexpr size_t kEntryTypeAt = 66;
constexpr size_t kLeftSiblingAt = 68;
constexpr size_t kRightSiblingAt = 72;
constexpr size_t kChildAt = 76;
constexpr size_t kStartSectorAt = 116;
constexpr size_t kStreamSizeAt = 120;
constexpr uint8_t kStorage = 1, kStream = 2, kRoot = 5;

// The size a header's FAT-sector count claims: 128 sectors of 512 bytes
// per FAT sector, capped for counts beyond any real file.
constexpr uint64_t kBytesPerFATSector = 128 * 512;
constexpr uint64_t kFATSectorsTrusted = 30000;
constexpr uint64_t kLargestClaim = 2'000'000'000;

// Streams below this length live in the mini stream, in 64-byte sectors.
constexpr uint64_t kMiniStreamCutoff = 4096;
constexpr uint32_t kMiniSectorSize = 64;

bool IsChainEntry(uint32_t e) { return e <= kLastRegularSector || e == kEndOfChain; }

// A compound file's geometry and allocation table, read from its header.
struct AllocationTable {
    uint32_t sectorSize = 512;
    // Sectors that start inside the data; sector n starts at (n + 1) x size.
    uint64_t sectorsInData = 0;
    std::vector<uint32_t> next;          // FAT entry of each sector it describes
    uint64_t highestTableSector = 0;     // of the FAT and extension sectors
    bool anyTableSector = false;

    // Sector n clipped to the data; empty when it starts past its end.
    ByteView sector(ByteView v, uint64_t n) const {
        if (n >= sectorsInData) return {};
        const uint64_t at = (n + 1) * sectorSize;
        return v.sub(at, std::min<uint64_t>(sectorSize, v.size() - at));
    }
    uint32_t entry(uint64_t n) const { return n < next.size() ? next[n] : kFree; }
};

// The sector size a header declares: 512 or 4096 bytes (only 512 when
// `only512`), with 64-byte mini sectors.
std::optional<uint32_t> SectorSize(ByteView v, bool only512) {
    if (!v.matches(0, kOLESignature)) return std::nullopt;
    const auto shift = v.u16le(kSectorShiftAt);
    const auto miniShift = v.u32le(kMiniSectorShiftAt);  // with the reserved word after it
    if (!shift || !miniShift || *miniShift != 6) return std::nullopt;
    if (*shift == 9) return 512;
    if (*shift == 12 && !only512) return 4096;
    return std::nullopt;
}

// The FAT as the header and its extension sectors list it. A FAT sector
// outside the data describes its sectors as free, so later entries keep
// their places; the extension chain ends at a sector outside the data or
// one already read (its count in the header is not trusted); the table
// stops once it describes every sector of the data.
AllocationTable ReadAllocationTable(ByteView v, uint32_t sectorSize) {
    AllocationTable t;
    t.sectorSize = sectorSize;
    t.sectorsInData = v.size() > sectorSize ? (v.size() - sectorSize + sectorSize - 1) / sectorSize : 0;
    const uint32_t perSector = sectorSize / 4;
    const uint32_t perExtension = perSector - 1;
    const uint32_t fatSectors = v.u32le(kFATSectorCountAt).value_or(0);
    std::vector<bool> extensionSeen;
    ByteView extension;
    uint32_t nextExtension = v.u32le(kFirstExtensionSectorAt).value_or(kEndOfChain);
    auto noteTableSector = [&t](uint64_t s) {
        t.highestTableSector = t.anyTableSector ? std::max(t.highestTableSector, s) : s;
        t.anyTableSector = true;
    };
    for (uint64_t j = 0; j < fatSectors && t.next.size() < t.sectorsInData; ++j) {
        uint32_t fatSector;
        if (j < kHeaderFATSectors) {
            fatSector = v.u32le(kHeaderFATListAt + 4 * j).value_or(kFree);
        } else {
            const uint64_t slot = (j - kHeaderFATSectors) % perExtension;
            if (slot == 0) {
                if (nextExtension >= t.sectorsInData) break;
                if (extensionSeen.empty()) extensionSeen.resize(t.sectorsInData);
                if (extensionSeen[nextExtension]) break;
                extensionSeen[nextExtension] = true;
                noteTableSector(nextExtension);
                extension = t.sector(v, nextExtension);
                nextExtension = extension.u32le(4 * perExtension).value_or(kEndOfChain);
            }
            fatSector = extension.u32le(4 * slot).value_or(kFree);
        }
        const ByteView entries = t.sector(v, fatSector);
        if (fatSector < t.sectorsInData) noteTableSector(fatSector);
        for (uint32_t k = 0; k < perSector; ++k) t.next.push_back(entries.u32le(4 * k).value_or(kFree));
    }
    return t;
}

uint64_t Extent(ByteView v, const AllocationTable& t) {
    uint64_t highest = t.anyTableSector ? t.highestTableSector : 0;
    bool any = t.anyTableSector;
    for (uint64_t k = t.next.size(); k-- > 0;) {
        if (t.next[k] == kFree) continue;
        if (!any || k > highest) highest = k;
        any = true;
        break;
    }
    const uint64_t extent = any ? (highest + 2) * t.sectorSize : t.sectorSize;
    return std::min<uint64_t>(extent, v.size());
}

// Appends the chain from `start` until `size` bytes are read (all of it
// with no size), the chain ends or leaves the data, or it reaches a sector
// already read: a loop or a sector two chains claim ends it.
template <typename Append>
void WalkChain(uint64_t start, uint64_t sectorCount, uint32_t sectorSize, std::vector<bool>& visited,
               std::optional<uint64_t> size, const std::vector<uint32_t>& next, Append&& append) {
    uint64_t left = size.value_or(UINT64_MAX);
    uint64_t s = start;
    while (left > 0 && s < sectorCount && s < visited.size() && !visited[s]) {
        visited[s] = true;
        const uint64_t take = std::min<uint64_t>(left, sectorSize);
        if (!append(s, take)) break;
        left -= take;
        const uint32_t e = s < next.size() ? next[s] : kFree;
        if (e > kLastRegularSector) break;
        s = e;
    }
}

struct DirectoryEntry {
    std::string name;
    uint8_t type = 0;
    uint32_t left = kFree, right = kFree, child = kFree, start = kEndOfChain;
    uint64_t size = 0;
};

// A directory name: UTF-16LE up to its length field (at most 32 units) or
// its first zero unit, as UTF-8; a leading control character (the marker of
// property streams, "\x05SummaryInformation") is dropped.
std::string DecodeName(ByteView entry) {
    const size_t bytes = std::min<size_t>(entry.u16le(kNameLengthAt).value_or(0), kNameLengthAt);
    std::string out = UTF8FromUTF16(UTF16UpToNul(entry.first(bytes)), ByteOrder::LittleEndian);
    if (!out.empty() && static_cast<unsigned char>(out.front()) < 32) out.erase(0, 1);
    return out;
}

}  // namespace

std::optional<uint64_t> CompoundFileExtent(ByteView data) {
    const auto sectorSize = SectorSize(data, true);
    if (!sectorSize) return std::nullopt;
    return Extent(data, ReadAllocationTable(data, *sectorSize));
}

const OLEStream* LargestStreamNamed(const std::vector<OLEStream>& streams, std::string_view name) {
    const OLEStream* best = nullptr;
    for (const OLEStream& s : streams)
        if (s.name == name && s.bytes && (!best || s.bytes->size() > best->bytes->size())) best = &s;
    return best;
}

std::vector<uint8_t> CreateDataStripContinuationMarkers(ByteView d, size_t& removed) {
    removed = 0;
    std::vector<uint8_t> out;
    const size_t len = d.size();
    if (len < 5) return std::vector<uint8_t>(d.data(), d.data() + len);
    out.reserve(len);
    auto isHeader = [&d](uint64_t at) { return (d.at(at) == 0xEB || d.at(at) == 0x3C) && d.at(at + 1, 1) == 0; };
    size_t copiedTo = 0;  // end of the last removed header
    size_t pos = 0;
    while (pos < len - 4) {
        // A group: a record whose length leads to a continuation header. Not
        // one that starts inside a header already removed.
        const uint64_t n = d.u16le(pos + 2).value_or(0);
        if (pos < copiedTo || !isHeader(pos) || pos + n + 8 >= len || d.at(pos + 4 + n) != 0x3C ||
            d.at(pos + 5 + n, 1) != 0) {
            ++pos;
            continue;
        }
        // The first record's length is the stride of the whole group.
        uint64_t q = pos;
        while (true) {
            out.insert(out.end(), d.data() + copiedTo, d.data() + q);
            copiedTo = q + 4;
            ++removed;
            if (q + n + 6 >= len || !isHeader(q + n + 4)) break;
            q += n + 4;
        }
        pos = q + 1;
    }
    out.insert(out.end(), d.data() + std::min(copiedTo, len), d.data() + len);
    return out;
}

std::optional<std::vector<OLEStream>> OLEUnwrapper::unwrap(ByteView v) {
    if (v.size() < 512) return std::nullopt;
    const auto sectorSize = SectorSize(v, false);
    if (!sectorSize) return std::nullopt;
    const AllocationTable t = ReadAllocationTable(v, *sectorSize);
    const uint64_t sectors = t.sectorsInData;

    // Every regular sector goes into one stream at most.
    std::vector<bool> used(sectors);
    auto readChain = [&](uint64_t start, std::optional<uint64_t> size) {
        std::vector<uint8_t> bytes;
        WalkChain(start, sectors, t.sectorSize, used, size, t.next, [&](uint64_t s, uint64_t take) {
            const ByteView sec = t.sector(v, s).first(take);
            bytes.insert(bytes.end(), sec.data(), sec.data() + sec.size());
            return sec.size() == take;  // a sector cut short by the data's end ends the stream
        });
        return bytes;
    };

    // The directory: every sector of its chain, entries of type 0 skipped.
    std::vector<DirectoryEntry> entries;
    const std::vector<uint8_t> directory = readChain(v.u32le(kFirstDirectorySectorAt).value_or(kEndOfChain), {});
    const ByteView dir(directory.data(), directory.size());
    for (size_t at = 0; at + kDirectoryEntrySize <= dir.size(); at += kDirectoryEntrySize) {
        const ByteView e = dir.sub(at, kDirectoryEntrySize);
        DirectoryEntry d;
        d.type = e.at(kEntryTypeAt);
        d.name = DecodeName(e);
        d.left = e.u32le(kLeftSiblingAt).value_or(kFree);
        d.right = e.u32le(kRightSiblingAt).value_or(kFree);
        d.child = e.u32le(kChildAt).value_or(kFree);
        d.start = e.u32le(kStartSectorAt).value_or(kEndOfChain);
        d.size = e.u32le(kStreamSizeAt).value_or(0);
        entries.push_back(std::move(d));
    }

    // Storage paths from the tree: siblings share their parent's path, a
    // child extends it. Each entry is placed once; the rest stay at the top.
    std::vector<std::string> paths(entries.size());
    std::vector<bool> placed(entries.size());
    std::vector<std::pair<uint32_t, std::string>> stack;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].type == kRoot) {
            placed[i] = true;
            stack.emplace_back(entries[i].child, "");
            break;
        }
    while (!stack.empty()) {
        auto [i, parent] = std::move(stack.back());
        stack.pop_back();
        if (i >= entries.size() || placed[i]) continue;
        placed[i] = true;
        const DirectoryEntry& e = entries[i];
        paths[i] = parent.empty() ? SafeFileNameComponent(e.name) : parent + "/" + SafeFileNameComponent(e.name);
        if (paths[i].size() > limits::kMaxStreamPathLength) paths[i] = parent;  // nested too deep
        stack.emplace_back(e.left, parent);
        stack.emplace_back(e.right, parent);
        if (e.type == kStorage) stack.emplace_back(e.child, paths[i]);
    }

    // The mini stream (the root's chain) and its allocation table.
    std::vector<OLEStream> streams;
    std::vector<uint8_t> miniStream;
    for (const DirectoryEntry& e : entries)
        if (e.type == kRoot) {
            miniStream = readChain(e.start, e.size);
            streams.push_back({"Root Entry", "Root Entry", true, nullptr});
            break;
        }
    const std::vector<uint8_t> miniTableBytes = readChain(v.u32le(kFirstMiniFATSectorAt).value_or(kEndOfChain), {});
    std::vector<uint32_t> miniNext(miniTableBytes.size() / 4);
    const ByteView miniTable(miniTableBytes.data(), miniTableBytes.size());
    for (size_t k = 0; k < miniNext.size(); ++k) miniNext[k] = miniTable.u32le(4 * k).value_or(kFree);
    const ByteView mini(miniStream.data(), miniStream.size());
    const uint64_t miniSectors = (mini.size() + kMiniSectorSize - 1) / kMiniSectorSize;
    std::vector<bool> miniUsed(miniSectors);

    for (size_t i = 0; i < entries.size(); ++i) {
        const DirectoryEntry& e = entries[i];
        if (e.type != kStream) continue;
        std::vector<uint8_t> bytes;
        if (e.size < kMiniStreamCutoff) {
            WalkChain(e.start, miniSectors, kMiniSectorSize, miniUsed, e.size, miniNext,
                      [&](uint64_t s, uint64_t take) {
                          const ByteView sec = mini.sub(s * kMiniSectorSize, take);
                          bytes.insert(bytes.end(), sec.data(), sec.data() + sec.size());
                          return sec.size() == take;
                      });
        } else {
            bytes = readChain(e.start, e.size);
        }
        OLEStream s;
        s.name = SafeFileNameComponent(e.name);
        s.path = placed[i] ? paths[i] : s.name;
        s.bytes = MakeBuffer(std::move(bytes));
        streams.push_back(std::move(s));
    }
    for (OLEStream& s : streams)
        if (s.rootEntry) s.bytes = MakeBuffer(std::move(miniStream));
    return streams;
}

int Quarner::quarnePOIFS(const BufferPtr& data, const std::string& from, const std::string& originally,
                         int recursionLevel) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const uint64_t L = v.size();
    if (L <= 20) return 0;
    int found = 0;
    std::atomic<uint64_t> cursor{0};
    while (cursor.load() < L - 20) {
        if (c.stopQuarner()) break;
        const auto hit = findArmed(v, kOLESignature, cursor.load(), L - 20, cursor, L - 20);
        if (!hit) break;
        const uint64_t P = *hit;
        const ByteView file = v.from(P);
        cursor.store(P + 8);
        // Header checks: 512-byte sectors, 64-byte mini sectors, and a FAT
        // that does not claim a file more than twice what is left.
        if (!SectorSize(file, true)) continue;
        const uint64_t fatSectors = file.u32le(kFATSectorCountAt).value_or(0);
        const uint64_t claimed = fatSectors <= kFATSectorsTrusted ? fatSectors * kBytesPerFATSector : kLargestClaim;
        if (fatSectors == 0 || claimed / 2 >= (L + 32768) - P) continue;

        const AllocationTable t = ReadAllocationTable(file, 512);
        const uint64_t extent = Extent(file, t);
        const uint64_t sectors = std::min<uint64_t>(t.sectorsInData, t.next.size());

        // Every chain once: first from each sector no entry points at (the
        // chains' heads, in order), then whatever loops are left.
        std::vector<bool> pointedAt(sectors), visited(sectors);
        for (uint64_t k = 0; k < sectors; ++k)
            if (t.next[k] < sectors) pointedAt[t.next[k]] = true;
        GrowingOutput out(file.size());
        auto emit = [&](uint64_t s, uint64_t) {
            const ByteView sec = t.sector(file, s);
            return out.append(sec.data(), sec.size()) && sec.size() == 512;
        };
        for (const bool heads : {true, false})
            for (uint64_t k = 0; k < sectors; ++k)
                if (!visited[k] && IsChainEntry(t.next[k]) && (!heads || !pointedAt[k]))
                    WalkChain(k, sectors, 512, visited, std::nullopt, t.next, emit);

        if (out.size() > 128) {
            const BufferPtr rebuilt = out.finish();
            if (rebuilt) {
                // Both copies go on: a chance 0xEB/0x3C pattern in a picture
                // must not cut bytes out of the only copy scanned.
                size_t removed = 0;
                std::vector<uint8_t> stripped = CreateDataStripContinuationMarkers(rebuilt->view(), removed);
                c.quarneDataRecursive(rebuilt, from, originally, recursionLevel + 1);
                if (removed > 0)
                    c.quarneDataRecursive(MakeBuffer(std::move(stripped)), from, originally, recursionLevel + 1);
            }
            cursor.store(P + std::max<uint64_t>(extent, 8));
        }
        if (P != 0) {
            const std::string type = GuessExtension(file.first(extent));
            if (!type.empty()) {
                c.saveQuarne(data, P, extent, type, DeletingPathExtension(from), originally, found);
                ++found;
            }
        }
    }
    return found;
}

int Quarner::quarneOffice(const BufferPtr& data, const std::string& from, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    if (!data) return 0;
    const auto streams = OLEUnwrapper().unwrap(data->view());
    if (!streams) return 0;
    int found = 0;
    for (const OLEStream& s : *streams) {
        if (c.stopQuarner()) break;
        if (s.bytes && s.bytes->size() > 0) found += c.quarneDataRecursive(s.bytes, from, originally, 0);
    }
    return found;
}

// ---- rows ----

namespace {

// Presentations: every stream of the compound file scanned (slide shows
// always, presentations when pictures are searched).
void PresentationInput(ExtractorCall& c, WholeInputState& state) {
    if (c.inputExtension() == "ppt" && !c.settings().searches("jpg")) return;
    state.count += c.quarner()->quarneOffice(c.data(), c.from(), c.originally());
    if (state.count != 0) state.handled = true;
}

}  // namespace

FormatRow PresentationFormat() {
    return {.type = "ppt", .inputReaders = {{.step = 12, .inputExtensions = {"pps", "ppt"}, .read = PresentationInput}}};
}

}  // namespace siltra
