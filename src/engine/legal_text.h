// Which bytes count as text.
#pragma once

#include "engine/byte_view.h"

namespace siltra {

// Tab, line feed, carriage return, and every byte of value 32 or more.
inline bool IsLegalASCII(uint8_t b) { return b >= 32 || b == '\t' || b == '\n' || b == '\r'; }
// Each of the first n bytes (or all, when fewer) is legal text.
bool IsDataHeaderLegalASCII(ByteView data, size_t n);
inline bool IsDataLegalASCII(ByteView data) { return IsDataHeaderLegalASCII(data, 4000); }

}  // namespace siltra
