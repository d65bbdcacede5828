// Property lists. Values (`PValue`): the dictionaries, arrays and scalars
// preference stores and shipped tables are made of, and their XML form.
// Lists read from untrusted bytes (`PropertyList`): measured by a pre-pass
// over the bytes, then parsed by libplist in place, walked without recursion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/buffer.h"
#include "engine/byte_view.h"

namespace siltra {

struct PValue;
using PArray = std::vector<PValue>;
using PDict = std::map<std::string, PValue>;

struct PValue {
    std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>, PArray, PDict> v;

    PValue() = default;
    PValue(bool b) : v(b) {}
    PValue(int i) : v(int64_t{i}) {}
    PValue(int64_t i) : v(i) {}
    PValue(double d) : v(d) {}
    PValue(const char* s) : v(std::string(s)) {}
    PValue(std::string s) : v(std::move(s)) {}
    PValue(PArray a) : v(std::move(a)) {}
    PValue(PDict d) : v(std::move(d)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v); }
    // Conversions in the forgiving style of a user-defaults store: numbers
    // and the strings "YES"/"true"/digits read as booleans and integers.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInteger() const;
    std::optional<std::string> asString() const;
    const PDict* asDict() const { return std::get_if<PDict>(&v); }
    const PArray* asArray() const { return std::get_if<PArray>(&v); }
    bool operator==(const PValue& o) const { return v == o.v; }
};

// Serialises a dictionary as an XML property list, and back (a list of
// either form, within the limits below, whose root is a dictionary).
std::string ToXMLPlist(const PDict& dict);
std::optional<PDict> FromPlist(ByteView bytes);
inline std::optional<PDict> FromPlist(const std::string& bytes) {
    return FromPlist(ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// ---- lists from untrusted bytes ----

// What a list may become before libplist is given it. libplist 2.2 recurses
// once per level to build (binary form), write and free a tree; builds a
// binary list's shared object again at every reference and checks each node
// against all its ancestors; and fills an XML list's dictionaries by
// searching the keys already there (all of them up to 250, then a chained
// table of 4096 buckets), moving a repeated key's value in place.
namespace plist_limits {
// Levels of nesting, the root being level 1: the recursion depth.
inline constexpr uint32_t kMaxDepth = 512;
// Nodes of the tree built, dictionary keys included, a shared object counted
// at each reference.
inline constexpr uint64_t kMaxNodes = 1u << 21;
// The nodes' depths added up: the writer's indentation and the parser's
// ancestor checks.
inline constexpr uint64_t kMaxDepthSum = 1u << 26;
// Bytes of data and text that shared objects add beyond the list's own.
inline constexpr uint64_t kMaxSharedBytes = 256u << 20;
// Key bytes compared while an XML list's dictionaries are filled.
inline constexpr uint64_t kMaxKeyWork = 1u << 28;
// libplist takes lengths as 32-bit numbers.
inline constexpr uint64_t kMaxBytes = UINT32_MAX;
// A list's XML text is made when it cannot be longer than this.
inline constexpr uint64_t kMaxXMLText = 1ull << 30;
}  // namespace plist_limits

// A list as libplist would build it, measured from its bytes.
struct PlistShape {
    bool binary = false;
    uint64_t nodes = 0;
    uint32_t depth = 0;
    uint64_t depthSum = 0;
    uint64_t dataBytes = 0;  // bytes of the data values in the tree
    uint64_t textBytes = 0;  // bytes of its strings and keys
    uint64_t keyWork = 0;    // XML form: the key comparisons' bytes
    // Binary form: each data object reachable from the root, once, in the
    // order a depth-first walk first meets it: where its bytes lie.
    struct Range {
        uint64_t offset, length;
    };
    std::vector<Range> dataObjects;

    // What the tree's XML text may come to at most.
    uint64_t xmlTextBound() const;
};

// Why a list was not measured: it is none (or one libplist would refuse),
// or it is one past the limits.
struct PlistRejection {
    bool pastLimits = false;
    std::string reason;
};

// Measures the list in `bytes` (binary when it starts "bplist00", else XML)
// in time and memory linear in its length, without building it. A list this
// admits, libplist builds within the limits; what it rejects is not parsed.
std::optional<PlistShape> MeasurePlist(ByteView bytes, PlistRejection* rejection = nullptr);

// A node of a parsed list; it lives as long as its list.
class PlistNode {
public:
    PlistNode() = default;
    explicit PlistNode(void* node) : node_(node) {}
    explicit operator bool() const { return node_ != nullptr; }
    bool isDict() const;
    bool isArray() const;
    // A dictionary's value for `key`; none for a missing key or another kind of node.
    PlistNode operator[](std::string_view key) const;
    // A string's bytes (binary lists may hold any 8-bit text); none for other nodes.
    std::optional<std::string_view> string() const;
    // A data value's bytes; none for other nodes.
    std::optional<ByteView> data() const;
    void* raw() const { return node_; }

private:
    void* node_ = nullptr;
};

// A list parsed from untrusted bytes.
class PropertyList {
public:
    // Measures `bytes`, and parses them in place when they are a list within
    // the limits; none otherwise (`rejection` says why).
    static std::optional<PropertyList> parse(ByteView bytes, PlistRejection* rejection = nullptr);

    PlistNode root() const { return PlistNode(root_.get()); }
    const PlistShape& shape() const { return shape_; }
    // The list in XML form, as libplist writes it; null when it writes
    // nothing, or when it could be longer than plist_limits::kMaxXMLText.
    BufferPtr xmlText() const;

private:
    struct Free {
        void operator()(void* node) const;
    };
    PlistShape shape_;
    std::unique_ptr<void, Free> root_;
};

// Calls `visit` with every data value below `node` (itself included),
// depth first in document order; no recursion, whatever the depth.
void ForEachPlistData(PlistNode node, const std::function<void(ByteView)>& visit);

// The deepest level and the number of nodes below `node` (itself included),
// counted without recursion: what the pre-pass bounds.
struct PlistTreeSize {
    uint32_t depth = 0;
    uint64_t nodes = 0;
};
PlistTreeSize MeasurePlistTree(PlistNode node);

}  // namespace siltra
