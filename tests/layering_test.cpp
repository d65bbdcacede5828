// The layers include only downwards: the engine nothing from above it, the
// extractors nothing of the output or the application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.h"

using namespace siltra::test;

namespace {

// The layer script is found under the source directory the build passes in.
const std::string kCheck = std::string(SILTRA_SOURCE_DIR) + "/scripts/check-layers";

// Quotes `src`, discards the script's error output and returns its exit status, or -1 when it did
// not exit normally, such as when killed by a signal.
int Check(const std::string& src) {
    const int status = std::system((kCheck + " '" + src + "' 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The project's own sources must pass with exit status 0.
TEST(Layering, TheSourcesIncludeOnlyDownwards) { EXPECT_EQ(Check(std::string(SILTRA_SOURCE_DIR) + "/src"), 0); }

TEST(Layering, AnUpwardIncludeIsCaught) {
    struct Case {
        const char* file;
        const char* include;
        bool allowed;
    };
    const Case cases[] = {
        {"engine/a.cpp", "#include \"output/writer.h\"", false},
        {"engine/a.h", "  #  include \"extractors/media/jpeg.h\"", false},
        {"engine/a.cpp", "#include \"app/logs.h\"", false},
        {"extractors/media/a.cpp", "#include \"output/naming.h\"", false},
        {"extractors/media/a.cpp", "#include \"cli/main.h\"", false},
        {"extractors/media/a.cpp", "#include \"engine/byte_view.h\"", true},
        {"output/a.cpp", "#include \"engine/format_table.h\"", true},
        {"app/a.cpp", "#include \"output/writer.h\"", true},
    };
    // Each case gets a fresh temporary tree holding one file of one include line, so the status
    // reflects that line alone: 1 for an upward include, 0 otherwise; the spaced directive in the
    // second case must be caught too.
    for (const auto& c : cases) {
        TempDir dir;
        const std::filesystem::path file = dir.path() / c.file;
        std::filesystem::create_directories(file.parent_path());
        WriteFile(file, Str(std::string(c.include) + "\n"));
        EXPECT_EQ(Check(dir.str()), c.allowed ? 0 : 1) << c.file << ": " << c.include;
    }
}
