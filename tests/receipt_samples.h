// Installer receipts (bill-of-materials stores) built byte by byte, damaged
// ones too, for the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace siltra::test {

// A leaf pair: the file block's index and the key block's.
using ReceiptPair = std::pair<uint32_t, uint32_t>;

// A receipt built block by block: each block added gets the next index
// (index 0 is the null block); then the header, the block table and the
// variable "Paths".
class ReceiptBuilder {
public:
    uint32_t add(Bytes block);
    // The index `add` gives next.
    uint32_t next() const { return uint32_t(blocks_.size() + 1); }
    // An entry: its file block (id, then the index of an info block) and
    // its key block (parent id, then the zero-terminated name).
    ReceiptPair entry(uint32_t id, uint32_t parent, const std::string& name);
    // A paths block: leaf flag, pair count, next leaf, previous leaf, pairs.
    static Bytes PathsBlock(bool leaf, const std::vector<ReceiptPair>& pairs, uint32_t forward);
    // A tree header whose root is block `root`.
    static Bytes TreeBlock(uint32_t root);
    // Leaves holding `leaves` in a chain (the last one linking to leaf
    // `lastForward` of them, or to none), under a tree header; an inner
    // root above them when asked. Returns the tree header's index.
    uint32_t tree(const std::vector<std::vector<ReceiptPair>>& leaves, std::optional<size_t> lastForward = std::nullopt,
                  bool innerRoot = false);
    // Points the table entry of block `index` at other bytes.
    void misplace(uint32_t index, uint32_t address, uint32_t length) { moved_[index] = {address, length}; }
    // The store; its blocks start at 512, after the header.
    Bytes build(uint32_t pathsTree) const;

private:
    std::vector<Bytes> blocks_;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> moved_;
};

// ".", "./a", "./a/b" in one leaf.
Bytes SmallReceipt();
// A receipt of absolute paths: for each file the folders from the root of
// the file system down, then the file, each once; the last entry listed
// `repeatLast` times in all. Leaves of at most 50,000 pairs.
Bytes ReceiptOf(const std::vector<std::string>& files, size_t repeatLast = 1);

}  // namespace siltra::test
