// Temporaries left by saves that were killed are swept by the next save of the same file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/foundation/Files.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;

TEST(AtomicWrite, StaleTemporariesOfTheSameFileAreSweptFreshOnesAndOthersKept) {
    testsupport::TempDir dir;
    // The first two names share the saved file's prefix and end in twelve letters, the form the
    // sweep looks for; "notes" does not fit it.
    const auto stale = dir.write(".doc.json.marlow-abcdefghijkl", "half written");
    const auto fresh = dir.write(".doc.json.marlow-mnopqrstuvwx", "being written");
    const auto otherDocument = dir.write(".other.json.marlow-abcdefghijkl", "not ours");
    const auto unrelated = dir.write(".doc.json.marlow-notes", "not a temporary");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The other document's temporary and the unrelated file are aged by an hour as well, so their
    // names alone must protect them. The fresh one keeps its current time and is protected by its
    // age.
    for (const auto& f : {stale, otherDocument, unrelated}) fs::last_write_time(f, old);

    ASSERT_TRUE(platform::Files::writeAtomically(dir / "doc.json", "{}", 0600));

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));  // a save in progress elsewhere
    EXPECT_TRUE(fs::exists(otherDocument));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(platform::Files::read(dir / "doc.json").value_or(""), "{}");
}
