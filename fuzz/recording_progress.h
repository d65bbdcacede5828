// An in-memory QuarnerProgress for fuzzing: every report must start inside
// the data it names and be non-empty. (A range may run past the end: the
// JPEG 2000 walk reports a final box as declared, and the saver cuts it.)
#pragma once

#include <atomic>
#include <cstdlib>

#include "engine/null_progress.h"

namespace siltra {

class CheckingProgress final : public NullProgress {
public:
    std::atomic<int> saves{0};  // some readers save from several threads
    void saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view, std::string_view,
                    std::string_view, int, std::string_view) override {
        if (!data || from >= data->size() || length == 0) std::abort();
        ++saves;
    }
};

}  // namespace siltra
