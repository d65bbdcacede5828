#include "extractors/text/utf16.h"

#include <cstdint>

#include "engine/limits.h"

namespace siltra {
namespace {


// Whether the zero bytes make the data UTF-16 text: about half the bytes of
// mostly single-byte characters, few whole zero characters. The running
// check gives up early on data that is plainly something else.
bool ZeroBytesLookLikeUTF16(ByteView data) {
    const size_t units = data.size() / 2;
    uint64_t zeroBytes = 0, zeroUnits = 0;
    for (size_t u = 0; u < units; ++u) {
        const uint8_t a = data.at(2 * u), b = data.at(2 * u + 1);
        zeroBytes += (a == 0) + (b == 0);
        zeroUnits += (a == 0 && b == 0);
        if ((u + 1) % 64 == 0) {
            const uint64_t bytesSoFar = 2 * (u + 1);
            if (4 * zeroBytes < bytesSoFar || 2 * zeroBytes > 3 * (u + 1) || zeroUnits > bytesSoFar / 20 + 10)
                return false;
        }
    }
    const uint64_t L = data.size();
    return 4 * zeroBytes > L && 8 * zeroBytes < 5 * L && 10 * zeroUnits < units;
}

}  // namespace

std::optional<std::string> UTF16toUTF8(ByteView data) {
    if (data.size() < limits::kMinUTF16Text || data.size() > limits::kMaxUTF16Text) return std::nullopt;
    if (!ZeroBytesLookLikeUTF16(data)) return std::nullopt;

    size_t at = 0;
    bool littleEndian;
    if (data.matches(0, {0xFF, 0xFE})) {
        littleEndian = true;
        at = 2;
    } else if (data.matches(0, {0xFE, 0xFF})) {
        littleEndian = false;
        at = 2;
    } else {
        // No mark: characters below 256 have their zero byte second in
        // little-endian text, first in big-endian text.
        uint64_t zerosFirst = 0, zerosSecond = 0;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            zerosFirst += data.at(i) == 0;
            zerosSecond += data.at(i + 1) == 0;
        }
        littleEndian = zerosSecond >= zerosFirst;
    }
    auto unitAt = [&](size_t i) -> uint32_t { return (littleEndian ? data.u16le(i) : data.u16be(i)).value_or(0); };

    std::string out;
    out.reserve(data.size());
    uint64_t characters = 0;
    for (size_t i = at; i + 1 < data.size(); i += 2) {
        const uint32_t unit = unitAt(i);
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < data.size()) {
            const uint32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
                ++characters;  // a pair is two characters of the text, as its length counts them
            } else {
                cp = 0xFFFD;
            }
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUTF8(out, cp);
        ++characters;
    }
    if (4 * characters <= data.size() || 10 * out.size() <= data.size()) return std::nullopt;
    return out;
}

void AppendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace siltra
