// AppleDouble companions ("._NAME" beside a file) carry a Mac file's resource
// fork and Finder information when it was copied to a Linux file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/buffer.h"

namespace siltra {

struct FinderInfo {
    uint32_t type = 0;
    uint32_t creator = 0;
};

// Path of the companion of `path` ("dir/._name").
std::string AppleDoublePath(const std::string& path);
// The resource-fork entry of the companion; null when absent or empty.
BufferPtr ReadResourceFork(const std::string& path);
std::optional<FinderInfo> ReadAppleDoubleFinderInfo(const std::string& path);

struct AppleDoubleEntry {
    uint32_t offset = 0;
    uint32_t length = 0;
};
// Locates entry `id` in AppleDouble bytes (2 = resource fork, 9 = Finder info).
std::optional<AppleDoubleEntry> FindAppleDoubleEntry(ByteView bytes, uint32_t id);

}  // namespace siltra
