// Property-list values: the dictionaries, arrays and scalars preference
// stores and shipped tables are made of, and their XML property-list form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// Serialises a dictionary as an XML property list, and back.
std::string ToXMLPlist(const PDict& dict);
std::optional<PDict> FromPlist(const std::string& bytes);

}  // namespace siltra
