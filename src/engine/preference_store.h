// What the engine reads of the user's preferences, and the counters a job
// keeps there. The application's store (a property list on disk with
// registered defaults and a command-line layer) implements it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/plist.h"

namespace siltra {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    virtual void registerDefaults(const PDict& defaults) = 0;
    // Whether the command line gave the key for this run.
    virtual bool hasArgument(const std::string& key) const = 0;
    // The value seen through all layers; null when no layer has it.
    virtual PValue object(const std::string& key) const = 0;
    virtual void set(const std::string& key, PValue value) = 0;
    // Writes the stored values; false (with `error` set) when it cannot.
    virtual bool save(std::string* error = nullptr) = 0;

    bool hasValue(const std::string& key) const { return !object(key).isNull(); }
    bool boolForKey(const std::string& key) const { return object(key).asBool().value_or(false); }
    int64_t integerForKey(const std::string& key) const { return object(key).asInteger().value_or(0); }
    std::string stringForKey(const std::string& key) const { return object(key).asString().value_or(""); }
};

}  // namespace siltra
