// Headerless sound data: does a run of bytes look like raw PCM samples?
#pragma once

#include "engine/byte_view.h"

namespace siltra {

// YES when the bytes look like raw sound samples. When `is16Bit` is given the
// sample size and byte order are worked out too.
bool LooksLikeSFIL(ByteView bytes, bool* is16Bit = nullptr, bool* isBigEndian = nullptr);

}  // namespace siltra
