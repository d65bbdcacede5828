#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// libheif 1.15's HEVC encoder plugin leaves two x265 parameter blocks
// (about 2 KiB) behind on every encode; the leak is the library's, not ours,
// and must not fail sanitizer runs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

// Every test runs with its own home, configuration and state folders, so no
// test reads or writes the user's own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char tmpl[] = "/tmp/siltra-test-home-XXXXXX";
    if (const char* home = mkdtemp(tmpl)) {
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (std::string(home) + "/.local/state").c_str(), 1);
    }
    const int rc = RUN_ALL_TESTS();
    std::system((std::string("rm -rf '") + tmpl + "'").c_str());
    return rc;
}
