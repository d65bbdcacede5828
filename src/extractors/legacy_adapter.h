// Calls an extractor written against the old buffer-and-names signature from
// a row. Kept only while extractors move to ExtractorCall.
#pragma once

#include "engine/extractor_call.h"
#include "engine/quarner.h"

namespace siltra {

template <int (Quarner::*method)(const BufferPtr&, const std::string&, const std::string&)>
int Plain(ExtractorCall& c) {
    return (c.quarner()->*method)(c.data(), c.from(), c.originally());
}

}  // namespace siltra
