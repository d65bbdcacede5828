/*
 * Collects appended bytes in a vector until the total would pass limits::kSpillToDiskAbove. At
 * that point the vector is copied into an anonymous temporary file, and every later append is
 * written to that file. finish() hands over whichever store is in use as one Buffer and resets the
 * size to zero. The destructor closes a descriptor that finish() did not.
 */
#include "engine/growing_output.h"

#include <unistd.h>

#include "engine/file_ops.h"
#include "engine/limits.h"
#include "engine/temp_folder.h"

namespace siltra {

GrowingOutput::GrowingOutput(uint64_t cap) : cap_(cap) {}

GrowingOutput::~GrowingOutput() {
    if (fd_ >= 0) close(fd_);
}

// When the copy fails, fd_ is left open; append then closes it and records the failure.
bool GrowingOutput::spill() {
    fd_ = OpenAnonymousTemporaryFile();
    if (fd_ < 0) return false;
    if (!WriteAll(fd_, memory_.data(), memory_.size())) return false;
    std::vector<uint8_t>().swap(memory_);
    return true;
}

bool GrowingOutput::append(const uint8_t* bytes, size_t n) {
    // The test is written as a subtraction so that size_ + n cannot overflow. cap_ - size_ cannot
    // wrap, because size_ only grows when n fits below the cap.
    if (n > cap_ - size_) {
        overCap_ = true;
        return false;
    }
    // spillFailed_ keeps later appends from retrying the spill after one failure, so they stay in
    // memory up to the cap.
    if (fd_ < 0 && !spillFailed_ && size_ + n > limits::kSpillToDiskAbove && !spill()) {
        // No disk to spill to: memory it is, within the cap, without trying again.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        spillFailed_ = true;
    }
    if (fd_ >= 0) {
        if (!WriteAll(fd_, bytes, n)) return false;
    } else {
        // The vector doubles as it grows, so a stream costs amortised linear time.
        memory_.insert(memory_.end(), bytes, bytes + n);
    }
    // size_ counts only appends that were stored successfully.
    size_ += n;
    return true;
}

BufferPtr GrowingOutput::finish() {
    BufferPtr out;
    if (fd_ >= 0) {
        out = MapDescriptor(fd_, static_cast<size_t>(size_));
        close(fd_);
        fd_ = -1;
    } else {
        // Drops the spare capacity left by doubling before the vector becomes the buffer.
        memory_.shrink_to_fit();
        out = MakeBuffer(std::move(memory_));
    }
    // The object can take appends again from empty. The cap, overCap_ and spillFailed_ keep their
    // values.
    memory_.clear();
    size_ = 0;
    return out;
}

BufferPtr MoveToDisk(ByteView bytes) {
    const int fd = OpenAnonymousTemporaryFile();
    if (fd < 0) return nullptr;
    BufferPtr mapped = WriteAll(fd, bytes.data(), bytes.size()) ? MapDescriptor(fd, bytes.size()) : nullptr;
    // The descriptor is closed whether or not the write and mapping succeeded.
    close(fd);
    return mapped;
}

}  // namespace siltra
