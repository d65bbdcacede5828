// OLE compound files. The header (the first sector) lists the sectors of
// the allocation table (FAT), 109 of them in the header and 127 more in each
// extension sector; FAT entry k names the sector after sector k in its
// chain. Every structure read from the file is hostile: chains may loop or
// leave the file, counts may lie, so every walk keeps a visited set and
// every read goes through the checked view.
#include "extractors/documents/ole.h"

#include <algorithm>
#include <unordered_set>

#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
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

// What the search of one buffer for compound files may do, counted in
// sectors: one for each allocation-table entry read and each sector rebuilt.
// Real files cost about two a sector of the buffer; forged headers, each
// claiming a table over the rest of the buffer, would cost its square.
constexpr uint64_t kSectorWorkPerBufferSector = 4;
constexpr uint64_t kSectorWorkExtra = 1 << 16;

struct CompoundFileSearch {
    uint64_t spent = 0;
    bool overLogged = false;
};

void AppendBytes(std::vector<uint8_t>& out, ByteView bytes) {
    out.insert(out.end(), bytes.data(), bytes.data() + bytes.size());
}

bool IsChainEntry(uint32_t e) { return e <= kLastRegularSector || e == kEndOfChain; }

// Sectors of this size that start inside the data after its header.
uint64_t SectorsInData(ByteView v, uint32_t sectorSize) {
    return v.size() > sectorSize ? (v.size() - sectorSize + sectorSize - 1) / sectorSize : 0;
}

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
    t.sectorsInData = SectorsInData(v, sectorSize);
    const uint32_t perSector = sectorSize / 4;
    const uint32_t perExtension = perSector - 1;
    const uint32_t fatSectors = v.u32le(kFATSectorCountAt).value_or(0);
    std::unordered_set<uint32_t> extensionSeen;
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
                if (nextExtension >= t.sectorsInData || !extensionSeen.insert(nextExtension).second) break;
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
    if (len < 5) {
        AppendBytes(out, d);
        return out;
    }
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
            AppendBytes(out, d.sub(copiedTo, q - copiedTo));
            copiedTo = q + 4;
            ++removed;
            if (q + n + 6 >= len || !isHeader(q + n + 4)) break;
            q += n + 4;
        }
        pos = q + 1;
    }
    AppendBytes(out, d.from(copiedTo));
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
            AppendBytes(bytes, sec);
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
                          AppendBytes(bytes, sec);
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

int quarnePOIFS(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L <= 20) return 0;
    const std::string original = DeletingPathExtension(c.from());
    // A rebuilt file counts twice toward the depth bound: once as the
    // compound file, once as the streams it is read into.
    constexpr int kLevelsDown = 2;
    CompoundFileSearch& search = c.state<CompoundFileSearch>();
    const uint64_t allowed = kSectorWorkPerBufferSector * (L / 512) + kSectorWorkExtra;
    auto overBudget = [&](uint64_t at) {
        if (search.overLogged) return;
        search.overLogged = true;
        c.errorLog("Compound files in " + c.from() + " from offset " + std::to_string(at) +
                   " were not rebuilt: their tables passed what the buffer may cost\n");
    };
    c.scan(kCompoundFileSignature, L - 20, [&](uint64_t P) -> std::optional<uint64_t> {
        const ByteView file = v.from(P);
        // Header checks: 512-byte sectors, 64-byte mini sectors, and a FAT
        // that does not claim a file more than twice what is left.
        if (!SectorSize(file, true)) return P + 8;
        const uint64_t fatSectors = file.u32le(kFATSectorCountAt).value_or(0);
        const uint64_t claimed = fatSectors <= kFATSectorsTrusted ? fatSectors * kBytesPerFATSector : kLargestClaim;
        if (fatSectors == 0 || claimed / 2 >= (L + 32768) - P) return P + 8;
        const uint64_t tableCost = std::min<uint64_t>(fatSectors * 128, SectorsInData(file, 512));
        if (search.spent + tableCost > allowed) {
            overBudget(P);
            return P + 8;
        }

        const AllocationTable t = ReadAllocationTable(file, 512);
        search.spent += t.next.size();
        const uint64_t extent = Extent(file, t);
        const uint64_t sectors = std::min<uint64_t>(t.sectorsInData, t.next.size());

        // Every chain once: first from each sector no entry points at (the
        // chains' heads, in order), then whatever loops are left. Each sector
        // rebuilt is paid for like a table entry.
        std::vector<bool> pointedAt(sectors), visited(sectors);
        for (uint64_t k = 0; k < sectors; ++k)
            if (t.next[k] < sectors) pointedAt[t.next[k]] = true;
        GrowingOutput out(file.size());
        auto append = [&](uint64_t s, uint64_t) {
            if (search.spent >= allowed) {
                overBudget(P);
                return false;
            }
            ++search.spent;
            const ByteView sec = t.sector(file, s);
            return out.append(sec.data(), sec.size()) && sec.size() == 512;
        };
        for (const bool heads : {true, false})
            for (uint64_t k = 0; k < sectors; ++k)
                if (!visited[k] && IsChainEntry(t.next[k]) && (!heads || !pointedAt[k]))
                    WalkChain(k, sectors, 512, visited, std::nullopt, t.next, append);

        uint64_t after = P + 8;
        if (out.size() > 128) {
            if (const BufferPtr rebuilt = out.finish()) {
                // Both copies go on: a chance 0xEB/0x3C pattern in a picture
                // must not cut bytes out of the only copy scanned.
                size_t removed = 0;
                std::vector<uint8_t> stripped = CreateDataStripContinuationMarkers(rebuilt->view(), removed);
                c.handBack(rebuilt, c.from(), P, kLevelsDown);
                if (removed > 0) c.handBack(MakeBuffer(std::move(stripped)), c.from(), P, kLevelsDown);
            }
            after = P + std::max<uint64_t>(extent, 8);
        }
        if (P != 0) {
            const std::string type = GuessExtension(file.first(extent));
            if (!type.empty()) c.emit(P, extent, type, original);
        }
        return after;
    });
    return c.found();
}

int quarneOffice(ExtractorCall& c) {
    const auto streams = OLEUnwrapper().unwrap(c.view());
    if (!streams) return 0;
    // A stream's sectors lie anywhere in the file: its offset is the file's.
    for (const OLEStream& s : *streams) {
        if (c.stopRequested()) break;
        if (s.bytes && s.bytes->size() > 0) c.handBack(s.bytes, c.from(), 0, 0);
    }
    return 0;
}

// ---- rows ----

namespace {

// Presentations: every stream of the compound file scanned (slide shows
// always, presentations when pictures are searched).
void PresentationInput(ExtractorCall& c, WholeInputState& state) {
    if (c.inputExtension() == "ppt" && !c.settings().searches("jpg")) return;
    state.count += quarneOffice(c);
    if (state.count != 0) state.handled = true;
}

}  // namespace

FormatRow PresentationFormat() {
    return {.type = "ppt", .inputReaders = {{.step = 12, .inputExtensions = {"pps", "ppt"}, .read = PresentationInput}}};
}

}  // namespace siltra
