// A QuarnerProgress that ignores every call, for tools that drive one
// extractor on its own (benchmarks, fuzzers); they override what they watch.
#pragma once

#include "engine/quarner_progress.h"

namespace siltra {

class NullProgress : public QuarnerProgress {
public:
    void saveQuarne(const BufferPtr&, uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, int,
                    std::string_view) override {}
    void saveQuarneInSubFolder(std::optional<std::string>) override {}
    void setQuarneSaveProperties(SaveProperties) override {}
    int quarneDataRecursive(BufferPtr, std::string, std::string, int, std::string) override { return 0; }
    int quarneDirectoryRecursively(const std::string&, const std::string&, int) override { return 0; }
    void bytesQuarnedInFile(uint64_t) override {}
    void bytesQuarnedInFile(uint64_t, double) override {}
    bool stopQuarner() const override { return false; }
    void setAtomicFileFound(bool) override {}
    void writeToErrorLog(std::string_view) override {}
};

}  // namespace siltra
