// Where a buffer came from: the containers it was taken out of, outermost
// first, each with the offset in it where the stream or entry began, and
// the place its bytes were first known under when a container records one.
// Error lines render the containers; the names the finds get stay the
// extractors' own; the origin goes with the finds' files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace siltra {

struct Provenance {
    struct Step {
        std::string container;
        uint64_t offset = 0;
    };
    std::vector<Step> steps;
    // Where the bytes were first known (an address, or a path such as a
    // device backup record's domain and path); streams taken out of them
    // keep it. Empty: the input's own.
    std::string origin;

    Provenance then(std::string container, uint64_t offset) const {
        Provenance p = *this;
        p.steps.push_back({std::move(container), offset});
        return p;
    }
    // "in a.zip at 120, in disk.img at 4096": the innermost container first;
    // empty for an input itself.
    std::string describe() const {
        std::string text;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            text += (text.empty() ? "in " : ", in ") + it->container + " at " + std::to_string(it->offset);
        return text;
    }
};

}  // namespace siltra
