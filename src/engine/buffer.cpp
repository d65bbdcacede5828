#include "engine/buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace siltra {
namespace {

class MappedBuffer final : public Buffer {
public:
    MappedBuffer(void* addr, size_t size) : addr_(addr), size_(size) {}
    ~MappedBuffer() override { munmap(addr_, size_); }
    const uint8_t* data() const override { return static_cast<const uint8_t*>(addr_); }
    size_t size() const override { return size_; }
    void prefetch(uint64_t offset, uint64_t length) const override {
        // One call maps the pages in bulk rather than one fault per page;
        // older kernels without it fault them in as they are read.
        if (const auto [at, n] = Pages(offset, length, false); n) madvise(at, n, kPopulateRead);
    }
    void dropPages(uint64_t offset, uint64_t length) const override {
        // Only whole pages inside the range: the pages at its edges may be
        // in use by the windows around it. A private read-only mapping reads
        // dropped pages again from the file.
        if (const auto [at, n] = Pages(offset, length, true); n) madvise(at, n, MADV_DONTNEED);
    }

private:
    static constexpr int kPopulateRead = 22;  // MADV_POPULATE_READ, Linux 5.14

    // The page-aligned span of [offset, offset + length) inside the mapping:
    // the pages it touches, or with `inner` only those it covers whole.
    std::pair<void*, size_t> Pages(uint64_t offset, uint64_t length, bool inner) const {
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        if (offset >= size_) return {nullptr, 0};
        const uint64_t end = std::min<uint64_t>(size_, offset + std::min<uint64_t>(length, size_ - offset));
        const uint64_t from = inner ? (offset + page - 1) / page * page : offset / page * page;
        const uint64_t to = inner ? (end == size_ ? end : end / page * page) : end;
        if (to <= from) return {nullptr, 0};
        return {static_cast<uint8_t*>(addr_) + from, static_cast<size_t>(to - from)};
    }

    void* addr_;
    size_t size_;
};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

BufferPtr MakeBuffer(std::vector<uint8_t> bytes) { return std::make_shared<VectorBuffer>(std::move(bytes)); }
BufferPtr MakeBuffer(ByteView v) { return MakeBuffer(std::vector<uint8_t>(v.data(), v.data() + v.size())); }
BufferPtr MakeBuffer(std::string_view s) { return MakeBuffer(std::vector<uint8_t>(s.begin(), s.end())); }

MapResult MapFile(const std::string& path) {
    Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return {nullptr, "Could not memory map " + path};
    struct stat st {};
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {nullptr, "Could Not Get File Size to map"};
    if (st.st_size == 0) return {MakeBuffer(std::vector<uint8_t>{}), {}};
    const size_t size = static_cast<size_t>(st.st_size);
    void* addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (addr == MAP_FAILED) {
        const int e = errno;
        return {nullptr, "Map failed, errno=" + std::to_string(e) + ", " + std::strerror(e)};
    }
    // The scan reads front to back: let the kernel read ahead generously.
    madvise(addr, size, MADV_SEQUENTIAL);
    return {std::make_shared<MappedBuffer>(addr, size), {}};
}

BufferPtr MapDescriptor(int fd, size_t size) {
    if (size == 0) return MakeBuffer(std::vector<uint8_t>{});
    void* addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (addr == MAP_FAILED) return nullptr;
    return std::make_shared<MappedBuffer>(addr, size);
}

MapResult ReadWholeFile(const std::string& path, size_t maxBytes) {
    Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return {nullptr, std::string("Could not read ") + path + ": " + std::strerror(errno)};
    return ReadDescriptor(f.fd, path, maxBytes);
}

MapResult ReadDescriptor(int fd, const std::string& path, size_t maxBytes) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {nullptr, std::string("Could not read ") + path + ": " + std::strerror(errno)};
    std::vector<uint8_t> bytes;
    if (S_ISREG(st.st_mode)) bytes.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), maxBytes));
    uint8_t chunk[65536];
    while (bytes.size() < maxBytes) {
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, maxBytes - bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return {nullptr, std::string("Could not read ") + path + ": " + std::strerror(errno)};
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return {MakeBuffer(std::move(bytes)), {}};
}

}  // namespace siltra
