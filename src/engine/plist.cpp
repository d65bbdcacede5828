#include "engine/plist.h"

#include <cstdlib>
#include <plist/plist.h>

#include "engine/paths.h"

namespace siltra {
namespace {

plist_t ToNode(const PValue& value) {
    return std::visit(
        [](const auto& x) -> plist_t {
            using T = std::decay_t<decltype(x)>;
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
            PArray a;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) a.push_back(FromNode(plist_array_get_item(node, i)));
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
                if (!key) break;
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
    if (auto i = std::get_if<int64_t>(&v)) return *i != 0;
    if (auto d = std::get_if<double>(&v)) return *d != 0;
    if (auto s = std::get_if<std::string>(&v)) {
        const std::string l = ToLower(*s);
        if (l == "yes" || l == "true" || l == "y" || l == "t") return true;
        if (l == "no" || l == "false" || l == "n" || l == "f" || l.empty()) return false;
        return std::strtoll(s->c_str(), nullptr, 10) != 0;
    }
    return std::nullopt;
}

std::optional<int64_t> PValue::asInteger() const {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto i = std::get_if<int64_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (auto s = std::get_if<std::string>(&v)) {
        const std::string l = ToLower(*s);
        if (l == "yes" || l == "true") return 1;
        return std::strtoll(s->c_str(), nullptr, 10);
    }
    return std::nullopt;
}

std::optional<std::string> PValue::asString() const {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto b = std::get_if<bool>(&v)) return std::string(*b ? "1" : "0");
    return std::nullopt;
}

std::string ToXMLPlist(const PDict& dict) {
    plist_t root = ToNode(PValue(dict));
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &xml, &len);
    std::string out(xml ? xml : "", xml ? len : 0);
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

std::optional<PDict> FromPlist(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    PValue v = FromNode(root);
    plist_free(root);
    if (auto d = v.asDict()) return *d;
    return std::nullopt;
}

}  // namespace siltra
