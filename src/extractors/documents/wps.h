// Works-suite word-processor documents: the text and its encoding.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

enum class WPSEncoding { MacRoman, UTF16LE };

// The text of a works-suite document (a "CONTENTS" stream, or an older
// document's own bytes), in its own encoding, or nothing when none is found.
// `removed` gets the number of characters outside the single-byte range.
std::vector<uint8_t> WPSLegalize(ByteView data, size_t& removed, WPSEncoding& encoding);

}  // namespace siltra
