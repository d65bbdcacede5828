/*
 * Converts between the engine's PValue trees and libplist nodes, and guards libplist when it reads
 * untrusted bytes. PropertyList::parse runs the MeasurePlist pre-pass first and only then calls
 * libplist, keeping the measured shape and owning the root node. PlistNode values are plain views
 * into that tree and live only as long as their PropertyList. ToNode and FromNode recurse once per
 * level. ForEachPlistData and MeasurePlistTree instead keep an explicit stack of Children walks,
 * so their depth costs memory rather than call stack.
 */
#include "engine/plist.h"

#include <plist/plist.h>

#include <cstdlib>

#include "engine/paths.h"

namespace siltra {
namespace {

// An iterator libplist allocates, freed however the walk ends.
struct IteratorFree {
    // The iterator is released with std::free, since it comes from libplist's allocation and has
    // no destructor of its own.
    void operator()(void* iter) const { std::free(iter); }
};
using Iterator = std::unique_ptr<void, IteratorFree>;

// The children of an array or dictionary (a dictionary's values), in order.
class Children {
public:
    // Any node that is not a dictionary is walked as an array, so callers pass only containers.
    explicit Children(plist_t node) : node_(node), dict_(plist_get_node_type(node) == PLIST_DICT) {
        void* iter = nullptr;
        if (dict_) plist_dict_new_iter(node, &iter);
        else plist_array_new_iter(node, &iter);
        iter_.reset(iter);
    }
    // The next child, or null after the last.
    plist_t next() {
        plist_t child = nullptr;
        // If libplist returned no iterator, the node is treated as having no children.
        if (!iter_) return nullptr;
        // The key is not requested, so no key string is allocated that would then need freeing.
        if (dict_) plist_dict_next_item(node_, iter_.get(), nullptr, &child);
        else plist_array_next_item(node_, iter_.get(), &child);
        return child;
    }
    bool dict() const { return dict_; }

private:
    plist_t node_;
    bool dict_;
    Iterator iter_;
};

bool IsContainer(plist_t node) {
    const plist_type t = plist_get_node_type(node);
    return t == PLIST_ARRAY || t == PLIST_DICT;
}

// XML text as libplist's writer allocated it.
class XMLText final : public Buffer {
public:
    XMLText(char* text, size_t size) : text_(text), size_(size) {}
    // The text must go back through plist_to_xml_free. Copying is deleted so it is freed exactly
    // once.
    ~XMLText() override { plist_to_xml_free(text_); }
    XMLText(const XMLText&) = delete;
    XMLText& operator=(const XMLText&) = delete;
    const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(text_); }
    size_t size() const override { return size_; }

private:
    char* text_;
    size_t size_;
};

plist_t ToNode(const PValue& value) {
    return std::visit(
        [](const auto& x) -> plist_t {
            using T = std::decay_t<decltype(x)>;
            // A null result is skipped by the container loops below, so null entries vanish from
            // arrays and dictionaries.
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else if constexpr (std::is_same_v<T, bool>) return plist_new_bool(x ? 1 : 0);
            else if constexpr (std::is_same_v<T, int64_t>) return plist_new_uint(static_cast<uint64_t>(x));
            else if constexpr (std::is_same_v<T, double>) return plist_new_real(x);
            else if constexpr (std::is_same_v<T, std::string>) return plist_new_string(x.c_str());
            else if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
                return plist_new_data(reinterpret_cast<const char*>(x.data()), x.size());
            else if constexpr (std::is_same_v<T, PArray>) {
                plist_t a = plist_new_array();
                for (const auto& item : x)
                    if (plist_t n = ToNode(item)) plist_array_append_item(a, n);
                return a;
            } else {
                plist_t d = plist_new_dict();
                for (const auto& [k, item] : x)
                    if (plist_t n = ToNode(item)) plist_dict_set_item(d, k.c_str(), n);
                return d;
            }
        },
        value.v);
}

PValue FromNode(plist_t node) {
    // Kinds without a case here, such as dates and UIDs, become a null PValue.
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PValue(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return PValue(static_cast<int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PValue(d);
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            PValue v(std::string(s ? s : ""));
            // plist_get_string_val hands over its own copy, which is freed once it has been copied
            // into the PValue.
            free(s);
            return v;
        }
        case PLIST_DATA: {
            char* p = nullptr;
            uint64_t n = 0;
            plist_get_data_val(node, &p, &n);
            PValue v;
            v.v = std::vector<uint8_t>(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + n);
            free(p);
            return v;
        }
        case PLIST_ARRAY: {
            // Depth is bounded by the pre-pass; items are read in turn (a
            // binary list's array has no index: the n-th item is a walk).
            PArray a;
            Children items(node);
            while (plist_t item = items.next()) a.push_back(FromNode(item));
            return PValue(std::move(a));
        }
        case PLIST_DICT: {
            PDict d;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                // The walk ends when libplist yields no key.
                if (!key) break;
                // The PDict keeps keys in sorted order, so the list's own key order is not kept.
                d[key] = FromNode(val);
                free(key);
            }
            free(it);
            return PValue(std::move(d));
        }
        default:
            return PValue();
    }
}

}  // namespace

std::optional<bool> PValue::asBool() const {
    if (auto b = std::get_if<bool>(&v)) return *b;
    // Any nonzero number counts as true, including 0.5.
    if (auto i = std::get_if<int64_t>(&v)) return *i != 0;
    if (auto d = std::get_if<double>(&v)) return *d != 0;
    if (auto s = std::get_if<std::string>(&v)) {
        const std::string l = ToLower(*s);
        if (l == "yes" || l == "true" || l == "y" || l == "t") return true;
        if (l == "no" || l == "false" || l == "n" || l == "f" || l.empty()) return false;
        // Other strings are read as a leading decimal number: "12" and "2x" are true, while "abc"
        // is false.
        return std::strtoll(s->c_str(), nullptr, 10) != 0;
    }
    return std::nullopt;
}

std::optional<int64_t> PValue::asInteger() const {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto i = std::get_if<int64_t>(&v)) return *i;
    // The double is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (auto d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (auto s = std::get_if<std::string>(&v)) {
        const std::string l = ToLower(*s);
        // "no" and "false" fall through to strtoll, which reads no digits and gives 0.
        if (l == "yes" || l == "true") return 1;
        return std::strtoll(s->c_str(), nullptr, 10);
    }
    return std::nullopt;
}

std::optional<std::string> PValue::asString() const {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto b = std::get_if<bool>(&v)) return std::string(*b ? "1" : "0");
    // Doubles, data and containers have no string form.
    return std::nullopt;
}

std::string ToXMLPlist(const PDict& dict) {
    plist_t root = ToNode(PValue(dict));
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &xml, &len);
    // If libplist writes nothing, the result is an empty string.
    std::string out(xml ? xml : "", xml ? len : 0);
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

std::optional<PDict> FromPlist(ByteView bytes) {
    const auto list = PropertyList::parse(bytes);
    // The root must be a dictionary, so FromNode returns a PDict and the std::get below holds.
    if (!list || !list->root().isDict()) return std::nullopt;
    PValue v = FromNode(list->root().raw());
    return std::move(std::get<PDict>(v.v));
}

// ---- lists from untrusted bytes ----

bool PlistNode::isDict() const { return node_ && plist_get_node_type(node_) == PLIST_DICT; }

bool PlistNode::isArray() const { return node_ && plist_get_node_type(node_) == PLIST_ARRAY; }

PlistNode PlistNode::operator[](std::string_view key) const {
    // A non-dictionary yields an empty node, which every accessor reports as none.
    if (!isDict()) return PlistNode();
    return PlistNode(plist_dict_get_item(node_, std::string(key).c_str()));
}

std::optional<std::string_view> PlistNode::string() const {
    if (!node_ || plist_get_node_type(node_) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* s = plist_get_string_ptr(node_, &length);
    // The view points into the node's own storage and is valid only while its list lives.
    return s ? std::string_view(s, length) : std::string_view();
}

std::optional<ByteView> PlistNode::data() const {
    if (!node_ || plist_get_node_type(node_) != PLIST_DATA) return std::nullopt;
    uint64_t length = 0;
    const char* p = plist_get_data_ptr(node_, &length);
    // A null pointer gives an empty view.
    return ByteView(reinterpret_cast<const uint8_t*>(p), p ? length : 0);
}

void PropertyList::Free::operator()(void* node) const { plist_free(node); }

std::optional<PropertyList> PropertyList::parse(ByteView bytes, PlistRejection* rejection) {
    // The pre-pass also rejects anything of kMaxBytes or more, so the uint32_t cast below cannot
    // lose length.
    auto shape = MeasurePlist(bytes, rejection);
    if (!shape) return std::nullopt;
    plist_t root = nullptr;
    // In place: libplist reads the bytes it is given and copies what it keeps.
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) {
        // pastLimits stays false because the bytes passed the pre-pass but are not a list libplist
        // accepts.
        if (rejection) *rejection = {false, "libplist could not read it"};
        return std::nullopt;
    }
    PropertyList list;
    list.shape_ = std::move(*shape);
    list.root_.reset(root);
    return list;
}

BufferPtr PropertyList::xmlText() const {
    // The bound is checked before writing, so text that could pass the limit is never allocated.
    if (shape_.xmlTextBound() > plist_limits::kMaxXMLText) return nullptr;
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root_.get(), &text, &length);
    if (!text) return nullptr;
    return std::make_shared<XMLText>(text, length);
}

void ForEachPlistData(PlistNode node, const std::function<void(ByteView)>& visit) {
    // The containers entered, innermost last, each with its walk so far.
    std::vector<Children> path;
    // Each node is handled as it is taken. A data node is visited at once, while a container is
    // pushed and drained before its later siblings, which gives document order.
    plist_t next = node.raw();
    for (;;) {
        if (next) {
            if (const auto bytes = PlistNode(next).data()) visit(*bytes);
            else if (IsContainer(next)) path.emplace_back(next);
        }
        if (path.empty()) return;
        next = path.back().next();
        // An exhausted container is popped, and its parent resumes at its next child.
        if (!next) path.pop_back();
    }
}

PlistTreeSize MeasurePlistTree(PlistNode node) {
    PlistTreeSize size;
    if (!node) return size;
    std::vector<Children> path;
    plist_t next = node.raw();
    // The root counts as 1, and each dictionary child adds 2 because its key is a node too. For
    // {a: [1, 2]} that is 1 + 2 + 1 + 1 = 5 nodes, at a depth of 3.
    size.nodes = 1;
    for (;;) {
        if (next) {
            // A node's level is the number of open containers above it plus one, taken before the
            // node itself is pushed.
            size.depth = std::max<uint32_t>(size.depth, static_cast<uint32_t>(path.size() + 1));
            if (IsContainer(next)) path.emplace_back(next);
        }
        if (path.empty()) return size;
        next = path.back().next();
        if (!next) path.pop_back();
        else size.nodes += path.back().dict() ? 2 : 1;  // a dictionary's key is a node too
    }
}

}  // namespace siltra
