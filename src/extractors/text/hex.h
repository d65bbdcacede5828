// Hexadecimal text: which bytes a dump may hold, and its decoding.
#pragma once

#include <cstdint>

#include "engine/buffer.h"
#include "engine/byte_classes.h"
#include "engine/extractor_call.h"

namespace siltra {

// Long runs of hexadecimal text decoded: saved when what they decode to is
// a known file, else handed back to be scanned one level deeper.
int quarneHEX(ExtractorCall& c);

// Bytes a hexadecimal dump may hold: white space (tab, line feed, carriage
// return, blank), the hexadecimal digits, and the separators of common dump
// styles: ':' (89:50:4e), ',' and 'x'/'X' (0x89, 0x50).
inline constexpr ByteSet kHexTextBytes = ByteSet::Range('0', '9') | ByteSet::Range('A', 'F') |
                                         ByteSet::Range('a', 'f') | ByteSet::Of("\t\n\r :,xX");
inline bool IsLegalHEX(uint8_t b) { return kHexTextBytes.contains(b); }

// Decodes hexadecimal text the way `xxd -r -p` does: digits pair up into
// bytes, most significant first; white space is skipped (a pair may
// straddle a line break); any other byte, ':' ',' 'x' 'X' included, drops a
// digit waiting for its partner, so "0x89, 0x50" and "89:50" give 89 50. A
// lone digit at the end is dropped. Never null: no digits give an empty buffer.
BufferPtr HexDecode(ByteView text);

}  // namespace siltra
