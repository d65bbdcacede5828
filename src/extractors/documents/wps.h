// Works-suite word-processor documents: the text and its encoding.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/byte_view.h"
#include "engine/extractor_call.h"

namespace siltra {

enum class WPSEncoding { MacRoman, UTF16LE };

// The text of a works-suite document (a "CONTENTS" stream, or an older
// document's own bytes), in its own encoding, or nothing when none is found.
// `removed` gets the number of characters outside the single-byte range.
std::vector<uint8_t> WPSLegalize(ByteView data, size_t& removed, WPSEncoding& encoding);

// The text of the works-suite document in the call's buffer, saved as text
// (with its encoding as a save property) and as a Word document. Returns 3
// when both were saved, 2 when only the text was, 0 when there is no text.
int quarneWPS(ExtractorCall& c);

}  // namespace siltra
