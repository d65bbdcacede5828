// File-system operations of the writer: atomic writes, copies done by the
// file system, moves, dates and extended attributes.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

// Writes all n bytes to a descriptor, going on after interruptions.
bool WriteAll(int fd, const uint8_t* p, size_t n);
// Writes to a temporary name beside `path` and renames it into place.
bool WriteFileAtomically(const std::string& path, ByteView bytes, std::string* error);
// Copies a file with a reflink where the file system can, else copy_file_range.
bool LazyCopyFile(const std::string& from, const std::string& to, std::string* error);
// Renames, or copies and removes across file systems.
bool MoveFile(const std::string& from, const std::string& to);
bool MakeFolder(const std::string& path);             // no parents
bool MakeFolderWithParents(const std::string& path);

std::optional<std::time_t> ModificationTime(const std::string& path);
bool SetModificationTime(const std::string& path, std::time_t when);
bool SetExtendedAttribute(const std::string& path, const std::string& name, const std::string& value);
std::optional<std::string> GetExtendedAttribute(const std::string& path, const std::string& name);
std::optional<uint64_t> FileSize(const std::string& path);

// Records where a file came from in "user.xdg.origin.url": an address as it
// is, any other text as a file:// address of the path.
void SetFinderComment(const std::string& path, const std::string& text);
// The Exif DateTimeDigitized (else DateTimeOriginal) of an image file, as local time.
std::optional<std::time_t> TimeDigitized(const std::string& path);
// Largest first; unreadable sizes compare equal.
bool ComparePathsByFileSmallness(const std::string& a, const std::string& b);

template <typename T>
std::vector<std::vector<T>> ArrayOfArrays(const std::vector<T>& items, size_t n) {
    std::vector<std::vector<T>> slices;
    const size_t k = std::min(n, items.size());
    if (k == 0) return slices;
    const size_t base = items.size() / k, extra = items.size() % k;
    size_t at = 0;
    for (size_t i = 0; i < k; ++i) {
        const size_t len = base + (i < extra ? 1 : 0);
        slices.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(at),
                            items.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    }
    return slices;
}

}  // namespace siltra
