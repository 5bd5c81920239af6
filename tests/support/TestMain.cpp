#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/Runners.hpp"

// Every test process runs in a home of its own, so no test reads or writes the real user's folders.
int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlow-test-home-XXXXXX").string();
    if (char* dir = ::mkdtemp(tmpl.data())) {
        ::setenv("MARLOW_HOME", dir, 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Work a test left running in the background (a masking model still loading) ends here, not in
    // the exit handlers after static objects are gone.
    if (!platform::SerialExecutor::stopAll(platform::Seconds(120))) {
        std::fprintf(stderr, "background work still running two minutes after the last test\n");
        rc = rc ? rc : 1;
    }
    if (const char* home = std::getenv("MARLOW_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return rc;
}
