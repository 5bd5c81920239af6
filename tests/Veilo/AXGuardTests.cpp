#include <limits>

#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "tests/Veilo/AXTestSupport.hpp"

namespace axguard_tests {
using namespace veilo;

using platform::Seconds;
using platform::SimulatedCallTime::charge;

namespace {

// A read that takes `seconds` of virtual time and answers `value`; counts its runs.
std::function<int()> readTaking(double seconds, int value, int* runs) {
    return [=] {
        ++*runs;
        charge(Seconds(seconds));
        return value;
    };
}

constexpr double hang = std::numeric_limits<double>::infinity();

}  // namespace

using AXGuard = AXTest;

TEST_F(AXGuard, ReadInTimeAnswersAndResetsTheCount) {
    int runs = 0;
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs)), -1);
    EXPECT_EQ(AX::axTimeouts(), 1);
    const auto start = clock->monotonicNow();
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0.1, 7, &runs)), 7);
    EXPECT_NEAR(since(start), 0.1, 1e-9);
    EXPECT_EQ(AX::axTimeouts(), 0);
}

TEST_F(AXGuard, FirstTwoTimeoutsWaitTheFullTimeoutAndTheThirdStartsTheCooldown) {
    int runs = 0;
    for (int i = 1; i <= 3; ++i) {
        const auto start = clock->monotonicNow();
        EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs)), -1);
        EXPECT_NEAR(since(start), 0.3, 1e-9);
        EXPECT_EQ(AX::axTimeouts(), i);
        EXPECT_EQ(runs, i);
    }
    // Cooling: every guarded call answers its fallback at once, recorded or not, of any type.
    const auto start = clock->monotonicNow();
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 5, &runs)), -1);
    EXPECT_EQ(AX::guarded<int>(-2, 0.3, false, readTaking(0, 5, &runs)), -2);
    EXPECT_EQ(AX::guarded<std::optional<std::string>>(std::nullopt, 1.5, true, [&] {
                  ++runs;
                  return std::optional<std::string>("x");
              }),
              std::nullopt);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(since(start), 0);
    EXPECT_EQ(AX::axTimeouts(), 3);
}

TEST_F(AXGuard, ProbingAfterTheCooldownEitherRecoversOrCoolsAgain) {
    int runs = 0;
    for (int i = 0; i < 3; ++i) AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs));
    const auto cooldownEnd = AX::axCooldownUntil();

    clock->advance(Seconds(1.999));
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 5, &runs)), -1);
    EXPECT_EQ(runs, 3);

    // At the end of the cool-down the read runs again; a new time-out restarts the cool-down.
    clock->advance(cooldownEnd - clock->monotonicNow());
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs)), -1);
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(AX::axTimeouts(), 4);
    EXPECT_EQ(AX::axCooldownUntil(), clock->monotonicNow() + platform::toSteady(Seconds(2.0)));
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 5, &runs)), -1);
    EXPECT_EQ(runs, 4);

    // A success while probing brings everything back to normal.
    clock->advance(Seconds(2.0));
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0.05, 5, &runs)), 5);
    EXPECT_EQ(AX::axTimeouts(), 0);
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs)), -1);
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 6, &runs)), 6);
}

TEST_F(AXGuard, UnrecordedCallsNeitherCountNorReset) {
    int runs = 0;
    EXPECT_TRUE(AX::guarded<std::vector<std::string>>({}, 0.3, false, [&] {
                    charge(Seconds(hang));
                    return std::vector<std::string>{"AXRole"};
                }).empty());
    EXPECT_EQ(AX::axTimeouts(), 0);
    EXPECT_EQ(AX::axCooldownUntil(), platform::MonoTime::min());

    AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs));
    AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs));
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, false, readTaking(0, 5, &runs)), 5);
    EXPECT_EQ(AX::axTimeouts(), 2);
}

TEST_F(AXGuard, AnswerJustAfterTheDeadlineIsDroppedAndCounted) {
    int runs = 0;
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0.3000001, 9, &runs)), -1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(AX::axTimeouts(), 1);
}

// The cool-down runs on the monotonic clock: a wall clock set back (or forward) changes nothing.
TEST_F(AXGuard, CooldownIgnoresChangesOfTheWallClock) {
    int runs = 0;
    for (int i = 0; i < 3; ++i) AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs));
    clock->setWall(clock->now() + std::chrono::hours(5));
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 5, &runs)), -1);

    clock->setWall(clock->now() - std::chrono::hours(24));
    clock->advance(Seconds(2.0));
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 5, &runs)), 5);
}

TEST_F(AXGuard, WrappersUseTheirOwnTimeouts) {
    auto app = addApp(9101, "com.example.Slow");
    auto field = addElement(app, "AXTextField");
    field->setText("slow");
    field->setLatency("AXValue", Seconds(1.0));

    // The settable test waits up to 1.5 s, an attribute read only 0.3 s.
    auto start = clock->monotonicNow();
    EXPECT_TRUE(AX::isValueSettable(handle(field)));
    EXPECT_NEAR(since(start), 1.0, 1e-9);
    start = clock->monotonicNow();
    EXPECT_FALSE(AX::copyAttribute<std::string>(handle(field), "AXValue"));
    EXPECT_NEAR(since(start), 0.3, 1e-9);
    EXPECT_EQ(AX::axTimeouts(), 1);

    // During the cool-down readers see a field without value that is not settable.
    app->setHung(true);
    AX::copyAttribute<std::string>(handle(field), "AXRole");
    AX::copyAttribute<std::string>(handle(field), "AXRole");
    app->setHung(false);
    const auto calls = desktop->callCount();
    EXPECT_FALSE(AX::stringValue(handle(field)));
    EXPECT_FALSE(AX::isValueSettable(handle(field)));
    EXPECT_TRUE(AX::attributeNames(handle(field)).empty());
    EXPECT_EQ(desktop->callCount(), calls);
}

TEST_F(AXGuard, TheCooldownBelongsToTheDesktopItWasEarnedOn) {
    int runs = 0;
    for (int i = 0; i < 3; ++i) AX::guarded<int>(-1, 0.3, true, readTaking(hang, 1, &runs));
    ASSERT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 5, &runs)), -1);

    // Another desktop installed meanwhile reads at once, on its own guard.
    auto other = platform::sim::SimDesktop::make();
    other->accessibilityGuard().use(clock, env.callExecutor());
    platform::Desktop::install(other);
    EXPECT_EQ(AX::axTimeouts(), 0);
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0.1, 5, &runs)), 5);

    // Back on the first, it is still cooling.
    platform::Desktop::install(env.sharedDesktop());
    EXPECT_EQ(AX::axTimeouts(), 3);
    EXPECT_EQ(AX::guarded<int>(-1, 0.3, true, readTaking(0, 5, &runs)), -1);
}

namespace axguardbatch {

// A window of `rows` rows, each a group holding one message.
struct Chat {
    platform::sim::SimApplicationPtr app;
    platform::sim::SimElementPtr window;
    std::vector<platform::sim::SimElementPtr> messages;
};

Chat chatWindow(AXTest& t, int rows) {
    Chat chat;
    chat.app = t.addApp(9300, "com.example.Walk");
    chat.window = chat.app->windows().front();
    for (int i = 0; i < rows; ++i) {
        auto row = chat.window->addChild(platform::sim::SimElement::make("AXGroup"));
        auto message = row->addChild(platform::sim::SimElement::make("AXStaticText"));
        message->set("AXValue", "message " + std::to_string(i));
        chat.messages.push_back(message);
    }
    return chat;
}

// The values of the element and everything below it, in tree order.
void collect(const AXSourceElementPtr& element, std::vector<std::string>& values) {
    if (auto value = element->stringValue()) values.push_back(*value);
    for (const auto& child : element->children()) collect(child, values);
}

std::vector<std::string> walk(const AXSourceElementPtr& root) {
    std::vector<std::string> values;
    collect(root, values);
    return values;
}

}  // namespace axguardbatch

// A batched walk books every read as an unbatched one does: a message whose value never answers
// costs the time-outs of its value reads (0.3 s twice, then the 1.5 s settable test), the third
// starts the cool-down, and the rest of the walk is answered at once.
TEST_F(AXGuard, HungElementInsideABatchedWalkTimesOutAsReadByReadAndEntersTheCooldown) {
    auto chat = axguardbatch::chatWindow(*this, 4);
    chat.messages[1]->setLatency("AXValue", Seconds(hang));
    const auto root = liveAXElement(handle(chat.window));

    struct Outcome {
        std::vector<std::string> values;
        double seconds = 0;
        std::uint64_t calls = 0;
        std::int64_t timeouts = 0;
    };
    auto measure = [&](const std::function<std::vector<std::string>()>& walk) {
        auto& guard = env.desktop().accessibilityGuard();
        guard.reset();
        Outcome o;
        const auto start = clock->monotonicNow();
        const auto callsBefore = desktop->callCount();
        o.values = walk();
        o.seconds = since(start);
        o.calls = desktop->callCount() - callsBefore;
        o.timeouts = AX::axTimeouts();
        EXPECT_EQ(AX::axCooldownUntil(), clock->monotonicNow() + platform::toSteady(Seconds(2.0)));
        return o;
    };
    const Outcome readByRead = measure([root] { return axguardbatch::walk(root); });
    const Outcome batched = measure([root] { return AX::batched<std::vector<std::string>>([root] { return axguardbatch::walk(root); }); });

    EXPECT_EQ(batched.values, std::vector<std::string>{"message 0"});
    EXPECT_NEAR(batched.seconds, 2.1, 1e-9);
    EXPECT_EQ(batched.timeouts, 3);
    EXPECT_EQ(batched.values, readByRead.values);
    EXPECT_NEAR(batched.seconds, readByRead.seconds, 1e-9);
    EXPECT_EQ(batched.calls, readByRead.calls);
    EXPECT_EQ(batched.timeouts, readByRead.timeouts);
}

// A hung application inside a batched walk: the first three reads each wait their time-out (the
// window's value twice, then its settable test), and from the third on the cool-down answers every
// later read of the walk at once.
TEST_F(AXGuard, HungApplicationInsideABatchedWalkEntersTheCooldown) {
    auto chat = axguardbatch::chatWindow(*this, 20);
    const auto root = liveAXElement(handle(chat.window));
    chat.app->setHung(true);

    const auto start = clock->monotonicNow();
    const auto callsBefore = desktop->callCount();
    const auto values = AX::batched<std::vector<std::string>>([root] { return axguardbatch::walk(root); });
    EXPECT_TRUE(values.empty());
    EXPECT_NEAR(since(start), 2.1, 1e-9);
    EXPECT_EQ(AX::axTimeouts(), 3);
    EXPECT_EQ(AX::axCooldownUntil(), clock->monotonicNow() + platform::toSteady(Seconds(2.0)));
    EXPECT_EQ(desktop->callCount() - callsBefore, 3u);
    chat.app->setHung(false);
}

// Batches nest, and a read made inside a read runs in place.
TEST_F(AXGuard, NestedBatchesAndReadsRunInPlace) {
    int runs = 0;
    const int answer = AX::batched<int>([&] {
        return AX::batched<int>([&] {
            return AX::guarded<int>(-1, 0.3, true, [&] { return AX::guarded<int>(-2, 0.3, true, readTaking(0.1, 4, &runs)) + 1; });
        });
    });
    EXPECT_EQ(answer, 5);
    EXPECT_EQ(runs, 1);
}

}  // namespace axguard_tests
