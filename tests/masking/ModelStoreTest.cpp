/*
 * Checks the process-wide model store: which folder it resolves, what it remembers, and how its
 * state, generation counter and observer react to changes. Resolution tries the `current` link
 * under the install root and then the fallbacks, passing over incomplete folders. configure and
 * invalidate each start a new generation, while setState changes the state alone. Since the store
 * is shared by the whole process, every test here runs inside the fixture's ScopedModelStore.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "masking/ModelStore.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace ModelStore = Hushmark::ModelStore;
using State = ModelStore::State;

namespace {
// Each required file holds a single "x": with no accepted weights configured, a folder counts as
// complete when the files exist, whatever they contain.
std::filesystem::path completeModel(const testsupport::TempDir& dir, const std::string& name) {
    for (const auto& file : ModelStore::requiredModelFiles()) dir.write(name + "/" + file, "x");
    return dir / name;
}
}  // namespace

class ModelStoreTest : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
    testsupport::TempDir dir;
};

TEST_F(ModelStoreTest, ResolvesTheCurrentLinkFirstThenFallbacks) {
    const auto root = dir / "root";
    const auto release = completeModel(dir, "root/2026.08.1");
    // The target is relative, so it is resolved from the folder that holds the link.
    std::filesystem::create_directory_symlink("2026.08.1", root / "current");
    const auto fallback = completeModel(dir, "fallback");
    ModelStore::configure(root, {fallback});
    // The answer is the release's real folder and not the path through `current`, so it keeps
    // naming the same release if the link moves later.
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), std::filesystem::canonical(release));

    // An incomplete release is passed over.
    std::filesystem::remove(release / "tokenizer_config.json");
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), fallback);
}

TEST_F(ModelStoreTest, DanglingCurrentFallsBackAndAPositiveAnswerIsRemembered) {
    const auto root = dir / "root";
    std::filesystem::create_directories(root);
    std::filesystem::create_directory_symlink("deleted", root / "current");
    const auto fallback = completeModel(dir, "fallback");
    ModelStore::configure(root, {fallback});
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), fallback);
    EXPECT_TRUE(ModelStore::modelIsInstalled());

    std::filesystem::remove_all(fallback);
    // This lookup checks the disk on every call, unlike modelIsInstalled, which holds on to a
    // positive answer.
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), std::nullopt);
    EXPECT_TRUE(ModelStore::modelIsInstalled());  // remembered until the next reset
    ModelStore::invalidate();
    EXPECT_FALSE(ModelStore::modelIsInstalled());
}

TEST_F(ModelStoreTest, UnconfiguredFindsNothingEveryTime) {
    EXPECT_EQ(ModelStore::location(), ModelStore::Location::unconfigured());
    // The second round shows that a first negative answer changes nothing for the next call.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ModelStore::resolvedModelDirectory(), std::nullopt);
        EXPECT_FALSE(ModelStore::modelIsInstalled());
    }
}

TEST_F(ModelStoreTest, StateChangesCallTheObserverOnlyOnChange) {
    int calls = 0;
    ModelStore::setOnStateChange([&] { ++calls; });
    const auto generation = ModelStore::generation();

    ModelStore::setState(State::loaded);
    ModelStore::setState(State::loaded);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ModelStore::state(), State::loaded);

    ModelStore::invalidate();  // loaded -> unknown
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ModelStore::state(), State::unknown);
    ModelStore::invalidate();  // already unknown: no call, still a new generation
    EXPECT_EQ(calls, 2);
    // Only the two invalidate calls count; setState leaves the generation alone.
    EXPECT_EQ(ModelStore::generation(), generation + 2);

    const ModelStore::Location same{dir.path(), {}};
    ModelStore::configure(same);
    ModelStore::configure(same);
    // Each configure call counts, even with an equal location: 2 from invalidate and 2 from here
    // make 4.
    EXPECT_EQ(ModelStore::generation(), generation + 4);
    EXPECT_EQ(ModelStore::location(), same);
}

TEST_F(ModelStoreTest, TheObserverMayReadTheStore) {
    State seen = State::unknown;
    // If the store called the observer while holding a non-recursive lock that state() also takes,
    // this would deadlock.
    ModelStore::setOnStateChange([&] { seen = ModelStore::state(); });
    ModelStore::setState(State::unusable);
    EXPECT_EQ(seen, State::unusable);
}

TEST_F(ModelStoreTest, ConcurrentResetsAreAllCounted) {
    const auto fallback = completeModel(dir, "fallback");
    ModelStore::configure(std::nullopt, {fallback});
    const auto generation = ModelStore::generation();
    std::atomic<int> observed{0};
    ModelStore::setOnStateChange([&] { ++observed; });
    constexpr int threads = 4, rounds = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < rounds; ++i) {
                ModelStore::invalidate();
                // Odd and even threads set different states, so the state really changes and the
                // observer has something to report.
                ModelStore::setState(t % 2 ? State::loaded : State::unusable);
                (void)ModelStore::modelIsInstalled();
            }
        });
    }
    // The threads and the observer use locals of this test, so all must be joined before the
    // totals are read.
    for (auto& w : workers) w.join();
    // 4 threads with 500 resets each must add exactly 2000; a lost update would leave it lower.
    EXPECT_EQ(ModelStore::generation(), generation + threads * rounds);
    // How many changes are seen depends on how the threads interleave, so no exact count can be
    // expected.
    EXPECT_GT(observed.load(), 0);
}
