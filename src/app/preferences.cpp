/*
 * Keeps three layers of preferences behind one mutex. Lookups check the command-line arguments
 * first, then stored values, then registered defaults. Only the stored layer is ever saved.
 */
#include "app/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/buffer.h"
#include "engine/paths.h"

namespace siltra {

Preferences::Preferences(std::string storePath) : path_(std::move(storePath)) {
    // Reads at most 64 MiB. A missing, empty or unparsable file leaves the stored layer empty.
    auto r = ReadWholeFile(path_, 64u << 20);
    if (r.buffer && r.buffer->size() > 0) {
        if (auto d = FromPlist(std::string(r.buffer->view().asString()))) stored_ = std::move(*d);
    }
}

std::string Preferences::DefaultStorePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string base = (xdg && *xdg == '/') ? std::string(xdg) : HomeDirectory() + "/.config";
    return base + "/siltra/preferences.plist";
}

void Preferences::registerDefaults(const PDict& defaults) {
    std::lock_guard lock(mutex_);
    // Registering a key again replaces its earlier default.
    for (const auto& [k, v] : defaults) registered_[k] = v;
}

void Preferences::setArgument(const std::string& key, PValue value) {
    std::lock_guard lock(mutex_);
    arguments_[key] = std::move(value);
}

bool Preferences::hasArgument(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return arguments_.count(key) != 0;
}

PValue Preferences::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const PDict* layer : {&arguments_, &stored_, &registered_})
        if (auto it = layer->find(key); it != layer->end()) return it->second;
    // An empty PValue means no layer has the key.
    return PValue();
}

PValue Preferences::storedObject(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = stored_.find(key);
    return it == stored_.end() ? PValue() : it->second;
}

void Preferences::set(const std::string& key, PValue value) {
    std::lock_guard lock(mutex_);
    stored_[key] = std::move(value);
}

void Preferences::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    stored_.erase(key);
}

bool Preferences::save(std::string* error) {
    std::string xml;
    {
        std::lock_guard lock(mutex_);
        // The plist is built under the lock, and the file is written outside it.
        xml = ToXMLPlist(stored_);
    }
    auto fail = [&](const std::string& what) {
        if (error) *error = what + " " + path_ + ": " + std::strerror(errno);
        return false;
    };
    // Create the folder chain (~/.config/siltra).
    const std::string dir = DeletingLastPathComponent(path_);
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0700);
    // mkstemp fills in the XXXXXX. The temporary file sits in the same folder, so rename replaces
    // the store in one step.
    std::string tmp = path_ + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return fail("Could not save preferences to");
    const bool ok = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
        // errno is saved across unlink, so the message reports the write or rename failure.
        const int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return fail("Could not save preferences to");
    }
    return true;
}

}  // namespace siltra
