/*
 * Checks at most `n` bytes against `IsLegalASCII`; empty data or `n` of zero gives true.
 */
#include "engine/legal_text.h"

#include <algorithm>

namespace siltra {

bool IsDataHeaderLegalASCII(ByteView data, size_t n) {
    const size_t end = std::min(n, data.size());
    for (size_t i = 0; i < end; ++i)
        if (!IsLegalASCII(data.at(i))) return false;
    return true;
}

}  // namespace siltra
