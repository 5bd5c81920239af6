/*
 * Exercises a simulated desktop through the same calls an accessibility client would make: tests
 * arrange applications and elements through their setters, then read attributes by handle and
 * compare values or error codes. Most tests start from a small tree of one application, one window
 * and one text area, built anew for each test so that changes cannot leak between them. Time is
 * virtual where latency or a hang is measured, except for one test that blocks a real thread. The
 * later tests take single-attribute calls as the reference and check that a bulk read of a subtree
 * gives the same answers, errors included.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/foundation/BlockingCall.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

namespace sim_world_tests {
using namespace platform;
using namespace platform::sim;

namespace {

// The members are initialised in the order they are declared, and each one needs the one before
// it: the world makes the application, the application takes the window, and the window takes the
// field. Reordering them would use a pointer that is not yet set.
struct SimWorld : ::testing::Test {
    std::shared_ptr<World> desktop = World::make();
    SimApplicationPtr app = desktop->addApplication({4242, "com.example.Editor", "Editor", "file:///Applications/Editor.app"});
    SimElementPtr window = app->addWindow(SimElement::make("AXWindow"), 310);
    SimElementPtr field = window->addChild(SimElement::make("AXTextArea"));

    // Goes through a handle and the public call, so a test sees what a client would be told, not
    // the element's stored state. The result holds either a value or an error; dereferencing it,
    // as many checks do, presumes success.
    AXResult<AXValue> read(const SimElementPtr& e, std::string_view attribute) {
        return desktop->copyAttributeValue(desktop->handle(e), attribute);
    }
    // The parameter is taken as an AXValue by value, so a test can pass a Range, an AXNumber or an
    // array of markers and let it convert at the call.
    AXResult<AXValue> readFor(const SimElementPtr& e, std::string_view attribute, AXValue parameter) {
        return desktop->copyParameterizedAttributeValue(desktop->handle(e), attribute, parameter);
    }
};

// The literal is split before "b" because a hex escape takes as many hex digits as follow it:
// written in one piece, \x80b would be read as a single escape. In UTF-8 the text is six bytes, 1
// + 4 + 1.
const std::string kEmojiText = "a\xF0\x9F\x98\x80" "b";  // "a😀b": 4 UTF-16 units, 3 characters

}  // namespace

TEST_F(SimWorld, TextFieldAnswersLikeAHostField) {
    field->setText(kEmojiText);
    // Offsets count UTF-16 units. The emoji takes units 1 and 2, so a caret at 3 stands between it
    // and the "b".
    field->setSelection({3, 0});
    EXPECT_EQ(*read(field, "AXValue")->get<std::string>(), kEmojiText);
    EXPECT_EQ(read(field, "AXNumberOfCharacters")->get<AXNumber>()->exactInteger(), 4);
    EXPECT_EQ(*read(field, "AXSelectedTextRange")->get<Range>(), (Range{3, 0}));
    EXPECT_EQ(*readFor(field, "AXStringForRange", Range{1, 2})->get<std::string>(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(*readFor(field, "AXStringForRange", Range{3, 1})->get<std::string>(), "b");
    // Units 3 and 4 are asked for, but the text ends after unit 3. A read past the end is refused
    // as a whole, unlike a selection write, which is cut to fit.
    EXPECT_EQ(readFor(field, "AXStringForRange", Range{3, 2}).error(), AXError::illegalArgument);

    // Writes behave like the host: a selection is clamped to the text, a value puts the caret at the end.
    EXPECT_EQ(desktop->setAttributeValue(desktop->handle(field), "AXSelectedTextRange", Range{2, 10}), AXError::success);
    // The start stays at 2 and the length of 10 is cut to the 2 units left in the text of 4. The
    // start lies inside the emoji's surrogate pair and is not moved to a character boundary.
    EXPECT_EQ(field->selection(), (Range{2, 2}));
    EXPECT_EQ(desktop->setAttributeValue(desktop->handle(field), "AXValue", AXValue("xyz")), AXError::success);
    EXPECT_EQ(field->selection(), (Range{3, 0}));

    field->setSelection({1, 1});
    // The selection {1, 1} covers "y". Its replacement is two units long, so the caret lands at 1
    // + 2 = 3, just before "z".
    field->replaceSelection("\xF0\x9F\x98\x80");
    EXPECT_EQ(field->text(), "x\xF0\x9F\x98\x80z");
    EXPECT_EQ(field->selection(), (Range{3, 0}));
}

TEST_F(SimWorld, SecureTextFieldAnswersNoValue) {
    auto secure = window->addChild(SimElement::make("AXTextField"));
    secure->setSubrole("AXSecureTextField");
    secure->setText("hunter2");
    EXPECT_EQ(read(secure, "AXValue").error(), AXError::noValue);
    // The count is withheld along with the text, since it would give away the length. The error is
    // noValue, so the attribute is not reported as unsupported.
    EXPECT_EQ(read(secure, "AXNumberOfCharacters").error(), AXError::noValue);
    EXPECT_EQ(readFor(secure, "AXStringForRange", Range{0, 3}).error(), AXError::noValue);
    EXPECT_EQ(readFor(secure, "AXAttributedStringForRange", Range{0, 3}).error(), AXError::noValue);
    EXPECT_FALSE(*desktop->isAttributeSettable(desktop->handle(secure), "AXValue"));
}

TEST_F(SimWorld, ExplicitAttributesWinOverComputedOnes) {
    // With empty text the computed count would be 0 and a range of 12 would lie outside the text.
    // The answers below can therefore come only from the stored ones.
    field->setText("");
    field->set("AXNumberOfCharacters", 12);
    field->setStringForRange({0, 12}, "twelve chars");
    EXPECT_EQ(read(field, "AXNumberOfCharacters")->get<AXNumber>()->exactInteger(), 12);
    EXPECT_EQ(*readFor(field, "AXStringForRange", Range{0, 12})->get<std::string>(), "twelve chars");
}

TEST_F(SimWorld, TreeAttributesAndIdentity) {
    auto children = read(window, "AXChildren")->elementList();
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 1u);
    // Handles are compared by the element they stand for: one found by walking the tree equals one
    // asked for directly. The parent and window checks below rest on this too.
    EXPECT_EQ((*children)[0], desktop->handle(field));
    EXPECT_EQ(*read(field, "AXParent")->get<AXElement>(), desktop->handle(window));
    EXPECT_EQ(*read(field, "AXWindow")->get<AXElement>(), desktop->handle(window));
    EXPECT_EQ(*read(window, "AXParent")->get<AXElement>(), desktop->handle(app));
    EXPECT_EQ(*desktop->processIdentifier(desktop->handle(field)), 4242);
    // The field has no number of its own; it answers with that of the window it sits in, 310.
    EXPECT_EQ(*desktop->windowNumber(desktop->handle(field)), 310u);

    // A removed element is gone for good.
    const auto handle = desktop->handle(field);
    // The fixture's pointer still holds the field after this, so the object lives on. It is the
    // removal from the tree that makes the handle invalid, even though the handle was taken
    // beforehand.
    window->removeChild(field);
    EXPECT_EQ(desktop->copyAttributeValue(handle, "AXRole").error(), AXError::invalidUIElement);
}

TEST_F(SimWorld, SystemWideAndApplicationFocus) {
    const auto systemWide = desktop->systemWideElement();
    EXPECT_FALSE(desktop->frontmostApplication());
    EXPECT_EQ(desktop->copyAttributeValue(systemWide, "AXFocusedUIElement").error(), AXError::noValue);

    // Two separate facts are set here: which application is frontmost, and which element has focus
    // inside it. The system-wide element's answer combines them.
    desktop->activate(4242);
    app->focus(field);
    EXPECT_EQ(desktop->frontmostApplication()->bundleIdentifier, "com.example.Editor");
    EXPECT_EQ(*desktop->copyAttributeValue(systemWide, "AXFocusedUIElement")->get<AXElement>(), desktop->handle(field));

    // Makes the system-wide question fail while the application's own element still answers the
    // same one. This is the case where a client has to fall back from the first to the second.
    app->setSystemWideFocusFails(true);
    EXPECT_FALSE(desktop->copyAttributeValue(systemWide, "AXFocusedUIElement"));
    const auto appElement = *desktop->applicationElement(4242);
    EXPECT_EQ(*desktop->copyAttributeValue(appElement, "AXFocusedUIElement")->get<AXElement>(), desktop->handle(field));

    // Hosts that build their tree only on request answer after "AXManualAccessibility".
    app->setFocusNeedsManualAccessibility(true);
    EXPECT_FALSE(desktop->copyAttributeValue(appElement, "AXFocusedUIElement"));
    // The write goes to the application element, not to the field or the system-wide element, and
    // it opens up the focus query that failed one line earlier.
    EXPECT_EQ(desktop->setAttributeValue(appElement, "AXManualAccessibility", AXValue(true)), AXError::success);
    EXPECT_TRUE(desktop->copyAttributeValue(appElement, "AXFocusedUIElement"));
    // The log holds a single entry: the setters called on the simulation itself are not counted as
    // writes from a client.
    ASSERT_EQ(app->applicationWrites().size(), 1u);
    EXPECT_EQ(app->applicationWrites()[0].attribute, "AXManualAccessibility");
}

// The frontmost application follows activation and the applications coming and going.
TEST_F(SimWorld, FrontmostApplicationFollowsActivationAndTheApplications) {
    // Activating an unknown process id is remembered, not dropped: once an application with that
    // id is added, it is frontmost without a second activation.
    desktop->activate(777);
    EXPECT_FALSE(desktop->frontmostApplication()) << "no such application yet";
    auto late = desktop->addApplication({777, "com.example.Late", "Late", std::nullopt});
    ASSERT_TRUE(desktop->frontmostApplication());
    EXPECT_EQ(desktop->frontmostApplication()->localizedName, "Late");
    desktop->activate(4242);
    EXPECT_EQ(desktop->frontmostApplication()->processIdentifier, 4242);
    EXPECT_EQ(desktop->frontmostApplication()->bundleURL, "file:///Applications/Editor.app");
    desktop->removeApplication(4242);
    // Removing the frontmost application leaves none in front. The other one, 777, is still there
    // but does not move up by itself; it has to be activated again.
    EXPECT_FALSE(desktop->frontmostApplication());
    desktop->activate(777);
    EXPECT_EQ(desktop->frontmostApplication()->bundleIdentifier, "com.example.Late");
    EXPECT_EQ(late->pid(), 777);
}

TEST_F(SimWorld, WebAreaTextMarkers) {
    auto web = window->addChild(SimElement::make("AXWebArea"));
    web->setText(kEmojiText);
    web->setSelection({3, 0});
    // Both passes read the same text and caret, but marker lengths are counted in UTF-16 units in
    // the first and in whole characters in the second. Strings must come out the same either way;
    // only the lengths differ. Markers are fetched anew in each pass, after the mode is set.
    for (bool graphemes : {false, true}) {
        SCOPED_TRACE(graphemes);
        web->setMarkersCountGraphemes(graphemes);
        auto start = *read(web, "AXStartTextMarker")->get<AXTextMarker>();
        auto end = *read(web, "AXEndTextMarker")->get<AXTextMarker>();
        // The markers are passed end first on purpose: the call must put them in order itself and
        // still give the range of the whole text.
        auto whole = *readFor(web, "AXTextMarkerRangeForUnorderedTextMarkers", AXValue::Array{end, start})->get<AXTextMarkerRange>();
        EXPECT_EQ(*readFor(web, "AXStringForTextMarkerRange", whole)->get<std::string>(), kEmojiText);
        EXPECT_EQ(readFor(web, "AXLengthForTextMarkerRange", whole)->get<AXNumber>()->exactInteger(), graphemes ? 3 : 4);

        auto selection = *read(web, "AXSelectedTextMarkerRange")->get<AXTextMarkerRange>();
        // Start of text to start of selection is how a client turns a marker into an offset. The
        // caret follows the emoji, so the prefix is "a" plus the emoji: 3 units, or 2 characters.
        auto prefix = *readFor(web, "AXTextMarkerRangeForUnorderedTextMarkers", AXValue::Array{start, selection.start})
                           ->get<AXTextMarkerRange>();
        EXPECT_EQ(*readFor(web, "AXStringForTextMarkerRange", prefix)->get<std::string>(), "a\xF0\x9F\x98\x80");
        EXPECT_EQ(readFor(web, "AXLengthForTextMarkerRange", prefix)->get<AXNumber>()->exactInteger(), graphemes ? 2 : 3);

        // Index 1 falls right after "a" in both modes, because "a" is one unit and one character.
        // A larger index would give a different place in each mode.
        auto second = *readFor(web, "AXTextMarkerForIndex", AXNumber(1))->get<AXTextMarker>();
        auto firstCharacter = *readFor(web, "AXTextMarkerRangeForUnorderedTextMarkers", AXValue::Array{start, second})
                                   ->get<AXTextMarkerRange>();
        EXPECT_EQ(*readFor(web, "AXStringForTextMarkerRange", firstCharacter)->get<std::string>(), "a");
        EXPECT_EQ(readFor(web, "AXTextMarkerForIndex", AXNumber(99)).error(), AXError::noValue);
    }
    // A marker of another element means nothing here.
    auto other = window->addChild(SimElement::make("AXWebArea"));
    auto foreign = *read(other, "AXStartTextMarker")->get<AXTextMarker>();
    // Both markers belong to the other web area, so they agree with each other. What makes the
    // call fail is that a different element is asked about them.
    EXPECT_FALSE(readFor(web, "AXTextMarkerRangeForUnorderedTextMarkers", AXValue::Array{foreign, foreign}));
}

TEST_F(SimWorld, SelectionClampModelsHostsThatShortenSelections) {
    field->setText("hello world");
    field->setSelectionClamp(3);
    // The write reports success although the selection ends up 3 long instead of 5. A client
    // learns of the shortening only by reading the selection back.
    EXPECT_EQ(desktop->setAttributeValue(desktop->handle(field), "AXSelectedTextRange", Range{0, 5}), AXError::success);
    EXPECT_EQ(field->selection(), (Range{0, 3}));
}

TEST_F(SimWorld, AttributedTextKeepsItsRunsInSlices) {
    field->setText("Hi there");
    AXValue::Dictionary bold{{"AXFontName", AXValue("Lato-Bold")}, {"AXFontSize", AXValue(13.0)}};
    // The first run covers "Hi" and the second the remaining six units. A slice shifts the runs by
    // its start: for {1, 3}, index 0 of the slice is index 1 of the text, still in the first run,
    // and index 1 is index 2 of the text, in the second.
    field->setTextRuns({{Range{0, 2}, {{"AXFont", AXValue(bold)}}}, {Range{2, 6}, {{"NSColor", AXValue(Color{1, 0, 0, 1})}}}});
    auto slice = *readFor(field, "AXAttributedStringForRange", Range{1, 3})->get<AXAttributedString>();
    EXPECT_EQ(slice.string, "i t");
    EXPECT_EQ(slice.length(), 3);
    EXPECT_TRUE(slice.attributesAt(0).contains("AXFont"));
    EXPECT_TRUE(slice.attributesAt(1).contains("NSColor"));
    // Index 3 is just past the slice's last unit; asking there gives an empty set of attributes
    // and does not fail.
    EXPECT_TRUE(slice.attributesAt(3).empty());
}

TEST_F(SimWorld, BoundsForRangeFollowLinesOfTheText) {
    field->setFrame(Rect::make(100, 200, 300, 80));
    field->setText("ab\ncd");
    EXPECT_EQ(*readFor(field, "AXBoundsForRange", Range{4, 0})->get<Rect>(), Rect::make(107, 216, 1, 16));
    EXPECT_EQ(*readFor(field, "AXBoundsForRange", Range{0, 2})->get<Rect>(), Rect::make(100, 200, 14, 16));
    // Recorded bounds take the place of the computed ones for this same range.
    field->setBoundsForRange({4, 0}, Rect::make(1, 2, 3, 4));
    EXPECT_EQ(*readFor(field, "AXBoundsForRange", Range{4, 0})->get<Rect>(), Rect::make(1, 2, 3, 4));
}

TEST_F(SimWorld, LatencyIsChargedToTheVirtualCall) {
    auto clock = std::make_shared<MockClock>();
    VirtualTimeCallExecutor executor(clock);
    app->setLatency(Seconds(0.2));
    field->setLatency("AXValue", Seconds(0.5));
    // The application's 0.2 seconds fit in the limit of 0.3, while the 0.5 set for "AXValue"
    // exceed it in the next call. The time passes on the mock clock, so the test does not really
    // wait.
    EXPECT_TRUE(executor.runAndWait([&] { (void)read(field, "AXRole"); }, Seconds(0.3)));
    EXPECT_FALSE(executor.runAndWait([&] { (void)read(field, "AXValue"); }, Seconds(0.3)));
    // Outside virtual time latency costs nothing.
    EXPECT_TRUE(read(field, "AXValue"));
}

TEST_F(SimWorld, HungApplicationNeverAnswers) {
    auto clock = std::make_shared<MockClock>();
    VirtualTimeCallExecutor executor(clock);
    app->setHung(true);
    // Starts out as a success, so the error checked below must have been written by the call
    // itself. The executor reports the timeout, yet the callback has run and stored its result by
    // then.
    AXResult<AXValue> result = AXValue();
    EXPECT_FALSE(executor.runAndWait([&] { result = read(field, "AXRole"); }, Seconds(0.3)));
    EXPECT_EQ(result.error(), AXError::cannotComplete);

    // On real time the call blocks until the hang is lifted, then fails.
    std::mutex m;
    // The two flags below are written by the caller's thread and are guarded by the mutex while
    // that thread runs.
    std::condition_variable cv;
    bool finished = false;
    bool failed = false;
    // Counted before the caller starts, so its call cannot slip in unseen.
    const auto callsBefore = desktop->callCount();
    std::thread caller([&] {
        auto r = read(field, "AXRole");
        std::lock_guard lock(m);
        failed = !r.has_value();
        finished = true;
        cv.notify_all();
    });
    while (desktop->callCount() == callsBefore) std::this_thread::yield();
    // The hang is lifted only once the call has been counted, which happens before the call
    // returns. Lifted any earlier, the application might already be responsive when the read
    // begins, and the read would succeed instead of failing.
    app->setHung(false);
    {
        std::unique_lock lock(m);
        // The predicate covers a caller that finished before this wait began, whose notification
        // would otherwise be missed, as well as spurious wakeups.
        cv.wait(lock, [&] { return finished; });
    }
    // The thread refers to locals of this test, so it must end before they do. Joining also makes
    // it sound to read the flag below without the lock.
    caller.join();
    EXPECT_TRUE(failed);
    EXPECT_TRUE(read(field, "AXRole"));
}

TEST_F(SimWorld, TrustCheckPromptsOnlyWhenAsked) {
    EXPECT_TRUE(desktop->isProcessTrusted(true));
    desktop->setTrusted(false);
    EXPECT_FALSE(desktop->isProcessTrusted(false));
    // Two calls have been made by now: one allowed to prompt while trusted, one not allowed to
    // while untrusted. Neither prompts; it takes both an untrusted process and leave to ask.
    EXPECT_EQ(desktop->trustPrompts(), 0);
    EXPECT_FALSE(desktop->isProcessTrusted(true));
    EXPECT_EQ(desktop->trustPrompts(), 1);
}

TEST(AXNumber, IntegerReadings) {
    EXPECT_EQ(AXNumber(12.0).exactInteger(), 12);
    // A number with a fraction has no exact integer, so the result is empty. The reading below
    // drops the fraction instead: 12.7 gives 12 and is not rounded to 13.
    EXPECT_FALSE(AXNumber(12.7).exactInteger());
    EXPECT_EQ(AXNumber(12.7).integerValue(), 12);
    EXPECT_EQ(AXNumber(std::int64_t{-3}).exactInteger(), -3);
}

TEST_F(SimWorld, SecureFieldWithholdsEvenExplicitAndRecordedText) {
    auto secure = window->addChild(SimElement::make("AXTextField"));
    secure->setSubrole("AXSecureTextField");
    secure->setText("hunter2");
    // Explicit attributes and recorded strings normally beat computed ones, but withholding comes
    // before both. Each text answer stored here must stay hidden.
    secure->set("AXNumberOfCharacters", 7);
    secure->set("AXSelectedText", "hunter2");
    secure->setStringForRange({0, 7}, "hunter2");
    secure->setBoundsForRange({0, 7}, Rect::make(1, 2, 3, 4));
    EXPECT_EQ(read(secure, "AXValue").error(), AXError::noValue);
    EXPECT_EQ(read(secure, "AXSelectedText").error(), AXError::noValue);
    EXPECT_EQ(readFor(secure, "AXStringForRange", Range{0, 7}).error(), AXError::noValue);
    // Geometry is still answered.
    EXPECT_EQ(*readFor(secure, "AXBoundsForRange", Range{0, 7})->get<Rect>(), Rect::make(1, 2, 3, 4));
    // The window server shows bullets.
    auto password = window->addChild(SimElement::make("AXTextField"));
    password->setSubrole("AXSecureTextField");
    password->setText("h\xC3\xA9!");
    // One bullet stands for each character, not each byte: the password's three characters take
    // four bytes in UTF-8, and three bullets are shown.
    EXPECT_EQ(password->displayedText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
}

TEST_F(SimWorld, AliasChildMakesACycleWithoutOwningIt) {
    auto group = window->addChild(SimElement::make("AXGroup"));
    auto leaf = group->addChild(SimElement::make("AXStaticText"));
    leaf->addAliasChild(group);  // the leaf reports its own ancestor as a child
    auto children = read(leaf, "AXChildren")->elementList();
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 1u);
    // Turns a handle back into its element, which shows that the listed child is the group itself
    // and not a copy.
    EXPECT_EQ(desktop->element(children->front()), group);
    EXPECT_EQ(leaf->children().size(), 0u);  // the tree itself has no cycle
    // The link does not keep the ancestor alive.
    std::weak_ptr<SimElement> weak = group;
    // The window's link and the local pointer are the group's owners here, and both are dropped.
    // The leaf still lists the group and the list read above still holds its handle, so expiry
    // shows that neither of these owns it.
    window->removeChild(group);
    group.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(SimWorld, DrawnTextOnlyElementExposesNoText) {
    field->setDrawnTextOnly("Seen on screen");
    field->setSelection({4, 0});
    EXPECT_EQ(*read(field, "AXValue")->get<std::string>(), "");
    EXPECT_EQ(*read(field, "AXSelectedText")->get<std::string>(), "");
    EXPECT_EQ(read(field, "AXNumberOfCharacters")->get<AXNumber>()->exactInteger(), 0);
    // The range lies beyond the exposed text, which is empty, but the answer is noValue, not the
    // illegalArgument an ordinary field gives for a range past its end.
    EXPECT_EQ(readFor(field, "AXStringForRange", Range{0, 4}).error(), AXError::noValue);
    EXPECT_EQ(field->displayedText(), "Seen on screen");
}

namespace {

// The accessibility API of a world without reads of many elements at once: the generic road,
// element by element.
class OneByOneAccessibility final : public AccessibilityAPI {
public:
    // Shares the fixture's world, so handles made by that world work here and both roads can be
    // compared on the same tree.
    explicit OneByOneAccessibility(std::shared_ptr<World> world) : world_(std::move(world)) {}
    // Does not consult the world, so its trust setting has no effect through this class.
    bool isProcessTrusted(bool) override { return true; }
    AXElement systemWideElement() override { return world_->systemWideElement(); }
    std::optional<AXElement> applicationElement(std::int32_t pid) override { return world_->applicationElement(pid); }
    AXResult<AXValue> copyAttributeValue(const AXElement& e, std::string_view a) override { return world_->copyAttributeValue(e, a); }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& e, std::string_view a, const AXValue& p) override {
        return world_->copyParameterizedAttributeValue(e, a, p);
    }
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& e) override { return world_->copyAttributeNames(e); }
    AXResult<std::vector<std::string>> copyParameterizedAttributeNames(const AXElement& e) override {
        return world_->copyParameterizedAttributeNames(e);
    }
    AXResult<bool> isAttributeSettable(const AXElement& e, std::string_view a) override { return world_->isAttributeSettable(e, a); }
    AXError setAttributeValue(const AXElement& e, std::string_view a, const AXValue& v) override { return world_->setAttributeValue(e, a, v); }
    AXResult<std::int32_t> processIdentifier(const AXElement& e) override { return world_->processIdentifier(e); }
    AXResult<std::uint32_t> windowNumber(const AXElement& e) override { return world_->windowNumber(e); }
    // Nothing is observed here: a caller gets a null pointer and no notifications. The bulk reads
    // in these tests do not need any.
    std::unique_ptr<Observation> observe(std::int32_t, std::string_view, NotificationHandler) override { return nullptr; }

private:
    std::shared_ptr<World> world_;
};

// The order is part of the tests: answers come back by position, and checks below use index 2 for
// "AXValue" and index 7 for "AXParent".
constexpr std::string_view kSubtreeAttributes[] = {"AXRole", "AXSubrole", "AXValue", "AXDescription", "AXTitle", "AXPosition", "AXSize", "AXParent"};

}  // namespace

// A read of many elements answers what a call per attribute answers: plain, computed and withheld
// values, settability and children, in pre-order, on the world's own road and the generic one.
TEST_F(SimWorld, SubtreeReadAnswersAsCallsPerAttributeDo) {
    field->setText("typed text");
    auto group = window->addChild(SimElement::make("AXGroup"));
    group->setDescription("Messages").setFrame(Rect::make(0, 0, 300, 200));
    auto label = group->addChild(SimElement::make("AXStaticText"));
    label->set("AXValue", "hello");
    auto rich = group->addChild(SimElement::make("AXStaticText"));
    rich->set("AXValue", AXAttributedString{"styled", {}});
    auto secret = group->addChild(SimElement::make("AXTextField"));
    secret->setSubrole("AXSecureTextField");
    secret->setText("hunter2");
    auto empty = window->addChild(SimElement::make("AXTextArea"));
    auto listed = window->addChild(SimElement::make("AXGroup"));
    // Lists the label a second time, under a parent that does not own it. A bulk read gives each
    // element one entry, so the label appears under the group and is not repeated here, though it
    // is still among this element's children.
    listed->set("AXChildren", AXValue(AXValue::Array{AXValue(desktop->handle(label))}));
    label->addAliasChild(group);  // a link back up: listed, never followed for ever

    const std::vector<SimElementPtr> preOrder{window, field, group, label, rich, secret, empty, listed};
    OneByOneAccessibility oneByOne(desktop);
    for (const bool generic : {false, true}) {
        SCOPED_TRACE(generic ? "generic" : "world");
        // The generic road builds the result from single calls on the interface, the other is the
        // world's own bulk read. The limit of 100 is far above the eight elements, so it cuts
        // nothing off.
        const auto read = generic ? copySubtreeAttributeValues(oneByOne, desktop->handle(window), kSubtreeAttributes, 100)
                                  : desktop->copySubtreeAttributeValues(desktop->handle(window), kSubtreeAttributes, 100);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), preOrder.size());
        for (std::size_t i = 0; i < preOrder.size(); ++i) {
            const auto& node = read->elements[i];
            const auto handle = desktop->handle(preOrder[i]);
            EXPECT_EQ(node.element, handle) << i;
            for (std::size_t a = 0; a < std::size(kSubtreeAttributes); ++a) {
                // Whole results are compared, so where a call fails the bulk read must report the
                // same error in that position.
                EXPECT_EQ(read->answersOf(i)[a], desktop->copyAttributeValue(handle, kSubtreeAttributes[a])) << i << " " << kSubtreeAttributes[a];
            }
            EXPECT_EQ(node.valueSettable, desktop->isAttributeSettable(handle, "AXValue")) << i;
            const auto children = read->childrenOf(i);
            EXPECT_EQ(std::vector<AXElement>(children.begin(), children.end()),
                      desktop->copyAttributeValue(handle, "AXChildren")->elementList().value())
                << i;
        }
    }
    // Checks the withheld value against a fixed answer. The comparisons above would also pass if
    // both roads gave the text away in the same manner.
    EXPECT_EQ(desktop->copySubtreeAttributeValues(desktop->handle(secret), kSubtreeAttributes, 1)->answersOf(0)[2].error(), AXError::noValue);

    // A child listed by two parents names the one it was last added to, whichever lists it.
    auto first = window->addChild(SimElement::make("AXGroup"));
    auto second = window->addChild(SimElement::make("AXGroup"));
    auto shared = first->addChild(SimElement::make("AXStaticText"));
    second->addChild(shared);
    const auto sharedRead = desktop->copySubtreeAttributeValues(desktop->handle(first), kSubtreeAttributes, 10);
    // The first group still lists the shared child, hence two entries, although the child was
    // added to the second group afterwards and now names that one as its parent.
    ASSERT_EQ(sharedRead->size(), 2u);
    EXPECT_EQ(sharedRead->answersOf(1)[7], desktop->copyAttributeValue(desktop->handle(shared), "AXParent"));
    // Falls back to an empty element when no parent is given, so a missing answer fails the
    // comparison instead of dereferencing null.
    EXPECT_EQ(sharedRead->answersOf(1)[7]->get<AXElement>() ? *sharedRead->answersOf(1)[7]->get<AXElement>() : AXElement{}, desktop->handle(second));

    // Attributes removed, replaced and set anew, and one that no element ever held, answer as
    // their calls do.
    group->remove("AXDescription").setTitle("Chat");
    label->set("AXValue", "bye");
    // The value changes kind, from attributed to plain text. The read below must show the new one
    // and keep nothing of the old.
    rich->remove("AXValue").set("AXValue", "plain now");
    constexpr std::string_view changedAttributes[] = {"AXDescription", "AXTitle", "AXValue", "AXRole", "AXNeverHeldByAnyElement"};
    const auto changed = desktop->copySubtreeAttributeValues(desktop->handle(group), changedAttributes, 10);
    ASSERT_TRUE(changed);
    // The group, the label, the rich text and the secret field, in that order. The label's link
    // back to the group adds no fifth entry.
    ASSERT_EQ(changed->size(), 4u);
    for (std::size_t i = 0; i < changed->size(); ++i) {
        for (std::size_t a = 0; a < std::size(changedAttributes); ++a)
            EXPECT_EQ(changed->answersOf(i)[a], desktop->copyAttributeValue(changed->elements[i].element, changedAttributes[a])) << i << " " << a;
    }
    EXPECT_EQ(changed->answersOf(0)[1], AXResult<AXValue>(AXValue("Chat")));
    EXPECT_EQ(changed->answersOf(0)[0].error(), AXError::attributeUnsupported);
    EXPECT_EQ(changed->answersOf(2)[2], AXResult<AXValue>(AXValue("plain now")));

    // At most the asked number of elements, the nearest first.
    const auto firstThree = desktop->copySubtreeAttributeValues(desktop->handle(window), kSubtreeAttributes, 3);
    ASSERT_EQ(firstThree->size(), 3u);
    // The third and last place goes to the group, a direct child of the window; its own children
    // fall outside the limit.
    EXPECT_EQ(firstThree->elements.back().element, desktop->handle(group));
}

// Whether each element's value can be set, as the read of many elements answers it, is what a call
// answers, for every way an element gets its answer; and a change of any of them is seen by the
// next read.
TEST_F(SimWorld, SubtreeReadAnswersWhetherTheValueCanBeSetAsACallDoes) {
    // One way for an element to come by its answer. An empty optional means that nothing is set
    // explicitly and the simulation decides from the role, the subrole and the value.
    struct Case {
        const char* role;
        const char* subrole;
        bool holdsValue;
        std::optional<bool> valueSettable;  // set explicitly
        std::optional<bool> otherSettable;  // "AXTitle" set explicitly
    };
    const Case cases[] = {
        {"AXStaticText", nullptr, true, std::nullopt, std::nullopt},  {"AXStaticText", nullptr, true, true, std::nullopt},
        {"AXStaticText", nullptr, true, false, std::nullopt},         {"AXGroup", nullptr, false, std::nullopt, std::nullopt},
        {"AXGroup", nullptr, false, true, std::nullopt},              {"AXGroup", nullptr, false, std::nullopt, true},
        {"AXGroup", nullptr, false, std::nullopt, false},             {"AXTextField", nullptr, false, std::nullopt, std::nullopt},
        {"AXTextField", nullptr, false, false, std::nullopt},         {"AXTextField", "AXSecureTextField", false, std::nullopt, std::nullopt},
        {"AXTextField", "AXSecureTextField", false, true, true},      {"AXWebArea", nullptr, false, std::nullopt, std::nullopt},
        {"AXTextArea", nullptr, true, std::nullopt, false},
    };
    auto list = window->addChild(SimElement::make("AXList"));
    std::vector<SimElementPtr> elements;
    for (const auto& c : cases) {
        auto e = list->addChild(SimElement::make(c.role));
        if (c.subrole) e->setSubrole(c.subrole);
        if (c.holdsValue) e->set("AXValue", "text");
        if (c.valueSettable) e->setSettable("AXValue", *c.valueSettable);
        if (c.otherSettable) e->setSettable("AXTitle", *c.otherSettable);
        elements.push_back(e);
    }
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto read = desktop->copySubtreeAttributeValues(desktop->handle(list), kSubtreeAttributes, 100);
        ASSERT_TRUE(read);
        // The list itself is entry 0, so case i is found at entry i + 1. A failed assertion leaves
        // just this lambda; the test then goes on with its next step.
        ASSERT_EQ(read->size(), elements.size() + 1);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            EXPECT_EQ(read->elements[i + 1].valueSettable, desktop->isAttributeSettable(desktop->handle(elements[i]), "AXValue")) << i;
        }
    };
    check("as made");
    // Every answer flips: an explicit answer is given or turned round, a value is taken away.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // An explicit true becomes false; an explicit false or no answer becomes true. Every
        // element thus has an explicit answer from here on.
        elements[i]->setSettable("AXValue", !cases[i].valueSettable.value_or(false));
        if (cases[i].holdsValue) elements[i]->remove("AXValue");
    }
    check("after changes");
    EXPECT_EQ(*desktop->copySubtreeAttributeValues(desktop->handle(elements[0]), kSubtreeAttributes, 1)->elements[0].valueSettable, true);
    EXPECT_EQ(*desktop->isAttributeSettable(desktop->handle(elements[2]), "AXValue"), true);
    EXPECT_EQ(*desktop->isAttributeSettable(desktop->handle(elements[5]), "AXTitle"), true) << "other attributes keep their own answers";
    EXPECT_EQ(*desktop->isAttributeSettable(desktop->handle(elements[6]), "AXTitle"), false);
}

// An attribute asked twice in one read is answered twice, as its calls answer it.
TEST_F(SimWorld, SubtreeReadAnswersAnAttributeAskedTwice) {
    auto label = window->addChild(SimElement::make("AXStaticText"));
    label->set("AXValue", "hello").setDescription("greeting");
    constexpr std::string_view asked[] = {"AXDescription", "AXRole", "AXDescription", "AXValue", "AXRole"};
    const auto once = desktop->copySubtreeAttributeValues(desktop->handle(label), asked, 1);
    ASSERT_TRUE(once);
    // Compares each position with its own call, so a repeated name must be answered in both of its
    // places, not just the first or the last. The two fixed checks below look at the second
    // places.
    for (std::size_t a = 0; a < std::size(asked); ++a) EXPECT_EQ(once->answersOf(0)[a], read(label, asked[a])) << a;
    EXPECT_EQ(once->answersOf(0)[2], AXResult<AXValue>(AXValue("greeting")));
    EXPECT_EQ(once->answersOf(0)[4], AXResult<AXValue>(AXValue("AXStaticText")));
}

// A read of many elements costs a call per element, and an answer slow of its own costs its own
// latency; against a hung application it never answers.
TEST_F(SimWorld, SubtreeReadCostsACallPerElementAndFailsAsAWholeWhenHung) {
    auto clock = std::make_shared<MockClock>();
    VirtualTimeCallExecutor executor(clock);
    app->setLatency(Seconds(0.01));
    field->setLatency("AXTitle", Seconds(0.1));
    AXResult<AXSubtreeRead> result;
    const auto start = clock->monotonicNow();
    EXPECT_TRUE(executor.runAndWait([&] { result = desktop->copySubtreeAttributeValues(desktop->handle(window), kSubtreeAttributes, 10); },
                                    Seconds(0.3)));
    EXPECT_EQ(result->size(), 2u);
    // Two elements at 0.01 each, plus 0.1 for the field's slow title, make 0.12. Charging the
    // application's latency for each attribute would give 16 × 0.01 + 0.1 = 0.26 instead, which is
    // still within the limit, so only this check would notice.
    EXPECT_NEAR(Seconds(clock->monotonicNow() - start).count(), 0.12, 1e-9);

    app->setHung(true);
    // Writes into the result that still holds the earlier success. Afterwards it must hold the
    // error alone, with no partial list of elements.
    EXPECT_FALSE(executor.runAndWait([&] { result = desktop->copySubtreeAttributeValues(desktop->handle(window), kSubtreeAttributes, 10); },
                                     Seconds(0.3)));
    EXPECT_EQ(result.error(), AXError::cannotComplete);
    app->setHung(false);
}

}  // namespace sim_world_tests
