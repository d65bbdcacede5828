// Checked, non-owning views over untrusted bytes. Every read of input data
// goes through here: offsets come from hostile files, so no bounds test may
// wrap and no accessor hands out a pointer past the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace siltra {

class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t* data, size_t size) : data_(size ? data : nullptr), size_(data ? size : 0) {}

    constexpr size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr const uint8_t* data() const { return data_; }

    // True when [off, off + n) lies inside the view. Written so it cannot wrap.
    constexpr bool has(size_t off, size_t n) const { return off <= size_ && n <= size_ - off; }

    // Sub-view; empty when the range is not inside.
    ByteView sub(size_t off, size_t n) const { return has(off, n) ? ByteView(data_ + off, n) : ByteView(); }
    // Sub-view from off to the end; empty when off is past the end.
    ByteView from(size_t off) const { return off <= size_ ? ByteView(data_ + off, size_ - off) : ByteView(); }
    // At most n bytes from the start.
    ByteView first(size_t n) const { return ByteView(data_, n < size_ ? n : size_); }

    std::optional<uint8_t> u8(size_t off) const {
        if (!has(off, 1)) return std::nullopt;
        return data_[off];
    }
    // Byte at off, or `fallback` when off is outside. For tests of single bytes.
    uint8_t at(size_t off, uint8_t fallback = 0) const { return off < size_ ? data_[off] : fallback; }

    std::optional<uint16_t> u16be(size_t off) const { return read<uint16_t, false>(off); }
    std::optional<uint16_t> u16le(size_t off) const { return read<uint16_t, true>(off); }
    std::optional<uint32_t> u32be(size_t off) const { return read<uint32_t, false>(off); }
    std::optional<uint32_t> u32le(size_t off) const { return read<uint32_t, true>(off); }
    std::optional<uint64_t> u64be(size_t off) const { return read<uint64_t, false>(off); }
    std::optional<uint64_t> u64le(size_t off) const { return read<uint64_t, true>(off); }

    // True when `needle` is at `off` (false when it would reach past the end).
    bool matches(size_t off, std::string_view needle) const {
        return has(off, needle.size()) && (needle.empty() || std::memcmp(data_ + off, needle.data(), needle.size()) == 0);
    }
    bool matches(size_t off, std::initializer_list<uint8_t> bytes) const {
        if (!has(off, bytes.size())) return false;
        size_t i = off;
        for (uint8_t b : bytes)
            if (data_[i++] != b) return false;
        return true;
    }

    // First offset >= start where needle occurs entirely inside the view.
    std::optional<size_t> find(std::string_view needle, size_t start = 0) const;
    std::optional<size_t> findByte(uint8_t b, size_t start = 0) const;
    // First offset >= start holding either byte.
    std::optional<size_t> findEither(uint8_t a, uint8_t b, size_t start = 0) const;
    // Last offset where needle occurs entirely inside the view (none for an
    // empty needle). To bound the search, search a sub-view.
    std::optional<size_t> findLast(std::string_view needle) const;

    std::string_view asString() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    template <typename T, bool little>
    std::optional<T> read(size_t off) const {
        if (!has(off, sizeof(T))) return std::nullopt;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            const size_t shift = little ? i : sizeof(T) - 1 - i;
            v |= static_cast<T>(static_cast<T>(data_[off + i]) << (8 * shift));
        }
        return v;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The first position in [p, p + n) holding either `a` or `b` (memchr for two
// bytes at once), or nullptr.
const uint8_t* FindEitherByte(const uint8_t* p, size_t n, uint8_t a, uint8_t b);

// The first position in [p, p + n - 1) where byte `a` is followed by byte
// `b`, or nullptr. Over data where any byte is as likely as any other a
// pair stands once in 64 KiB where a byte stands once in 256, so a search
// for a signature stops far less often on its pair than on one byte.
const uint8_t* FindBytePair(const uint8_t* p, size_t n, uint8_t a, uint8_t b);

// The needle byte to scan for: one unlikely to be common in files (not 00,
// FF, blanks or lower-case text); the search looks for it with its neighbour.
inline size_t NeedleAnchor(std::string_view needle) {
    auto score = [](unsigned char b) {
        if (b == 0x00 || b == 0xFF) return 0;
        if (b == ' ' || b == '\n' || b == '\r' || b == '\t' || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return 1;
        return 2;
    };
    size_t best = 0;
    for (size_t i = 1; i < needle.size(); ++i)
        if (score(static_cast<unsigned char>(needle[i])) > score(static_cast<unsigned char>(needle[best]))) best = i;
    return best;
}

inline std::optional<size_t> ByteView::find(std::string_view needle, size_t start) const {
    const size_t n = needle.size();
    if (n == 0 || start > size_ || n > size_ - start) return std::nullopt;
    // A scan for the anchor byte (with its neighbour when the needle has
    // one), then a compare: far faster than memmem for the short signatures
    // the extractors look for.
    const size_t anchor = n == 1 ? 0 : std::min(NeedleAnchor(needle), n - 2);
    const auto a = static_cast<unsigned char>(needle[anchor]);
    const uint8_t* p = data_ + start + anchor;
    const uint8_t* last = data_ + size_ - n + anchor;  // the last anchor position of a whole match
    while (p <= last) {
        const size_t span = static_cast<size_t>(last - p) + 1;
        const void* hit = n == 1 ? std::memchr(p, a, span)
                                 : FindBytePair(p, span + 1, a, static_cast<unsigned char>(needle[anchor + 1]));
        if (!hit) return std::nullopt;
        const auto* h = static_cast<const uint8_t*>(hit);
        if (std::memcmp(h - anchor, needle.data(), n) == 0) return static_cast<size_t>(h - anchor - data_);
        p = h + 1;
    }
    return std::nullopt;
}

inline std::optional<size_t> ByteView::findByte(uint8_t b, size_t start) const {
    if (start >= size_) return std::nullopt;
    const void* hit = std::memchr(data_ + start, b, size_ - start);
    if (!hit) return std::nullopt;
    return static_cast<size_t>(static_cast<const uint8_t*>(hit) - data_);
}

inline std::optional<size_t> ByteView::findEither(uint8_t a, uint8_t b, size_t start) const {
    if (start >= size_) return std::nullopt;
    const uint8_t* hit = FindEitherByte(data_ + start, size_ - start, a, b);
    if (!hit) return std::nullopt;
    return static_cast<size_t>(hit - data_);
}

// Sequential reader over a view with a sticky failure flag: read a whole
// header, then check ok() once.
class ByteCursor {
public:
    explicit ByteCursor(ByteView v, size_t off = 0) : v_(v), off_(off), ok_(off <= v.size()) {}
    size_t offset() const { return off_; }
    bool ok() const { return ok_; }
    void skip(size_t n) {
        if (ok_ && v_.has(off_, n)) off_ += n;
        else ok_ = false;
    }
    uint8_t u8() { return take<uint8_t>(v_.u8(off_), 1); }
    uint16_t u16be() { return take<uint16_t>(v_.u16be(off_), 2); }
    uint16_t u16le() { return take<uint16_t>(v_.u16le(off_), 2); }
    uint32_t u32be() { return take<uint32_t>(v_.u32be(off_), 4); }
    uint32_t u32le() { return take<uint32_t>(v_.u32le(off_), 4); }

private:
    template <typename T>
    T take(std::optional<T> v, size_t n) {
        if (!ok_ || !v) { ok_ = false; return 0; }
        off_ += n;
        return *v;
    }
    ByteView v_;
    size_t off_;
    bool ok_;
};

}  // namespace siltra
