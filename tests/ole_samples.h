// A small writer of OLE compound files for the tests: header, allocation
// table (with extension sectors when asked), directory, mini table and mini
// stream, with the sectors of the chains scattered so a reader that does not
// follow them gets the bytes in the wrong order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace siltra::test {

struct CompoundFileBuilder {
    struct Entry {
        std::u16string name;
        uint8_t type;     // 1 storage, 2 stream
        int parent;       // index of the storage, -1 for the root
        Bytes data;
    };
    std::vector<Entry> entries;
    uint32_t seed = 1;             // how the sectors are shuffled; 0 keeps them in order
    uint32_t minFATSectors = 0;    // list at least this many FAT sectors (extension sectors beyond 109)
    bool tableFirst = false;       // the FAT and extension sectors before the data, not after it

    // Adds a stream or a storage under `parent` (-1: the root); returns its index.
    int stream(std::u16string name, Bytes data, int parent = -1);
    int storage(std::u16string name, int parent = -1);

    // Where the built file keeps things, for tests that damage it.
    struct Layout {
        std::vector<uint32_t> fatSectors;        // in list order
        std::vector<uint32_t> extensionSectors;  // in chain order
        std::vector<uint32_t> directorySectors;
        std::vector<uint32_t> miniFATSectors;
        std::vector<uint32_t> miniStreamSectors;
        std::vector<std::vector<uint32_t>> streamSectors;      // per entry: regular sectors
        std::vector<std::vector<uint32_t>> streamMiniSectors;  // per entry: mini sectors
    };
    Bytes build(Layout* layout = nullptr) const;
};

// Byte offset of sector n of a file with 512-byte sectors.
inline size_t SectorOffset(uint32_t n) { return 512 + size_t{512} * n; }
// Overwrites the 32-bit little-endian value at `at`.
void Put32(Bytes& b, size_t at, uint32_t v);
// Sets FAT entry `sector` of a built file to `value`.
void SetFATEntry(Bytes& file, const CompoundFileBuilder::Layout& layout, uint32_t sector, uint32_t value);
// Sets mini-table entry `miniSector` of a built file to `value`.
void SetMiniFATEntry(Bytes& file, const CompoundFileBuilder::Layout& layout, uint32_t miniSector, uint32_t value);

// Records whose 4-byte headers split `payload` the way a spreadsheet's
// drawing group does: one 0xEB record and 0x3C continuations of `piece`
// bytes each (the last one shorter).
Bytes DrawingGroupRecords(const Bytes& payload, size_t piece);

}  // namespace siltra::test
