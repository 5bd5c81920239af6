#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Every test process runs in a home of its own, so no test reads or writes the real user's folders.
int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlow-test-home-XXXXXX").string();
    if (char* dir = ::mkdtemp(tmpl.data())) {
        ::setenv("MARLOW_HOME", dir, 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (const char* home = std::getenv("MARLOW_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return rc;
}
