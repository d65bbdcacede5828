#include "extractors/text/utf16.h"

#include <cstdint>

#include "engine/limits.h"
#include "engine/text_encoding.h"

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

    const std::optional<ByteOrder> mark = UTF16ByteOrderMark(data);
    const size_t at = mark ? 2 : 0;
    ByteOrder order;
    if (mark) {
        order = *mark;
    } else {
        // No mark: characters below 256 have their zero byte second in
        // little-endian text, first in big-endian text.
        uint64_t zerosFirst = 0, zerosSecond = 0;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            zerosFirst += data.at(i) == 0;
            zerosSecond += data.at(i + 1) == 0;
        }
        order = zerosSecond >= zerosFirst ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
    }
    std::string out = UTF8FromUTF16(data.from(at), order);
    // The text's length counts a surrogate pair as two characters: one a unit.
    const uint64_t characters = (data.size() - at) / 2;
    if (4 * characters <= data.size() || 10 * out.size() <= data.size()) return std::nullopt;
    return out;
}

}  // namespace siltra
