/*
 * Tests the lower layer of KeySynthesizer: posting marked key events, typing text, and pasting or
 * copying through the clipboard while keeping the user's contents. The fixture focuses one text
 * area in a simulated desktop, and pastes take effect there through the same posted keys a tap can
 * record. Each clipboard operation saves a backup, writes or copies, waits on virtual time, and
 * puts the backup back unless somebody else has written since. Pastes and copies that overlap
 * share one backup, so the tests check what remains once the waits are over.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/TestFuture.hpp"

namespace key_synthesizer_tests {
using namespace platform;
using namespace platform::sim;
using marlow::insertion::ClipboardBackup;
using marlow::insertion::ClipboardItems;
using marlow::insertion::ClipboardRestoreDecision;
using marlow::insertion::CopiedText;
using marlow::insertion::KeySynthesizer;
using marlow::insertion::RichPayload;
using marlow::insertion::syntheticEventMarker;

namespace {

// One emoji, U+1F600: a single character to the user, 2 UTF-16 units, 4 bytes in UTF-8. As a macro
// it joins neighbouring literals, and the separate literals matter: written in one piece, a
// following "e" would be read as one more hex digit of the last escape.
#define EMOJI "\xF0\x9F\x98\x80"

// Turns the development setting on for its lifetime and puts back what was there before, not
// simply off, so it can be used whatever the state was at the start.
class DevelopmentLog {
public:
    DevelopmentLog() : previous_(Log::isDevelopmentEnvironment()) { Log::setDevelopmentEnvironment(true); }
    ~DevelopmentLog() { Log::setDevelopmentEnvironment(previous_); }

private:
    bool previous_;
};

// development comes first, so the setting is on while env is built and goes back only after all
// other members are gone. caret is shared with keys, which lets a test read the state that keys
// changes. keys is built last of the parts it depends on.
struct Insertion : ::testing::Test {
    DevelopmentLog development;
    testkit::TestEnvironment env{{.captureLog = true}};
    World& world = env.world();
    SimApplicationPtr app = world.addApplication({4242, "com.example.Editor", "Editor", std::nullopt});
    SimElementPtr window = app->addWindow(SimElement::make("AXWindow"));
    SimElementPtr field = window->addChild(SimElement::make("AXTextArea"));
    Pasteboard& pasteboard = env.desktop().pasteboard();
    std::shared_ptr<marlow::context::CodaCaretTracker> caret = std::make_shared<marlow::context::CodaCaretTracker>();
    KeySynthesizer keys{env.sharedDesktop(), env.sharedRunner(), caret};
    std::vector<InputEvent> tapped;
    std::unique_ptr<EventTap> tap;

    Insertion() {
        world.activate(app->pid());
        app->focus(field);
    }
    // Tests call this when they look at events; otherwise tapped stays empty. It records key-down
    // and key-up, so one press adds two entries.
    void watchTap() {
        tap = env.desktop().keyboard().createSessionTap(InputEventMasks::keyDown | maskOf(InputEventType::keyUp),
                                                        [this](const InputEvent& e) -> std::optional<InputEvent> {
                                                            tapped.push_back(e);
                                                            return e;
                                                        });
    }
    void userClipboard(std::vector<PasteboardItem> items) { world.copyToPasteboard(std::move(items)); }
    static PasteboardItem textItem(std::string_view text) {
        PasteboardItem item;
        item.setString(PasteboardType::string, text);
        return item;
    }
    void advance(double seconds) { env.runner().fastForwardBy(Seconds(seconds)); }
    // Builds the landing test for a paste. It gets a function and not the text itself, so the
    // field can be read anew while the routine waits.
    std::function<bool()> landedIn(std::string text) {
        return KeySynthesizer::pasteLandedTest([this] { return field->text(); }, std::move(text));
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys

TEST_F(Insertion, ChordsPostMarkedPairsWithExactFlags) {
    watchTap();
    struct Case {
        bool (KeySynthesizer::*op)();
        std::uint16_t keyCode;
        std::uint64_t flags;
    };
    const Case cases[] = {
        {&KeySynthesizer::moveToParagraphStart, KeyCode::a, EventFlags::control},
        {&KeySynthesizer::moveToParagraphEnd, KeyCode::e, EventFlags::control},
        {&KeySynthesizer::selectToParagraphStart, KeyCode::a, EventFlags::shift | EventFlags::control},
        {&KeySynthesizer::moveToVisualLineEnd, KeyCode::rightArrow, EventFlags::command},
        {&KeySynthesizer::selectToVisualLineStart, KeyCode::leftArrow, EventFlags::shift | EventFlags::command},
        {&KeySynthesizer::docsMoveToParagraphStart, KeyCode::upArrow, EventFlags::option},
        {&KeySynthesizer::docsSelectToParagraphEnd, KeyCode::downArrow, EventFlags::shift | EventFlags::option},
    };
    for (const auto& c : cases) {
        tapped.clear();
        EXPECT_TRUE((keys.*c.op)());
        ASSERT_EQ(tapped.size(), 2u);
        EXPECT_EQ(tapped[0].type, InputEventType::keyDown);
        EXPECT_EQ(tapped[1].type, InputEventType::keyUp);
        for (const auto& e : tapped) {
            EXPECT_EQ(e.keyCode, c.keyCode);
            // Flags are compared whole, so a modifier too many fails as well as one missing.
            EXPECT_EQ(e.flags, c.flags);
            EXPECT_EQ(e.sourceUserData, syntheticEventMarker);
            EXPECT_TRUE(marlow::insertion::isOwnSyntheticEvent(e));
        }
    }
}

TEST_F(Insertion, RunsPostOnePairPerPressAndNothingForNoCount) {
    watchTap();
    // 20 presses make 20 key-down and 20 key-up events, hence 40.
    EXPECT_TRUE(keys.backspace(20));
    ASSERT_EQ(tapped.size(), 40u);
    for (const auto& e : tapped) {
        EXPECT_EQ(e.keyCode, KeyCode::deleteBackward);
        EXPECT_EQ(e.flags, 0u);
    }
    EXPECT_TRUE(env.log().contains("backspaced 20 chars via CGEvent"));
    tapped.clear();
    // Taken before the calls with no count, to show that zero and negative counts succeed without
    // a key and also without a log line.
    const auto lines = env.log().messages().size();
    EXPECT_TRUE(keys.backspace(0));
    EXPECT_TRUE(keys.right(-3));
    EXPECT_TRUE(keys.shiftLeft(0));
    EXPECT_TRUE(tapped.empty());
    EXPECT_EQ(env.log().messages().size(), lines);
    EXPECT_TRUE(keys.shiftLeft(2));
    EXPECT_EQ(tapped.size(), 4u);
    EXPECT_EQ(tapped[0].flags, EventFlags::shift);
}

TEST_F(Insertion, TypeTextCarriesTheWholeTextInOnePair) {
    watchTap();
    EXPECT_TRUE(keys.typeText(""));
    EXPECT_TRUE(tapped.empty());
    EXPECT_TRUE(keys.typeText("a" EMOJI "e\xCC\x81"));
    ASSERT_EQ(tapped.size(), 2u);
    // The key code is the same whatever the text; what gets typed is carried in the characters of
    // the event. The whole text travels in one pair, so the emoji and the accented letter cannot
    // be torn apart.
    EXPECT_EQ(tapped[0].keyCode, KeyCode::a);
    EXPECT_EQ(tapped[0].flags, 0u);
    EXPECT_EQ(tapped[0].characters, "a" EMOJI "e\xCC\x81");
    EXPECT_EQ(field->text(), "a" EMOJI "e\xCC\x81");
    // Characters as the user sees them: the emoji and the accented letter count once.
    EXPECT_TRUE(env.log().contains("typed 3 chars via CGEvent"));
}

// One press removes one character as the user sees it, so the count has to be made in those. The
// emoji, the CR LF pair and the accented letter are 3 presses; counted in UTF-16 units they would
// be 6, and the extra 3 would eat into "keep".
TEST_F(Insertion, KeyCountsFromTextAreGraphemes) {
    EXPECT_EQ(KeySynthesizer::keyPresses("a" EMOJI "\r\ne\xCC\x81"), 4);
    field->setText("keep" EMOJI "\r\ne\xCC\x81");
    field->setSelection({static_cast<std::int64_t>(Text::utf16Length(field->text())), 0});
    ASSERT_TRUE(keys.backspace(KeySynthesizer::keyPresses(EMOJI "\r\ne\xCC\x81")));
    EXPECT_EQ(field->text(), "keep");
}

TEST_F(Insertion, NoMarkedSourceMeansNothingPosted) {
    watchTap();
    // Without an event source no event could carry the marker, so the methods answer false and
    // post nothing, not even an unmarked key.
    world.setEventSourcesAvailable(false);
    EXPECT_FALSE(keys.typeText("x"));
    EXPECT_FALSE(keys.backspace(2));
    EXPECT_FALSE(keys.postCmd(KeyCode::a));
    EXPECT_TRUE(tapped.empty());

    userClipboard({textItem("user's")});
    EXPECT_FALSE(keys.writeAndPaste("pasted", std::nullopt));
    // A paste that could not be sent must leave the user's text on the clipboard, or it would be
    // lost for nothing.
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "user's");
    EXPECT_EQ(field->text(), "");
}

TEST_F(Insertion, OwnEventsNeedTheMarkerAndThisProcess) {
    const auto self = static_cast<std::int32_t>(Process::currentPid());
    struct Case {
        std::int64_t userData;
        std::int32_t pid;
        bool own;
    };
    // Marker and process must both match: the right marker from the next process id or from 0 is
    // refused, and so is this process with a marker that is 0 or off by one.
    for (const auto& c : {Case{syntheticEventMarker, self, true}, Case{syntheticEventMarker, self + 1, false},
                          Case{syntheticEventMarker, 0, false}, Case{0, self, false}, Case{syntheticEventMarker + 1, self, false}}) {
        InputEvent e = InputEvent::key(KeyCode::tab, true);
        e.sourceUserData = c.userData;
        e.sourceProcessIdentifier = c.pid;
        EXPECT_EQ(marlow::insertion::isOwnSyntheticEvent(e), c.own) << c.userData << " " << c.pid;
    }
    // Another process forging the marker through the system is told apart.
    watchTap();
    world.postFromProcess(777, [] {
        InputEvent e = InputEvent::key(KeyCode::tab, true);
        e.sourceUserData = syntheticEventMarker;
        return e;
    }(), EventTapLocation::hid);
    keys.postChord(KeyCode::tab, 0);
    // The posted event comes first and alone, then the key-down and key-up of the chord made here.
    ASSERT_EQ(tapped.size(), 3u);
    EXPECT_FALSE(marlow::insertion::isOwnSyntheticEvent(tapped[0]));
    EXPECT_TRUE(marlow::insertion::isOwnSyntheticEvent(tapped[1]));
}

TEST_F(Insertion, CommandVMarksTheCaretBaselineStaleAndTellsTheOwnerFirst) {
    std::vector<std::string> order;
    // The hook notes the state at the moment it runs. Reading 1 proves that the baseline was
    // marked stale before the hook, and the hook comes before the key itself.
    keys.beforeCommandV = [&] { order.push_back(std::string("before stale=") + (caret->state().baselineIsStale ? "1" : "0")); };
    watchTap();
    auto observe = env.desktop().keyboard().createSessionTap(InputEventMasks::keyDown, [&](const InputEvent& e) {
        order.push_back("key " + std::to_string(e.keyCode));
        return std::optional<InputEvent>(e);
    });
    // The editor in front is not one whose caret is tracked: the mark is made all the same.
    keys.postCmd(KeyCode::c);
    EXPECT_FALSE(caret->state().baselineIsStale);
    keys.postCmd(KeyCode::v);
    // Key 8 is C and key 9 is V. The copy calls no hook and leaves the baseline alone; the paste
    // gives both entries in order.
    EXPECT_EQ(order, (std::vector<std::string>{"key 8", "before stale=1", "key 9"}));
    EXPECT_TRUE(caret->state().baselineIsStale);

    // A paste of the clipboard layer marks it too, before its Command+V.
    caret->reset();
    order.clear();
    // The tracker was reset just above, so the mark found afterwards comes from this paste and not
    // from the earlier Command+V.
    ASSERT_TRUE(keys.writeAndPaste("pasted", std::nullopt));
    EXPECT_EQ(order, (std::vector<std::string>{"before stale=1", "key 9"}));
    EXPECT_TRUE(caret->state().baselineIsStale);
}

TEST(InsertionDeathTest, AKeySynthesizerMadeWithoutItsCaretTrackerStops) {
    // All three arguments are null, and the message has to name the tracker. The construction runs
    // in a child process, so its end does not stop the test run.
    EXPECT_DEATH(KeySynthesizer(nullptr, nullptr, nullptr), "KeySynthesizer made without its caretTracker");
}

TEST_F(Insertion, UninterruptibleSleepWaitsTheFullInterval) {
    bool woke = false;
    // The interval is in nanoseconds: 50,000,000 are 0.05 s. One millisecond earlier the callback
    // must not have run.
    keys.uninterruptibleSleep(50'000'000, [&] { woke = true; });
    advance(0.049);
    EXPECT_FALSE(woke);
    advance(0.001);
    EXPECT_TRUE(woke);
}

// ---------------------------------------------------------------------------------------------
// Clipboard

TEST_F(Insertion, CaptureAndRestoreKeepItemsTypesAndOrder) {
    PasteboardItem first = textItem("plain");
    first.setString("com.example.custom", "custom");
    PasteboardItem second;
    second.setString(PasteboardType::rtf, "{\\rtf1 x}");
    userClipboard({first, second});
    const ClipboardItems items = KeySynthesizer::captureClipboardItems(pasteboard);
    ASSERT_EQ(items.size(), 2u);
    // Each captured item is a list of pairs of type and data in the order of the pasteboard, so
    // index 1 is the second flavour of the first item.
    EXPECT_EQ(items[0][1].first, "com.example.custom");

    pasteboard.clearContents();
    pasteboard.setString("other", PasteboardType::string);
    // The count passed along says which state of the pasteboard may be overwritten. It has to be
    // read after the write above, since it is compared with the count at the time of the restore.
    KeySynthesizer::restoreClipboard({items, pasteboard.changeCount()}, pasteboard);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{first, second}));

    // A stale count restores nothing.
    world.copyTextToPasteboard("newer");
    KeySynthesizer::restoreClipboard({items, pasteboard.changeCount() - 1}, pasteboard);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "newer");
}

// A moved count beats all else: 4 against 3 abandons the restore although the field changed and
// the time is up. With equal counts either of the two flags is enough to restore, and with neither
// the wait goes on.
TEST_F(Insertion, RestoreDecision) {
    struct Case {
        std::int64_t current, expected;
        bool changed, timedOut;
        ClipboardRestoreDecision decision;
    };
    for (const auto& c : {Case{3, 3, false, false, ClipboardRestoreDecision::keepWaiting},
                          Case{3, 3, true, false, ClipboardRestoreDecision::restore},
                          Case{3, 3, false, true, ClipboardRestoreDecision::restore},
                          Case{4, 3, true, true, ClipboardRestoreDecision::abandon}}) {
        EXPECT_EQ(KeySynthesizer::clipboardRestoreDecision(c.current, c.expected, c.changed, c.timedOut), c.decision);
    }
}

TEST_F(Insertion, PasteTextRestoresOnceTheTextLanded) {
    userClipboard({textItem("user's")});
    std::optional<bool> written;
    keys.pasteText("hello", landedIn("hello"), [&](bool w) { written = w; });
    EXPECT_EQ(field->text(), "hello");
    EXPECT_TRUE(env.log().contains("pasted 5 chars via Cmd+V"));
    // The text is in the field at once, but the first look at it comes after 0.05 s. Until then
    // the clipboard must keep the pasted text and written must not be called; both change together
    // at 0.05 s.
    advance(0.049);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "hello");
    EXPECT_FALSE(written);
    advance(0.001);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("user's")}));
    EXPECT_EQ(written, true);
}

TEST_F(Insertion, EmptyClipboardStaysEmptyAndEmptyTextIsRefused) {
    EXPECT_FALSE(keys.writeAndPaste("", std::nullopt));
    const auto count = pasteboard.changeCount();
    EXPECT_EQ(pasteboard.changeCount(), count);
    keys.pasteText("x", landedIn("x"), {});
    advance(1);
    // An empty clipboard is a state to restore too: the pasted text must not stay behind just
    // because there was nothing to put back.
    EXPECT_TRUE(pasteboard.items().empty());
    EXPECT_EQ(field->text(), "x");
}

TEST_F(Insertion, RichPasteWritesThePayloadFirst) {
    // Both flavours go into a single item with the rich one first, so a host that goes through the
    // types in order meets it before the plain text. The 4 characters in the log line are those of
    // the plain text, not of the markup.
    keys.pasteRich("bold", RichPayload{pasteboardBytes("<b>bold</b>"), "public.html"}, landedIn("bold"), {});
    EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{"public.html", "public.utf8-plain-text"}));
    EXPECT_EQ(pasteboard.items().size(), 1u);
    EXPECT_TRUE(env.log().contains("pasted 4 chars via Cmd+V (rich public.html)"));
}

// The second paste starts while the first still holds the clipboard, so it has to take over the
// first one's backup; saving what it finds would make "first" the user's text.
TEST_F(Insertion, BackToBackPastesKeepTheUsersClipboard) {
    userClipboard({textItem("user's")});
    keys.pasteText("first", [] { return false; }, {});
    // The first paste starts at 0 and is due at 2.0 s, the second starts at 0.2 s and is due at
    // 2.2 s. The look at 2.05 s falls between them and must still find "second"; the one at 2.25 s
    // finds the user's clipboard.
    advance(0.2);
    keys.pasteText("second", [] { return false; }, {});
    EXPECT_EQ(field->text(), "firstsecond");
    advance(1.85);  // the first paste's restore is due: a later write owns the backup now
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "second");
    advance(0.2);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("user's")}));

    // Also across the two ways of pasting.
    keys.pasteAndRestoreWhenLanded("third", std::nullopt, [] { return false; });
    keys.pasteText("fourth", [] { return false; }, {});
    advance(3);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("user's")}));
}

TEST_F(Insertion, LandedRestoreWaitsForTheLatePaste) {
    HostEditorQuirks q;
    // The host takes the paste after 0.3 s. Restoring at 0.25 s would make it paste the user's old
    // text, so the look just before the landing must still find the pasted one.
    q.pasteDelay = Seconds(0.3);
    world.setHostEditorQuirks(field, q);
    userClipboard({textItem("user's")});
    keys.pasteAndRestoreWhenLanded("late text", std::nullopt,
                                   [&] { return KeySynthesizer::pastedTextLanded("late text", field->text()); });
    advance(0.25);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "late text");
    advance(0.1);
    EXPECT_EQ(field->text(), "late text");
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "user's");
}

TEST_F(Insertion, LandedRestoreGivesUpWaitingAfterFortyPasses) {
    HostEditorQuirks q;
    q.pasteIgnored = true;
    world.setHostEditorQuirks(field, q);
    userClipboard({textItem("user's")});
    int asked = 0;
    keys.pasteAndRestoreWhenLanded("never", std::nullopt, [&] {
        ++asked;
        return false;
    });
    // 40 passes, one each 0.05 s, end at 2.0 s, so at 1.99 s the pasted text is still there. After
    // the last pass the clipboard is put back although the text never showed up.
    advance(1.99);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "never");
    advance(0.01);
    EXPECT_EQ(asked, 40);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "user's");
}

TEST_F(Insertion, NewerCopyIsNeverOverwritten) {
    userClipboard({textItem("user's")});
    keys.pasteAndRestoreWhenLanded("x", std::nullopt, [] { return false; });
    // The newer copy moves the change count while the restore is pending. The restore has to give
    // way for good: 3 s later, past its 2 s bound, the copy is still there.
    advance(0.1);
    world.copyTextToPasteboard("copied meanwhile");
    advance(3);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "copied meanwhile");

    keys.pasteText("y", [] { return false; }, {});
    world.copyTextToPasteboard("copied again");
    advance(3);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "copied again");
    // The backup abandoned above is not taken for the user's clipboard later.
    keys.pasteText("z", [] { return false; }, {});
    advance(3);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "copied again");
}

// Runs of whitespace count as one space, and leading and trailing ones are dropped, on either side
// of the comparison. Case matters.
TEST_F(Insertion, PastedTextLanded) {
    struct Case {
        const char* pasted;
        const char* field;
        bool landed;
    };
    // The fourth case holds nothing but blanks and invisible characters; it must count as not
    // landed, since nothing would be found in any field. In the fifth a zero-width space inside
    // the word is skipped; its literal is split so that the "b" is not taken for a hex digit.
    for (const auto& c : {Case{"  two\n\nwords  ", "before two words after", true}, Case{"two words", "two  words", true},
                          Case{"Two words", "two words", false}, Case{" \t\xE2\x80\x8B\xEF\xBB\xBF\n", "anything", false},
                          Case{"a\xE2\x80\x8B" "b", "xab", true}, Case{"missing", "", false}}) {
        EXPECT_EQ(KeySynthesizer::pastedTextLanded(c.pasted, c.field), c.landed) << c.pasted;
    }
}

TEST_F(Insertion, CopySelectionReadsTextAndHtmlAndPutsTheClipboardBack) {
    HostEditorQuirks q;
    q.copyFlavours.html = true;
    world.setHostEditorQuirks(field, q);
    field->setText("pick me");
    // In UTF-16 units 5 with length 2 is "me".
    field->setSelection({5, 2});
    PasteboardItem user = textItem("user's");
    // A second flavour makes the last check strict: the whole item has to come back, not just its
    // text.
    user.setString("com.example.custom", "c");
    userClipboard({user});
    testkit::TestFuture<std::optional<CopiedText>> copied;
    keys.copySelectionText(copied.callback());
    auto result = copied.get(env.runner());
    // The outer optional says that the callback came, the inner one that something was copied.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->plain, "me");
    EXPECT_EQ((*result)->html, "<meta charset=\"utf-8\">me");
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{user}));
}

TEST_F(Insertion, CopyOfNothingAnswersNothingAfterTwentyFourPolls) {
    field->setText("abc");
    // A bare caret gives the host nothing to copy, so the pasteboard does not move and the polling
    // runs to its end: 24 polls at 0.025 s are 0.6 s, and at 0.575 s one is still to come.
    field->setSelection({3, 0});
    userClipboard({textItem("user's")});
    testkit::TestFuture<std::optional<CopiedText>> copied;
    keys.copySelectionText(copied.callback());
    advance(0.575);
    EXPECT_FALSE(copied.isReady());
    advance(0.025);
    auto result = copied.take();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("user's")}));
}

TEST_F(Insertion, CopyNeverOverwritesACopyMadeMeanwhile) {
    field->setText("abc");
    field->setSelection({3, 0});
    userClipboard({textItem("user's")});
    testkit::TestFuture<std::optional<CopiedText>> copied;
    keys.copySelectionText(copied.callback());
    advance(0.3);
    // Something else is copied while the routine still polls for its own copy, and it carries no
    // text. The routine cannot put the user's text back without destroying this newer image.
    PasteboardItem image;
    image.setString("public.png", "png");
    world.copyToPasteboard({image});
    advance(1);
    ASSERT_TRUE(copied.isReady());
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{image}));
}

TEST_F(Insertion, CopyDuringAPendingPasteRestoresTheUsersClipboard) {
    field->setText("abc");
    userClipboard({textItem("user's")});
    // The paste never counts as landed, so its text is on the clipboard when the copy starts. The
    // copy has to restore the backup of that pending paste; a backup of its own would hold "XY".
    keys.pasteText("XY", [] { return false; }, {});
    field->setSelection({0, 1});
    testkit::TestFuture<std::optional<CopiedText>> copied;
    keys.copySelectionText(copied.callback());
    auto result = copied.get(env.runner());
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->plain, "X");
    advance(1);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("user's")}));
}

// Everything through posted events and the pasteboard, on virtual time.
TEST_F(Insertion, TypeSelectCopyPasteAndRestoreEndToEnd) {
    userClipboard({textItem("user's")});
    ASSERT_TRUE(keys.typeText("Hello brave world"));
    // Traced in offsets: typing ends at 17, Option+Left goes to 12, with Shift it selects from 6
    // to 12, the plain left arrow collapses that to 6, and Option+Shift+Right selects up to 11.
    // That is location 6 with length 5, without the space after the word.
    ASSERT_TRUE(keys.postChord(KeyCode::leftArrow, EventFlags::option));                       // before "world"
    ASSERT_TRUE(keys.postChord(KeyCode::leftArrow, EventFlags::option | EventFlags::shift));  // select "brave "
    ASSERT_TRUE(keys.postChord(KeyCode::leftArrow, EventFlags::none));
    ASSERT_TRUE(keys.postChord(KeyCode::rightArrow, EventFlags::option | EventFlags::shift));  // "brave"
    EXPECT_EQ(field->selection(), (Range{6, 5}));
    testkit::TestFuture<std::optional<CopiedText>> copied;
    keys.copySelectionText(copied.callback());
    auto result = copied.get(env.runner());
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->plain, "brave");
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "user's");

    ASSERT_TRUE(keys.moveToVisualLineEnd());
    ASSERT_TRUE(keys.typeText(", "));
    // The landing test looks for "world, brave" and not for "brave" alone, because that word is
    // already in the field and the test would be true even without the paste.
    keys.pasteAndRestoreWhenLanded("brave", std::nullopt,
                                   [&] { return KeySynthesizer::pastedTextLanded("world, brave", field->text()); });
    EXPECT_EQ(field->text(), "Hello brave world, brave");
    advance(0.05);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("user's")}));
    // Five presses select the pasted word, so the one Backspace after it removes the selection as
    // a whole.
    ASSERT_TRUE(keys.shiftLeft(KeySynthesizer::keyPresses("brave")));
    ASSERT_TRUE(keys.backspace(1));
    EXPECT_EQ(field->text(), "Hello brave world, ");
}

}  // namespace key_synthesizer_tests
