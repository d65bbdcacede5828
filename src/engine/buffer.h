// Owners of bytes. A Buffer holds its bytes (a vector or a read-only memory
// map) and is shared by shared_ptr; extractors borrow ByteViews for the
// duration of a call, and queued work holds the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

class Buffer {
public:
    virtual ~Buffer() = default;
    virtual const uint8_t* data() const = 0;
    virtual size_t size() const = 0;
    ByteView view() const { return ByteView(data(), size()); }
    // For bytes mapped from a file: bring [offset, offset + length) in at
    // once, before it is read, and give its pages back once it has been.
    // The bytes stay readable either way. Nothing for bytes in memory.
    virtual void prefetch(uint64_t /*offset*/, uint64_t /*length*/) const {}
    virtual void dropPages(uint64_t /*offset*/, uint64_t /*length*/) const {}
};

using BufferPtr = std::shared_ptr<const Buffer>;

class VectorBuffer final : public Buffer {
public:
    explicit VectorBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const uint8_t* data() const override { return bytes_.data(); }
    size_t size() const override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

BufferPtr MakeBuffer(std::vector<uint8_t> bytes);
BufferPtr MakeBuffer(ByteView copyOf);
BufferPtr MakeBuffer(std::string_view copyOf);

// Result of opening a file for reading; `error` holds the message to log
// when `buffer` is null.
struct MapResult {
    BufferPtr buffer;
    std::string error;
};

// Maps a whole file read-only and private; the descriptor is closed at once.
MapResult MapFile(const std::string& path);
// Maps the first `size` bytes of an open file read-only; the caller keeps
// the descriptor (the mapping outlives its closing). Null on failure.
BufferPtr MapDescriptor(int fd, size_t size);
// Reads a whole file into memory; nullopt-like (null buffer) on failure.
MapResult ReadWholeFile(const std::string& path, size_t maxBytes = SIZE_MAX);
// Reads an open file from where it stands to its end, at most `maxBytes`,
// into memory; the caller keeps the descriptor. `path` names it in errors.
MapResult ReadDescriptor(int fd, const std::string& path, size_t maxBytes = SIZE_MAX);

}  // namespace siltra
