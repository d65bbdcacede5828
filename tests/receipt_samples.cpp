/*
 * Builds bill-of-materials receipt stores in memory. ReceiptBuilder numbers blocks from 1 in the
 * order they are added. entry adds a file block and a key block for each path, and tree chains
 * leaf paths blocks under a tree header. build then lays out the 512-byte header, the block
 * bodies, the block table and the variable naming that tree. Every block must be added before
 * build, which only reads them.
 */
#include "receipt_samples.h"

#include <algorithm>
#include <filesystem>

namespace siltra::test {

// Returns the size after the push, so the first block gets index 1 and index 0 stays free for the
// null entry that build writes first.
uint32_t ReceiptBuilder::add(Bytes block) {
    blocks_.push_back(std::move(block));
    return uint32_t(blocks_.size());
}

ReceiptPair ReceiptBuilder::entry(uint32_t id, uint32_t parent, const std::string& name) {
    const uint32_t file = add(Concat({BE32(id), BE32(0)}));
    const uint32_t key = add(Concat({BE32(parent), Str(name), Bytes{0}}));
    return {file, key};
}

// The block is 12 header bytes then 8 per pair; the previous-leaf field is always 0.
Bytes ReceiptBuilder::PathsBlock(bool leaf, const std::vector<ReceiptPair>& pairs, uint32_t forward) {
    Bytes b = Concat({BE16(leaf ? 1 : 0), BE16(uint16_t(pairs.size())), BE32(forward), BE32(0)});
    for (const auto& [file, key] : pairs) Append(b, Concat({BE32(file), BE32(key)}));
    return b;
}

Bytes ReceiptBuilder::TreeBlock(uint32_t root) {
    return Concat({Str("tree"), BE32(1), BE32(root), BE32(4096), BE32(0), Bytes{0}});
}

uint32_t ReceiptBuilder::tree(const std::vector<std::vector<ReceiptPair>>& leaves, std::optional<size_t> lastForward,
                              bool innerRoot) {
    const uint32_t first = next();
    for (size_t k = 0; k < leaves.size(); ++k) {
        const bool last = k + 1 == leaves.size();
        // Nothing else is added inside the loop, so leaf k lands at first + k. For example, first
        // 7 with three leaves gives forwards 8, 9 and then 0, or 7 when lastForward is 0, which
        // closes a loop.
        const uint32_t forward = !last ? first + uint32_t(k) + 1 : lastForward ? first + uint32_t(*lastForward) : 0;
        add(PathsBlock(true, leaves[k], forward));
    }
    // The inner root holds one pair pointing at the first leaf.
    const uint32_t root = innerRoot ? add(PathsBlock(false, {{first, 0}}, 0)) : first;
    return add(TreeBlock(root));
}

Bytes ReceiptBuilder::build(uint32_t pathsTree) const {
    constexpr uint32_t kHeader = 512;
    Bytes body, table = BE32(uint32_t(blocks_.size() + 1));
    Append(table, Concat({BE32(0), BE32(0)}));
    for (size_t i = 0; i < blocks_.size(); ++i) {
        // Each address is 512 plus the body length before this block: blocks of 8 and 9 bytes sit
        // at 512 and 520.
        auto placed = std::make_pair(uint32_t(kHeader + body.size()), uint32_t(blocks_[i].size()));
        // A misplaced entry changes only the table; the block's bytes are still appended, so later
        // blocks keep their addresses.
        if (auto m = moved_.find(uint32_t(i + 1)); m != moved_.end()) placed = m->second;
        Append(table, Concat({BE32(placed.first), BE32(placed.second)}));
        Append(body, blocks_[i]);
    }
    const Bytes vars = Concat({BE32(1), BE32(pathsTree), Bytes{5}, Str("Paths")});
    const uint32_t tableAt = kHeader + uint32_t(body.size()), varsAt = tableAt + uint32_t(table.size());
    Bytes store = Concat({Str("BOMStore"), BE32(1), BE32(uint32_t(blocks_.size())), BE32(tableAt),
                          BE32(uint32_t(table.size())), BE32(varsAt), BE32(uint32_t(vars.size()))});
    // Pads the 32 bytes of header fields with zeros up to 512, where the first block's address
    // points.
    store.resize(kHeader, 0);
    return Concat({store, body, table, vars});
}

Bytes SmallReceipt() {
    ReceiptBuilder r;
    const auto root = r.entry(1, 0, "."), a = r.entry(2, 1, "a"), b = r.entry(3, 2, "b");
    return r.build(r.tree({{root, a, b}}));
}

Bytes ReceiptOf(const std::vector<std::string>& files, size_t repeatLast) {
    ReceiptBuilder r;
    std::vector<ReceiptPair> pairs{r.entry(1, 0, ".")};
    std::map<std::string, uint32_t> ids{{"", 1}};
    uint32_t nextId = 2;
    ReceiptPair last{};
    for (const std::string& file : files) {
        std::string above;
        // For "/x/y" the parts are x and y, keyed "/x" and "/x/y". A folder shared by several
        // files therefore gets one id and one entry, and its parent id is looked up by the key one
        // level up, with "" mapping to the root's 1.
        for (const auto& part : std::filesystem::path(file).relative_path()) {
            const std::string path = above + "/" + part.string();
            if (!ids.count(path)) {
                ids[path] = nextId;
                pairs.push_back(last = r.entry(nextId++, ids[above], part.string()));
            }
            above = path;
        }
    }
    // last is the most recently created entry, so with repeatLast 3 it appears three times in all;
    // if no file adds an entry it stays {0, 0}.
    for (size_t i = 1; i < repeatLast; ++i) pairs.push_back(last);
    std::vector<std::vector<ReceiptPair>> leaves;
    // Splits the pairs into leaves of 50,000: 120,001 pairs give 50,000, 50,000 and 20,001.
    for (size_t at = 0; at < pairs.size(); at += 50'000)
        leaves.emplace_back(pairs.begin() + long(at), pairs.begin() + long(std::min(pairs.size(), at + 50'000)));
    return r.build(r.tree(leaves));
}

}  // namespace siltra::test
