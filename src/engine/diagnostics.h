// Diagnostics for developers: written to standard error only when the
// SILTRA_DEBUG environment variable is set. Not part of the behaviour.
#pragma once

#include <string_view>

namespace siltra {

bool DebugEnabled();
// Whether extractors should dump the segments they walk (SILTRA_DUMP_SEGMENTS).
bool SegmentDumpsEnabled();
void DebugLog(std::string_view text);

}  // namespace siltra
