// The extractor object a job hands to every call: extractors are free
// functions of an ExtractorCall, which reaches the job's callbacks through
// this object. Extractors do no file I/O of their own beyond reading what
// their format needs, and keep no globals.
#pragma once

#include "engine/quarner_progress.h"

namespace siltra {

class Quarner {
public:
    explicit Quarner(QuarnerProgress& controller) : quarnerController(controller) {}
    Quarner(const Quarner&) = delete;
    Quarner& operator=(const Quarner&) = delete;

    QuarnerProgress& quarnerController;
};

}  // namespace siltra
