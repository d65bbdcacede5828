// The per-user preference store: registered defaults below stored values
// below the command line's values for one run. Stored values live in an XML
// property list, written atomically.
#pragma once

#include <mutex>
#include <string>

#include "engine/preference_store.h"

namespace siltra {

class Preferences final : public PreferenceStore {
public:
    // Loads the store at `storePath` (a missing file is an empty store).
    explicit Preferences(std::string storePath);
    static std::string DefaultStorePath();

    void registerDefaults(const PDict& defaults) override;
    // The command-line layer: values for this run only, never stored.
    void setArgument(const std::string& key, PValue value);
    bool hasArgument(const std::string& key) const override;

    PValue object(const std::string& key) const override;
    PValue storedObject(const std::string& key) const;

    void set(const std::string& key, PValue value) override;
    void remove(const std::string& key);
    bool save(std::string* error = nullptr) override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    mutable std::mutex mutex_;
    PDict registered_, stored_, arguments_;
};

}  // namespace siltra
