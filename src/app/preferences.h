// The per-user preference store: registered defaults below stored values
// below the command line's values for one run. Stored values live in an XML
// property list, written atomically.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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

class Preferences {
public:
    // Loads the store at `storePath` (a missing file is an empty store).
    explicit Preferences(std::string storePath);
    static std::string DefaultStorePath();

    void registerDefaults(const PDict& defaults);
    // The command-line layer: values for this run only, never stored.
    void setArgument(const std::string& key, PValue value);
    bool hasArgument(const std::string& key) const;

    // The value seen through all layers; null when no layer has it.
    PValue object(const std::string& key) const;
    PValue storedObject(const std::string& key) const;
    bool hasValue(const std::string& key) const { return !object(key).isNull(); }
    bool boolForKey(const std::string& key) const { return object(key).asBool().value_or(false); }
    int64_t integerForKey(const std::string& key) const { return object(key).asInteger().value_or(0); }
    std::string stringForKey(const std::string& key) const { return object(key).asString().value_or(""); }

    void set(const std::string& key, PValue value);
    void remove(const std::string& key);
    // Writes the stored layer; false (with `error` set) when it cannot.
    bool save(std::string* error = nullptr);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    mutable std::mutex mutex_;
    PDict registered_, stored_, arguments_;
};

}  // namespace siltra
