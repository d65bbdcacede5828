// An in-memory QuarnerProgress for fuzzing: checks every report lies inside
// the data it names.
#pragma once

#include <cstdlib>

#include "engine/quarner_progress.h"

namespace siltra {

class CheckingProgress final : public QuarnerProgress {
public:
    bool largestOnly = false;
    int saves = 0;
    void saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view, std::string_view,
                    std::string_view, int, std::string_view) override {
        if (!data || from > data->size() || length > data->size() - from || length == 0) std::abort();
        ++saves;
    }
    void saveQuarneInSubFolder(std::optional<std::string>) override {}
    void setQuarneSaveProperties(SaveProperties) override {}
    int quarneDataRecursive(BufferPtr, std::string, std::string, int, std::string) override { return 0; }
    void bytesQuarnedInFile(uint64_t) override {}
    void bytesQuarnedInFile(uint64_t, double) override {}
    bool stopQuarner() const override { return false; }
    void setAtomicFileFound(bool) override {}
    void writeToErrorLog(std::string_view) override {}
    bool boolPreference(std::string_view key) const override { return key == "returnOnlyLargestFile" && largestOnly; }
    bool runningFromCommandLine() const override { return true; }
};

}  // namespace siltra
