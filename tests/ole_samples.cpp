/*
 * Builds compound files in memory for tests. CompoundFileBuilder collects stream and storage
 * entries, and build() packs streams under 4096 bytes into 64-byte mini sectors, links each
 * parent's children into a right-sibling directory chain, and places big streams, the mini stream,
 * the mini table and the directory in 512-byte sectors. It then sizes the FAT and its extension
 * sectors, writes the header and patches start sectors into the directory. A nonzero seed shuffles
 * sector placement, and the returned Layout lets SetFATEntry and SetMiniFATEntry rewrite chain
 * links afterwards.
 */
#include "ole_samples.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace siltra::test {
namespace {

// Marker values for table slots: free, end of chain, a sector holding the FAT, and a FAT-extension
// sector.
constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFATSect = 0xFFFFFFFD, kDIFSect = 0xFFFFFFFC;

}  // namespace

// Writes little-endian; at() throws if any of the four bytes lies past the buffer.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// Type 2 is a stream. The returned index is what later calls pass as parent, with -1 for the root,
// and entry i lands in directory slot i + 1.
int CompoundFileBuilder::stream(std::u16string name, Bytes data, int parent) {
    entries.push_back({std::move(name), 2, parent, std::move(data)});
    return int(entries.size()) - 1;
}

int CompoundFileBuilder::storage(std::u16string name, int parent) {
    entries.push_back({std::move(name), 1, parent, {}});
    return int(entries.size()) - 1;
}

Bytes CompoundFileBuilder::build(Layout* layoutOut) const {
    Layout layout;
    layout.streamSectors.resize(entries.size());
    layout.streamMiniSectors.resize(entries.size());
    std::mt19937 shuffle(seed);
    // With seed 0 nothing is shuffled, so sectors follow one another in order.
    auto scatter = [&](std::vector<uint32_t>& numbers) {
        if (seed) std::shuffle(numbers.begin(), numbers.end(), shuffle);
    };

    // Small streams go to the mini stream, 64 bytes a sector.
    uint32_t miniCount = 0;
    for (const Entry& e : entries)
        if (e.type == 2 && e.data.size() < 4096) miniCount += uint32_t((e.data.size() + 63) / 64);
    std::vector<uint32_t> miniSlots(miniCount);
    std::iota(miniSlots.begin(), miniSlots.end(), 0);
    scatter(miniSlots);
    Bytes miniStream(size_t{miniCount} * 64, 0);
    // The mini table is padded with kFree to whole 128-entry (512-byte) sectors, e.g. 130 mini
    // sectors give 256 entries.
    std::vector<uint32_t> miniFAT(((miniCount + 127) / 128) * 128, kFree);
    size_t nextMini = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.type != 2 || e.data.size() >= 4096) continue;
        auto& chain = layout.streamMiniSectors[i];
        for (size_t at = 0; at < e.data.size(); at += 64) {
            const uint32_t s = miniSlots[nextMini++];
            chain.push_back(s);
            std::copy_n(e.data.begin() + long(at), std::min<size_t>(64, e.data.size() - at),
                        miniStream.begin() + long(s) * 64);
        }
        for (size_t k = 0; k < chain.size(); ++k) miniFAT[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : kEnd;
    }

    // The directory: the root, then every entry; siblings linked to the right.
    const size_t dirEntries = ((entries.size() + 1 + 3) / 4) * 4;
    Bytes directory(dirEntries * 128, 0);
    for (size_t i = entries.size() + 1; i < dirEntries; ++i) {
        Put32(directory, i * 128 + 68, kFree);
        Put32(directory, i * 128 + 72, kFree);
        Put32(directory, i * 128 + 76, kFree);
    }
    auto writeEntry = [&](size_t index, const std::u16string& name, uint8_t type) {
        const size_t at = index * 128;
        // Names are cut to 31 UTF-16 units. The length byte counts bytes including a terminator,
        // e.g. "Root Entry" (10 units) gives 22.
        for (size_t k = 0; k < name.size() && k < 31; ++k) {
            directory[at + 2 * k] = uint8_t(name[k]);
            directory[at + 2 * k + 1] = uint8_t(name[k] >> 8);
        }
        directory[at + 64] = uint8_t((std::min<size_t>(name.size(), 31) + 1) * 2);
        directory[at + 66] = type;
        directory[at + 67] = 1;  // black
        Put32(directory, at + 68, kFree);
        Put32(directory, at + 72, kFree);
        Put32(directory, at + 76, kFree);
    };
    writeEntry(0, u"Root Entry", 5);
    for (size_t i = 0; i < entries.size(); ++i) writeEntry(i + 1, entries[i].name, entries[i].type);
    // Parent -1 is the root in slot 0. Its first child goes in the parent's child field at 76, and
    // each later child in the previous sibling's field at 72.
    for (int parent = -1; parent < int(entries.size()); ++parent) {
        size_t last = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].parent != parent) continue;
            if (last == 0) Put32(directory, size_t(parent + 1) * 128 + 76, uint32_t(i + 1));
            else Put32(directory, last * 128 + 72, uint32_t(i + 1));
            last = i + 1;
        }
    }

    // Regular chains: big streams, the mini stream, the mini table, the directory.
    struct Chain {
        const Bytes* bytes;
        std::vector<uint32_t>* sectors;
    };
    Bytes miniFATBytes(miniFAT.size() * 4);
    for (size_t k = 0; k < miniFAT.size(); ++k) Put32(miniFATBytes, 4 * k, miniFAT[k]);
    std::vector<Chain> chains;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].type == 2 && entries[i].data.size() >= 4096) chains.push_back({&entries[i].data, &layout.streamSectors[i]});
    // The mini stream and mini table get chains only when non-empty; the directory always comes
    // last.
    if (!miniStream.empty()) chains.push_back({&miniStream, &layout.miniStreamSectors});
    if (!miniFATBytes.empty()) chains.push_back({&miniFATBytes, &layout.miniFATSectors});
    chains.push_back({&directory, &layout.directorySectors});
    uint32_t dataSectors = 0;
    for (const Chain& c : chains) dataSectors += uint32_t((c.bytes->size() + 511) / 512);

    uint32_t fat = 1, ext = 0;
    // FAT sectors grow until 128 entries each cover data, FAT and extension sectors together. The
    // header lists 109 FAT sectors and each extension holds 127 more. For example, 10 data sectors
    // give fat 1, since 128 >= 11. minFATSectors forces a larger table.
    for (;;) {
        fat = std::max(fat, minFATSectors);
        ext = fat > 109 ? (fat - 109 + 126) / 127 : 0;
        if (size_t{fat} * 128 >= size_t{dataSectors} + fat + ext) break;
        ++fat;
    }
    const uint32_t total = dataSectors + fat + ext;
    // tableFirst puts FAT and extension sectors at the front with data after; otherwise the tables
    // follow the data.
    const uint32_t dataFrom = tableFirst ? fat + ext : 0, tableFrom = tableFirst ? 0 : dataSectors;
    std::vector<uint32_t> slots(dataSectors);
    std::iota(slots.begin(), slots.end(), dataFrom);
    scatter(slots);
    for (uint32_t k = 0; k < fat; ++k) layout.fatSectors.push_back(tableFrom + k);
    for (uint32_t k = 0; k < ext; ++k) layout.extensionSectors.push_back(tableFrom + fat + k);

    Bytes file(512 + size_t{total} * 512, 0);
    // A table slot is needed for every sector, so it has fat * 128 entries; unused ones stay
    // kFree.
    std::vector<uint32_t> table(size_t{fat} * 128, kFree);
    size_t nextSlot = 0;
    for (const Chain& c : chains) {
        for (size_t at = 0; at < c.bytes->size(); at += 512) {
            const uint32_t s = slots[nextSlot++];
            c.sectors->push_back(s);
            std::copy_n(c.bytes->begin() + long(at), std::min<size_t>(512, c.bytes->size() - at),
                        file.begin() + long(SectorOffset(s)));
        }
        for (size_t k = 0; k < c.sectors->size(); ++k)
            table[(*c.sectors)[k]] = k + 1 < c.sectors->size() ? (*c.sectors)[k + 1] : kEnd;
    }
    // Table sectors are marked only after data chains are linked, then the whole table is written
    // 128 entries per FAT sector.
    for (uint32_t s : layout.fatSectors) table[s] = kFATSect;
    for (uint32_t s : layout.extensionSectors) table[s] = kDIFSect;
    for (uint32_t k = 0; k < fat; ++k)
        for (uint32_t j = 0; j < 128; ++j) Put32(file, SectorOffset(layout.fatSectors[k]) + 4 * j, table[k * 128 + j]);

    // The header.
    const Bytes signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature.begin(), signature.end(), file.begin());
    file[24] = 0x3E, file[26] = 3, file[28] = 0xFE, file[29] = 0xFF, file[30] = 9, file[32] = 6;
    // Header fields written from the layout: FAT count, first directory sector, the 4096-byte mini
    // cutoff, mini-table start and count, and extension start and count. The first 109 FAT sector
    // numbers follow, padded with kFree.
    Put32(file, 44, fat);
    Put32(file, 48, layout.directorySectors.front());
    Put32(file, 56, 4096);
    Put32(file, 60, layout.miniFATSectors.empty() ? kEnd : layout.miniFATSectors.front());
    Put32(file, 64, uint32_t(layout.miniFATSectors.size()));
    Put32(file, 68, ext ? layout.extensionSectors.front() : kEnd);
    Put32(file, 72, ext);
    for (uint32_t k = 0; k < 109; ++k) Put32(file, 76 + 4 * k, k < fat ? layout.fatSectors[k] : kFree);
    // Extension sector x carries FAT sector numbers 109 + 127x onward, plus the next extension
    // sector (or kEnd) in its last four bytes.
    for (uint32_t x = 0; x < ext; ++x) {
        const size_t at = SectorOffset(layout.extensionSectors[x]);
        for (uint32_t j = 0; j < 127; ++j) {
            const uint32_t k = 109 + x * 127 + j;
            Put32(file, at + 4 * j, k < fat ? layout.fatSectors[k] : kFree);
        }
        Put32(file, at + 508, x + 1 < ext ? layout.extensionSectors[x + 1] : kEnd);
    }
    // Directory entries that need sector numbers: the root's mini stream and the streams.
    auto patchEntry = [&](size_t index, uint32_t start, uint32_t size) {
        // Entry index maps to directory sector index / 4 and slot index % 4; start goes at byte
        // 116 and size at 120.
        const uint32_t dirSector = layout.directorySectors[index / 4];
        Put32(file, SectorOffset(dirSector) + (index % 4) * 128 + 116, start);
        Put32(file, SectorOffset(dirSector) + (index % 4) * 128 + 120, size);
    };
    patchEntry(0, layout.miniStreamSectors.empty() ? kEnd : layout.miniStreamSectors.front(),
               uint32_t(miniStream.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type != 2) continue;
        // The same 4096-byte threshold picks between the regular and the mini chain.
        const auto& chain = entries[i].data.size() >= 4096 ? layout.streamSectors[i] : layout.streamMiniSectors[i];
        patchEntry(i + 1, chain.empty() ? kEnd : chain.front(), uint32_t(entries[i].data.size()));
    }
    if (layoutOut) *layoutOut = std::move(layout);
    return file;
}

void SetFATEntry(Bytes& file, const CompoundFileBuilder::Layout& layout, uint32_t sector, uint32_t value) {
    // sector / 128 picks the FAT sector and sector % 128 the slot; at() throws for sectors past
    // the last FAT sector.
    Put32(file, SectorOffset(layout.fatSectors.at(sector / 128)) + 4 * (sector % 128), value);
}

void SetMiniFATEntry(Bytes& file, const CompoundFileBuilder::Layout& layout, uint32_t miniSector, uint32_t value) {
    Put32(file, SectorOffset(layout.miniFATSectors.at(miniSector / 128)) + 4 * (miniSector % 128), value);
}

// Splits the payload into pieces of at most piece bytes. Each piece is prefixed by a marker byte
// (0xEB for the first, 0x3C after), a zero, and its length in two little-endian bytes. An empty
// payload gives no records.
Bytes DrawingGroupRecords(const Bytes& payload, size_t piece) {
    Bytes out;
    for (size_t at = 0; at < payload.size(); at += piece) {
        const size_t n = std::min(piece, payload.size() - at);
        out.push_back(at == 0 ? 0xEB : 0x3C);
        out.push_back(0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.insert(out.end(), payload.begin() + long(at), payload.begin() + long(at + n));
    }
    return out;
}

}  // namespace siltra::test
