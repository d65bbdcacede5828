// Installer receipts: bill-of-materials stores. Their paths are read from
// the store's own structure and saved as text, one a line, as the
// platform's listing prints them; the installed files that still exist may
// be scanned.
//
// The store is big-endian. A header ("BOMStore", then where the block table
// and the variables lie); a table of blocks (index -> address, length);
// named variables, each pointing at a block. "Paths" points at a tree
// header whose root block leads down, through the first child of each inner
// block, to the first leaf; the leaves are chained by their "forward" link.
// Each leaf pair names a file block (the entry's id first) and a key block
// (the parent's id, then the entry's name). A path is its parent's path,
// "/" and its name; the root entry is ".".
#include "extractors/stores/bom.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "extractors/stores/stores.h"

namespace siltra {
namespace {

// Header.
constexpr std::string_view kMagic = "BOMStore";
constexpr size_t kBlockTableAt = 16;  // u32: the table's offset; there a u32 count, then (address, length) pairs
constexpr size_t kVariablesAt = 24;   // u32: their offset; there a u32 count, then (block u32, name length u8, name)
// Tree header block.
constexpr std::string_view kTreeMagic = "tree";
constexpr size_t kTreeRootAt = 8;
// Paths block: u16 leaf flag, u16 pair count, u32 next leaf, u32 previous
// leaf, then pairs of u32 block indexes.
constexpr size_t kPathsIsLeafAt = 0, kPathsCountAt = 2, kPathsForwardAt = 4, kPathsPairsAt = 12, kPairSize = 8;
// A listing this short holds no more than the root.
constexpr size_t kMinListing = 10;

class Store {
public:
    explicit Store(ByteView v) : v_(v) {}

    // The bytes of block `index`; nothing for the null block, an index past
    // the table, or a block that does not lie inside the store.
    std::optional<ByteView> block(uint32_t index) const {
        const auto table = v_.u32be(kBlockTableAt);
        if (!table) return std::nullopt;
        const auto count = v_.u32be(*table);
        if (!count || index >= *count) return std::nullopt;
        const uint64_t entry = uint64_t{*table} + 4 + uint64_t{index} * 8;
        const auto address = v_.u32be(entry), length = v_.u32be(entry + 4);
        if (!address || !length) return std::nullopt;
        const ByteView b = v_.sub(*address, *length);
        if (b.empty()) return std::nullopt;
        return b;
    }

    // The block a named variable points at.
    std::optional<uint32_t> variable(std::string_view name) const {
        const auto at = v_.u32be(kVariablesAt);
        if (!at) return std::nullopt;
        ByteCursor cursor(v_, *at);
        const uint32_t count = cursor.u32be();
        // Each variable takes at least five bytes: the cursor fails long
        // before a hostile count runs out.
        for (uint32_t i = 0; i < count && cursor.ok(); ++i) {
            const uint32_t index = cursor.u32be();
            const uint8_t length = cursor.u8();
            const bool matches = cursor.ok() && length == name.size() && v_.matches(cursor.offset(), name);
            cursor.skip(length);
            if (matches && cursor.ok()) return index;
        }
        return std::nullopt;
    }

private:
    ByteView v_;
};

struct Entry {
    uint32_t id, parent;
    std::string_view name;
};

// The first leaf below `root`, down the first child of each inner block.
// A tree of 4096-byte blocks is a few levels deep for any number of paths:
// a deeper one (or one that loops) is no tree.
std::optional<uint32_t> FirstLeaf(const Store& store, uint32_t root) {
    constexpr int kMaxLevels = 32;
    uint32_t at = root;
    for (int level = 0; level < kMaxLevels; ++level) {
        const auto b = store.block(at);
        if (!b) return std::nullopt;
        const auto isLeaf = b->u16be(kPathsIsLeafAt);
        if (!isLeaf) return std::nullopt;
        if (*isLeaf) return at;
        const auto child = b->u32be(kPathsPairsAt);
        if (!child) return std::nullopt;
        at = *child;
    }
    return std::nullopt;
}

// What the leaf chain holds, in order.
struct LeafEntries {
    std::vector<Entry> entries;
    size_t dropped = 0;  // entries whose blocks are bad
    bool cut = false;    // more leaves and pairs than the store has room for
};

// The entries of the leaf chain from `first`. A leaf met twice ends the
// chain. At most `maxPairs` leaves and pairs are read: each of them takes
// eight bytes of its own in a real store, so leaves listed under many
// indexes, or overlapping one another, cannot multiply the work.
LeafEntries ReadLeaves(const Store& store, uint32_t first, size_t maxPairs) {
    LeafEntries read;
    std::unordered_set<uint32_t> seen;
    size_t pairs = 0;
    for (uint32_t at = first; at != 0 && seen.insert(at).second;) {
        if (pairs++ == maxPairs) {
            read.cut = true;
            break;
        }
        const auto leaf = store.block(at);
        if (!leaf) break;
        const auto count = leaf->u16be(kPathsCountAt);
        const auto forward = leaf->u32be(kPathsForwardAt);
        if (!count || !forward) break;
        for (size_t i = 0; i < *count; ++i) {
            if (pairs++ == maxPairs) {
                read.cut = true;
                return read;
            }
            const size_t pairAt = kPathsPairsAt + i * kPairSize;
            const auto fileIndex = leaf->u32be(pairAt), keyIndex = leaf->u32be(pairAt + 4);
            if (!fileIndex || !keyIndex) {
                read.dropped += *count - i;
                break;
            }
            const auto file = store.block(*fileIndex), key = store.block(*keyIndex);
            const auto id = file ? file->u32be(0) : std::nullopt, parent = key ? key->u32be(0) : std::nullopt;
            if (!id || !parent) {
                ++read.dropped;
                continue;
            }
            ByteView name = key->from(4);
            if (const auto end = name.findByte(0)) name = name.first(*end);
            read.entries.push_back({*id, *parent, name.asString()});
        }
        at = *forward;
    }
    return read;
}

// The listing of the entries: each path built up its parent chain. Each
// entry's path length is found once (a chain that loops, or a path longer
// than a file name can be, gives none), so a deep tree costs no more than
// the paths it lists.
ReceiptListing Listing(const LeafEntries& read) {
    const std::vector<Entry>& entries = read.entries;
    ReceiptListing listing;
    listing.dropped = read.dropped;
    listing.cut = read.cut;
    const size_t n = entries.size();
    std::unordered_map<uint32_t, size_t> byId;
    byId.reserve(n);
    for (size_t i = 0; i < n; ++i) byId.try_emplace(entries[i].id, i);
    auto parentOf = [&](size_t i) -> std::optional<size_t> {
        const auto p = byId.find(entries[i].parent);
        if (p == byId.end()) return std::nullopt;
        return p->second;
    };

    constexpr size_t kUnknown = SIZE_MAX, kWalking = SIZE_MAX - 1, kNone = SIZE_MAX - 2;
    std::vector<size_t> length(n, kUnknown);
    std::vector<size_t> chain;
    for (size_t i = 0; i < n; ++i) {
        if (length[i] != kUnknown) continue;
        // Up the chain to a root or to an entry already measured.
        chain.clear();
        std::optional<size_t> above;  // the measured path the chain hangs from
        bool loops = false;
        for (size_t j = i;;) {
            length[j] = kWalking;
            chain.push_back(j);
            const auto p = parentOf(j);
            if (!p) break;
            if (length[*p] == kUnknown) {
                j = *p;
                continue;
            }
            if (length[*p] == kWalking || length[*p] == kNone) loops = true;
            else above = length[*p];
            break;
        }
        // Down again, measuring.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const size_t own = entries[*it].name.size() + (above ? *above + 1 : 0);
            if (loops || own > limits::kMaxReceiptPath) {
                loops = true;  // its children are too long, or hang from nothing
                length[*it] = kNone;
                continue;
            }
            length[*it] = own;
            above = own;
        }
    }

    for (size_t i = 0; i < n; ++i) {
        const size_t len = length[i];
        if (len == kNone || len == 0) {
            ++listing.dropped;
            continue;
        }
        if (listing.text.size() + len + 1 > limits::kMaxReceiptListing) {
            listing.cut = true;
            break;
        }
        // Written from its end: the names up the chain, each after a "/".
        const size_t at = listing.text.size();
        listing.text.resize(at + len + 1);
        listing.text[at + len] = '\n';
        size_t end = at + len;
        for (size_t j = i;;) {
            const std::string_view name = entries[j].name;
            end -= name.size();
            std::copy(name.begin(), name.end(), listing.text.begin() + static_cast<std::ptrdiff_t>(end));
            const auto p = parentOf(j);
            if (!p) break;
            listing.text[--end] = '/';
            j = *p;
        }
        listing.paths.push_back({at, len});
    }
    return listing;
}

// Paths below these folders name the kernel's own files, which never end
// or block a reader.
bool InKernelFolder(const std::string& path) {
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    for (std::string_view folder : {"/proc", "/sys", "/dev"})
        if (normal == folder || (StartsWith(normal, folder) && normal[folder.size()] == '/')) return true;
    return false;
}

// The kernel's file systems, for a path that reaches one through a link
// higher up.
bool IsKernelFileSystem(uint32_t type) {
    constexpr uint32_t kKernel[] = {PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC,  TRACEFS_MAGIC,
                                    SECURITYFS_MAGIC,   CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC,
                                    PSTOREFS_MAGIC,     EFIVARFS_MAGIC,      BPF_FS_MAGIC,   DEVPTS_SUPER_MAGIC};
    return std::find(std::begin(kKernel), std::end(kKernel), type) != std::end(kKernel);
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// The bytes of an installed file, read the way inputs are read, or
// nothing. Only a regular file is read, once per job: no link, folder,
// device or pipe, nothing of the kernel's. The name is checked before it is
// opened (opening a device may act on it) and the descriptor after (the
// name may have changed in between); opened without blocking, a pipe that
// slipped through cannot stall the job.
BufferPtr ReadInstalledFile(ExtractorCall& c, const std::string& path) {
    if (InKernelFolder(path)) return nullptr;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        c.errorLog("Could not read the installed file " + path + ": " + std::strerror(errno) + "\n");
        return nullptr;
    }
    struct statfs fs {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    if (fstatfs(file.fd, &fs) != 0 || IsKernelFileSystem(static_cast<uint32_t>(fs.f_type))) return nullptr;
    if (!c.progress().firstReadInJob(st.st_dev, st.st_ino)) return nullptr;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < limits::kWholeReadBelow) {
        MapResult read = ReadDescriptor(file.fd, path, static_cast<size_t>(size));
        if (!read.buffer) c.errorLog(read.error + "\n");
        return read.buffer;
    }
    BufferPtr mapped = MapDescriptor(file.fd, static_cast<size_t>(size));
    if (!mapped) c.errorLog("Could not memory map " + path + "\n");
    return mapped;
}

// Each listed path that names an installed file is scanned under its own
// name, as an input of its own. Only paths from the root name installed
// files: a relative one would be read from wherever the job runs.
void ScanInstalledFiles(ExtractorCall& c, const ReceiptListing& listing) {
    size_t scanned = 0;
    for (size_t i = 0; i < listing.paths.size() && !c.stopRequested(); ++i) {
        std::string_view line = listing.path(i);
        if (line.starts_with('.')) line.remove_prefix(1);
        if (!line.starts_with('/')) continue;
        if (scanned == limits::kMaxInstalledFiles) {
            c.errorLog("The receipt " + c.originally() + " lists more than " +
                       std::to_string(limits::kMaxInstalledFiles) + " installed files; the rest are not scanned\n");
            return;
        }
        const std::string path(line);
        if (BufferPtr bytes = ReadInstalledFile(c, path)) {
            c.progress().quarneDataRecursive(std::move(bytes), path, path, 0);
            ++scanned;
        }
    }
}

}  // namespace

std::optional<ReceiptListing> ReadReceiptPaths(ByteView v) {
    if (!v.matches(0, kMagic)) return std::nullopt;
    const Store store(v);
    const auto treeIndex = store.variable("Paths");
    const auto tree = treeIndex ? store.block(*treeIndex) : std::nullopt;
    if (!tree || !tree->matches(0, kTreeMagic)) return std::nullopt;
    const auto root = tree->u32be(kTreeRootAt);
    const auto first = root ? FirstLeaf(store, *root) : std::nullopt;
    if (!first) return std::nullopt;
    return Listing(ReadLeaves(store, *first, std::min(v.size() / kPairSize, limits::kMaxReceiptPaths)));
}

int quarneBOM(ExtractorCall& c, bool quarneInstalled) {
    std::optional<ReceiptListing> listing = ReadReceiptPaths(c.view());
    if (!listing) return 0;
    if (listing->dropped || listing->cut)
        c.errorLog("The receipt " + c.originally() + " is damaged: " + std::to_string(listing->dropped) +
                   " paths could not be read" + (listing->cut ? ", and its listing was cut" : "") + "\n");
    if (listing->text.size() <= kMinListing) return 0;
    if (quarneInstalled) ScanInstalledFiles(c, *listing);
    const std::string name = DeletingPathExtension(c.originally());
    c.emitMade(MakeBuffer(std::move(listing->text)), "txt", name, 0);
    return c.found();
}

// ---- rows ----

namespace {

// A receipt named as one: its paths listed, and its installed files scanned
// when compressed streams are searched.
void InstallerReceiptInput(ExtractorCall& c, WholeInputState& state) {
    state.count += quarneBOM(c, c.settings().searches("flate"));
}

}  // namespace

FormatRow InstallerReceiptFormat() {
    return {.type = "bom", .inputReaders = {{.step = 7, .inputExtensions = {"bom"}, .read = InstallerReceiptInput}}};
}

}  // namespace siltra
