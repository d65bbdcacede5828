// UTF-16 text recognised by where its zero bytes fall, and turned into UTF-8.
#pragma once

#include <optional>
#include <string>

#include "engine/byte_view.h"

namespace siltra {

// The UTF-8 form of `data` when it is UTF-16 text of 101 to 63,999 bytes
// (mostly characters below 256, so about every other byte is zero), else
// nothing. A byte-order mark is honoured and dropped; without one, the byte
// order is the one whose zero bytes fall where the high bytes of the
// characters stand. Unpaired surrogates become U+FFFD, a trailing odd byte is
// dropped; every other character is kept, NUL included.
std::optional<std::string> UTF16toUTF8(ByteView data);

}  // namespace siltra
