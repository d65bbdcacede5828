// Hexadecimal text: which bytes a dump may hold, and its decoding.
#pragma once

#include <array>
#include <cstdint>

#include "engine/buffer.h"
#include "engine/text_encoding.h"

namespace siltra {

namespace hex_detail {
inline constexpr std::array<bool, 256> kLegal = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = HexDigitValue(static_cast<uint8_t>(c)) >= 0;
    for (uint8_t c : {'\t', '\n', '\r', ' ', ':', ',', 'x', 'X'}) t[c] = true;
    return t;
}();
}  // namespace hex_detail

// Bytes a hexadecimal dump may hold: white space (tab, line feed, carriage
// return, blank), the hexadecimal digits, and the separators of common dump
// styles: ':' (89:50:4e), ',' and 'x'/'X' (0x89, 0x50).
inline bool IsLegalHEX(uint8_t b) { return hex_detail::kLegal[b]; }

// Decodes hexadecimal text the way `xxd -r -p` does: digits pair up into
// bytes, most significant first; white space is skipped (a pair may
// straddle a line break); any other byte, ':' ',' 'x' 'X' included, drops a
// digit waiting for its partner, so "0x89, 0x50" and "89:50" give 89 50. A
// lone digit at the end is dropped. Never null: no digits give an empty buffer.
BufferPtr HexDecode(ByteView text);

}  // namespace siltra
