// The paths an installer receipt (a bill-of-materials store) lists, read
// from the store's own structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

struct ReceiptListing {
    struct Span {
        size_t at, length;
    };
    // The paths, one a line, in the order the leaves keep them: ".", "./a",
    // "./a/b"...
    std::vector<uint8_t> text;
    std::vector<Span> paths;  // each path's place in `text`, without its line end
    // Entries left out: their blocks lie outside the store, their parents
    // loop, or their paths are too long to name a file.
    size_t dropped = 0;
    // The listing reached a bound (the leaves claim more pairs than the
    // store has room for, or the paths fill the longest listing); the paths
    // after it are left out.
    bool cut = false;

    std::string_view path(size_t i) const {
        return {reinterpret_cast<const char*>(text.data()) + paths[i].at, paths[i].length};
    }
};

// The listing of a receipt; nothing when the bytes are no receipt or hold
// no path tree. A damaged tree gives the paths read before the damage.
std::optional<ReceiptListing> ReadReceiptPaths(ByteView store);

}  // namespace siltra
