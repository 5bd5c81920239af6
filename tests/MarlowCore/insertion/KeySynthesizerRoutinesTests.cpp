/*
 * Drives the routines that replace a whole field or a selection through keys and the clipboard,
 * against a simulated desktop on virtual time. A test fills one text area, may give its host
 * quirks such as a late or ignored paste, and starts a routine with small functions that read the
 * field, check the target and take the answer. Waits end only when the test advances the clock.
 * The test then compares the answer with the field's text, the keys a tap saw, the clipboard and
 * the log, because a routine can answer correctly and still leave one of these wrong.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace key_synthesizer_routines_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;

namespace {

// Members are built in the order written: env makes the desktop and runner that later ones take,
// and the field needs the app and its window first. They are destroyed in reverse, so tap is gone
// before tapped, the vector its callback writes to.
struct Routines : ::testing::Test {
    testkit::TestEnvironment env{{.captureLog = true}};
    World& world = env.world();
    std::shared_ptr<marlow::context::CodaCaretTracker> caretTracker = std::make_shared<marlow::context::CodaCaretTracker>();
    std::shared_ptr<KeySynthesizer> keys = std::make_shared<KeySynthesizer>(env.sharedDesktop(), env.sharedRunner(), caretTracker);
    std::shared_ptr<ApplyTask> task = std::make_shared<ApplyTask>(env.sharedRunner());
    SimApplicationPtr app = world.addApplication({4242, "com.example.Chat", "Chat", std::nullopt});
    SimElementPtr field = app->addWindow(SimElement::make("AXWindow"))->addChild(SimElement::make("AXTextArea"));
    ApplyTarget target;
    std::vector<InputEvent> tapped;
    std::unique_ptr<EventTap> tap;
    // This and answered stay empty until a routine calls back, which lets a test tell no answer
    // yet from a negative one.
    std::optional<ReplaceResult> result;
    std::optional<bool> answered;

    // The app is activated and the field focused before a routine runs, because keys go to
    // whatever has the focus and target names just this app and field. The tap listens for
    // key-down alone, so one press adds one entry to tapped, and it hands the event back so that
    // it still reaches the app.
    void SetUp() override {
        Log::setDevelopmentEnvironment(true);
        env.runAccessibilityOnVirtualTime();
        world.activate(app->pid());
        app->focus(field);
        target = ApplyTarget{app->pid(), world.handle(field)};
        tap = env.desktop().keyboard().createSessionTap(InputEventMasks::keyDown, [this](const InputEvent& e) -> std::optional<InputEvent> {
            tapped.push_back(e);
            return e;
        });
    }
    // The setting is made through a static call and outlives the fixture; left on, it would leak
    // into later tests of the same process.
    void TearDown() override {
        Log::setDevelopmentEnvironment(false);
    }
    // Sets the text, puts the caret at its end with nothing selected, and replaces the host
    // quirks, so a call without quirks takes back those of an earlier one. The offset is counted
    // in UTF-16 units, not in the bytes of the string: a precomposed é moves it by 1, although it
    // takes 2 bytes.
    void setField(std::string text, HostEditorQuirks quirks = {}) {
        field->setText(std::move(text));
        field->setSelection(Range{static_cast<std::int64_t>(Text::utf16Length(field->text())), 0});
        world.setHostEditorQuirks(field, std::move(quirks));
    }
    // Copies target, so the check stays with the app and field it was made for. It asks afresh on
    // each call, which is how a focus change in the middle of a routine is noticed.
    TargetCheck holds() {
        return [t = target] { return ApplyDispatch::targetHolds(t); };
    }
    // Flags must match exactly: a plain Backspace is found with the default 0, while Command+A has
    // to be asked for with its flag. tapped is not cleared between routines, so the count covers
    // the whole test.
    int count(std::uint16_t keyCode, std::uint64_t flags = 0) const {
        int n = 0;
        for (const auto& e : tapped) n += e.keyCode == keyCode && e.flags == flags;
        return n;
    }
    std::function<void(ReplaceResult)> record() {
        return [this](ReplaceResult r) { result = r; };
    }
    std::optional<std::string> clipboard() { return env.desktop().pasteboard().string(PasteboardType::string); }
    void advance(double s) { env.runner().fastForwardBy(Seconds(s)); }
};

}  // namespace

// The pairs fit a tenth of the length held between 15 and 400: 149 gives 14 and is raised to 15,
// 160 gives 16, and 5000 gives 500 and is cut to 400.
TEST(SelectAllRules, CheckBudgets) {
    const std::pair<std::int64_t, int> cases[] = {{0, 15}, {149, 15}, {150, 15}, {160, 16}, {1000, 100}, {5000, 400}};
    for (auto [n, budget] : cases) EXPECT_EQ(KeySynthesizer::clearCheckBudget(n), budget) << n;
}

// A lone line feed, a byte order mark (U+FEFF) and an object replacement character (U+FFFC) make
// no difference to the comparison. A trailing space does, and so does a CR LF pair, although the
// single line feed does not.
TEST(SelectAllRules, Coverage) {
    EXPECT_TRUE(KeySynthesizer::selectionCoversWholeField("a\nb\xEF\xBB\xBF", "ab\xEF\xBF\xBC"));
    EXPECT_FALSE(KeySynthesizer::selectionCoversWholeField("ab ", "ab"));
    EXPECT_FALSE(KeySynthesizer::selectionCoversWholeField("a\r\nb", "ab"));
}

TEST_F(Routines, ClearAndPasteReplacesTheField) {
    setField("old draft");
    world.copyTextToPasteboard("user clip");
    // The empty braces stand where a check of the copied selection can be passed. Without one the
    // routine goes on to Backspace and paste.
    keys->selectAllClearAndPaste(task, "new text", [this] { return field->text(); }, [this] { return field->text().empty(); }, {}, holds(),
                                 record());
    advance(0.1);
    ASSERT_EQ(result, ReplaceResult::pasted);
    EXPECT_EQ(field->text(), "new text");
    EXPECT_EQ(count(KeyCode::a, EventFlags::command), 1);
    EXPECT_EQ(count(KeyCode::deleteBackward), 1);
    // The clipboard is looked at 0.2 s after the answer, so this test does not demand that it is
    // already back when pasted is reported.
    advance(0.2);
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Routines, EmptyFinalTextPostsNothing) {
    setField("old draft");
    keys->selectAllClearAndPaste(task, "", [this] { return field->text(); }, [] { return false; }, {}, holds(), record());
    // No time has been advanced, so the answer must come from within the call itself. An empty
    // final text is refused before the first key, and the old draft is not deleted.
    EXPECT_EQ(result, ReplaceResult::unchanged);
    EXPECT_TRUE(tapped.empty());
}

TEST_F(Routines, RejectedSelectionCollapsesAndPastesNothing) {
    HostEditorQuirks spill;
    // Lets Command+A reach past the field, so the copied text is the draft plus the footer. The
    // check passed below accepts "draft" alone and refuses this.
    spill.selectAllSpill = std::string("\nPage footer");
    setField("draft", spill);
    world.copyTextToPasteboard("user clip");
    keys->selectAllClearAndPaste(
        task, "new", [this] { return field->text(); }, [this] { return field->text().empty(); },
        [](const std::optional<std::string>& copied) { return copied && *copied == "draft"; }, holds(), record());
    advance(1.0);
    EXPECT_EQ(result, ReplaceResult::unchanged);
    EXPECT_EQ(field->text(), "draft");
    // The right arrow drops the selection Command+A left behind, so that a key typed next does not
    // replace it. A Backspace must not be sent, since the selection still reaches past the field.
    EXPECT_EQ(count(KeyCode::rightArrow), 1);
    EXPECT_EQ(count(KeyCode::deleteBackward), 0);
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_TRUE(env.log().contains("selectAllClearAndPaste: ⌘A selected past the field — bailing (no change)"));
}

TEST_F(Routines, GivingUpPutsTheTextBack) {
    setField("draft text");
    // A host whose emptiness test never answers yes, although the Backspace did clear it.
    keys->selectAllDeleteAndPaste(task, "new", [this] { return field->text(); }, [] { return false; }, {}, holds(), record());
    advance(3.0);
    // The Backspace had emptied the field, yet the answer is unchanged, because the old text was
    // pasted back before the routine gave up.
    EXPECT_EQ(result, ReplaceResult::unchanged);
    EXPECT_EQ(field->text(), "draft text");
    EXPECT_EQ(count(KeyCode::a, EventFlags::command), 4);  // the text goes back into the emptied field
    EXPECT_TRUE(env.log().contains("selectAllDeleteAndPaste: field never emptied — bailing (no change)"));
}

TEST_F(Routines, AFieldWhoseTextNeverComesBackIsReportedChanged) {
    HostEditorQuirks q;
    // Ignoring pastes also defeats the attempt to put the old text back, which goes through the
    // clipboard as well. The field stays empty, so the answer has to be changed and not unchanged.
    q.pasteIgnored = true;
    setField("draft text", q);
    world.copyTextToPasteboard("user clip");
    keys->selectAllDeleteAndPaste(task, "new", [this] { return field->text(); }, [] { return false; }, {}, holds(), record());
    advance(5.0);
    EXPECT_EQ(result, ReplaceResult::changed);
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(env.log().contains("selectAllDeleteAndPaste: field changed and could not be put back"));
    EXPECT_TRUE(env.log().contains("selectAllDeleteAndPaste: field never emptied — bailing (field changed)"));
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Routines, FocusSwitchMidRoutineSendsNoKeyElsewhere) {
    setField("draft");
    auto other = world.addApplication({5151, "com.example.Other", "Other", std::nullopt});
    auto otherField = other->addWindow(SimElement::make("AXWindow"))->addChild(SimElement::make("AXTextArea"));
    otherField->setText("theirs");
    other->focus(otherField);
    keys->selectAllClearAndPaste(task, "new", [this] { return field->text(); }, [] { return false; }, {}, holds(), record());
    world.activate(other->pid());
    // Counted after the switch, because the call above may already have posted keys to the right
    // app. From here on the target check fails, and a further key would land in the other field.
    const auto before = tapped.size();
    advance(3.0);
    EXPECT_EQ(tapped.size(), before);
    EXPECT_EQ(otherField->text(), "theirs");
    EXPECT_EQ(result, ReplaceResult::unchanged);
}

TEST_F(Routines, SettledPasteThatNeverCoversBails) {
    setField("draft");
    const auto start = env.clock().monotonicNow();
    // The selection reads as an empty string, which never matches "draft", so no paste is allowed.
    // Command+A is sent twice in all, then one right arrow drops the selection and the field keeps
    // its text.
    keys->selectAllSettledPaste(task, "new", "draft", [] { return std::string(); }, {}, [] { return false; }, holds(), record());
    advance(2.0);
    EXPECT_EQ(result, ReplaceResult::unchanged);
    EXPECT_EQ(count(KeyCode::a, EventFlags::command), 2);
    EXPECT_EQ(count(KeyCode::rightArrow), 1);
    EXPECT_EQ(field->text(), "draft");
    (void)start;
}

TEST_F(Routines, SettledPasteWithCaretRestore) {
    setField("draft");
    bool restored = false;
    // The reader takes the first units of the text by the selection's length. That works here
    // because the selection starts at 0 and the text is ASCII, where bytes and UTF-16 units count
    // the same.
    keys->selectAllSettledPaste(
        task, "new", "draft", [this] { return field->text().substr(0, static_cast<std::size_t>(field->selection().length)); },
        [&restored](std::function<void()> then) {
            // The restore is handed the next step as then and calls it, so that control goes back
            // to the routine.
            restored = true;
            then();
        },
        [this] { return field->text() == "new"; }, holds(), record());
    advance(0.5);
    EXPECT_EQ(result, ReplaceResult::pasted);
    EXPECT_TRUE(restored);
    EXPECT_EQ(field->text(), "new");
}

// Each routine answers pasted only once its paste shows in the field, and restores the caret only
// then; a paste the host never takes is reported as such (the Backspace already emptied the field
// of the first two) with no key after it. The user's clipboard comes back either way.
TEST_F(Routines, EachRoutineReportsPastedOnlyOnceThePasteLanded) {
    enum class Routine { clear, remove, settled };
    enum class Host { atOnce, late, never };
    // The nine combinations share one field, clipboard and log, so each pass sets them anew.
    // result is reset too, or the answer of the pass before would satisfy the checks.
    for (Routine routine : {Routine::clear, Routine::remove, Routine::settled}) {
        for (Host hostKind : {Host::atOnce, Host::late, Host::never}) {
            SCOPED_TRACE(testing::Message() << "routine " << static_cast<int>(routine) << ", host " << static_cast<int>(hostKind));
            HostEditorQuirks q;
            // The paste lands after 1.0 s: the checks at 0.9 s fall just before it, and the
            // further 3.0 s carry the pass well beyond it.
            if (hostKind == Host::late) q.pasteDelay = Seconds(1.0);
            q.pasteIgnored = hostKind == Host::never;
            setField("old draft", q);
            world.copyTextToPasteboard("user clip");
            result.reset();
            env.log().clear();
            bool restored = false;
            auto restoreCaret = [&restored](std::function<void()> then) {
                restored = true;
                then();
            };
            auto fieldText = [this] { return field->text(); };
            auto isEmpty = [this] { return field->text().empty(); };
            std::string routineName;
            switch (routine) {
                case Routine::clear:
                    routineName = "selectAllClearAndPaste";
                    // This routine takes a check of the copied text in the place where the next
                    // one takes the caret restore, hence the braces here.
                    keys->selectAllClearAndPaste(task, "new text", fieldText, isEmpty, {}, holds(), record());
                    break;
                case Routine::remove:
                    routineName = "selectAllDeleteAndPaste";
                    keys->selectAllDeleteAndPaste(task, "new text", fieldText, isEmpty, restoreCaret, holds(), record());
                    break;
                case Routine::settled:
                    routineName = "selectAllSettledPaste";
                    // The settled routine compares the selection with the old text, so it gets the
                    // selected slice, cut by UTF-16 offsets, and a test for the exact new text in
                    // place of one for emptiness.
                    keys->selectAllSettledPaste(
                        task, "new text", "old draft",
                        [this] {
                            const std::string text = field->text();
                            return std::string(Text::slice16(text, field->selection()));
                        }, restoreCaret,
                        [this] { return field->text() == "new text"; }, holds(), record());
                    break;
            }
            if (hostKind == Host::late) {
                advance(0.9);
                EXPECT_FALSE(result) << "nothing is reported before the paste shows";
                EXPECT_FALSE(restored);
                EXPECT_EQ(clipboard(), "new text") << "the late paste still finds its text";
            }
            advance(3.0);
            ASSERT_TRUE(result);
            EXPECT_EQ(clipboard(), "user clip");
            if (hostKind == Host::never) {
                // The first two routines delete before they paste, so an ignored paste leaves an
                // empty field. The settled one pastes over the selection, and without the paste
                // the old text is still there.
                const bool emptied = routine != Routine::settled;
                EXPECT_EQ(*result, emptied ? ReplaceResult::changed : ReplaceResult::unchanged);
                EXPECT_EQ(field->text(), emptied ? "" : "old draft");
                EXPECT_FALSE(restored) << "no caret key after a paste that may still land";
                EXPECT_TRUE(env.log().contains(routineName + ": the paste never showed in the field (" +
                                               (emptied ? "field changed" : "no change") + ")"));
                continue;
            }
            EXPECT_EQ(*result, ReplaceResult::pasted);
            EXPECT_EQ(field->text(), "new text");
            // The clear routine was given no caret restore, so the flag can turn true for the
            // other two alone.
            EXPECT_EQ(restored, routine != Routine::clear);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Copy round-trips

TEST_F(Routines, RoundTripOfAnEmptyTextDoesNothing) {
    setField("abc");
    // The count moves when the pasteboard gets new contents, so an equal count shows that nothing
    // was written, even if the text would read the same.
    const auto countBefore = env.desktop().pasteboard().changeCount();
    HTMLRoundTrip trip;
    keys->reformatSelectionViaClipboard(task, trip, holds(), [this](bool ok) { answered = ok; });
    EXPECT_EQ(answered, false);
    EXPECT_TRUE(tapped.empty());
    EXPECT_EQ(env.desktop().pasteboard().changeCount(), countBefore);
}

TEST_F(Routines, RoundTripReselectsThenBails) {
    HostEditorQuirks html;
    html.copyFlavours.html = true;
    setField("other words", html);
    field->setSelection(Range{0, 11});
    world.copyTextToPasteboard("user clip");
    int reselects = 0;
    HTMLRoundTrip trip;
    trip.plain = "new";
    trip.collapseSelectionOnBail = true;
    // Refuses each copy. The routine copies once, then reselects and copies again until both
    // reselects are used up: 1 + 2 = 3 Command+C, as counted below.
    trip.verifyCopiedPlain = [](std::string_view) { return false; };
    trip.reselectOnMismatch = [&reselects] { ++reselects; };
    trip.maxReselects = 2;
    keys->reformatSelectionViaClipboard(task, trip, holds(), [this](bool ok) { answered = ok; });
    advance(2.0);
    EXPECT_EQ(answered, false);
    EXPECT_EQ(reselects, 2);
    EXPECT_EQ(count(KeyCode::c, EventFlags::command), 3);
    EXPECT_EQ(count(KeyCode::v, EventFlags::command), 0);
    // With collapseSelectionOnBail set, giving up sends one Control+E, so the text does not stay
    // selected.
    EXPECT_EQ(count(KeyCode::e, EventFlags::control), 1);
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Routines, RoundTripWritesPayloadPlainAndMarkersInOrder) {
    HostEditorQuirks q;
    q.copyFlavours.html = true;
    q.copyFlavours.webCustomData = true;
    q.pasteIgnored = true;  // the field never changes: the restore waits for the bound
    setField("old", q);
    field->setSelection(Range{0, 3});
    world.copyTextToPasteboard("user clip");
    HTMLRoundTrip trip;
    trip.plain = "new";
    trip.preserveSourceMarkers = true;
    // Called with the copied HTML, so it can only run once the copy is in. The expectation inside
    // fails if the HTML flavour got lost on the way.
    trip.makePayload = [](const std::optional<std::string>& html, std::string_view text) -> std::optional<RichPayload> {
        EXPECT_TRUE(html.has_value());
        return RichPayload{pasteboardBytes("<b>" + std::string(text) + "</b>"), std::string(PasteboardType::html)};
    };
    trip.readField = [this] { return field->text(); };
    keys->reformatSelectionViaClipboard(task, trip, holds(), [this](bool ok) { answered = ok; });
    // By now the copy is done and the routine's own item is on the pasteboard. It can be inspected
    // there because the ignored paste keeps the restore waiting.
    advance(0.03);
    auto items = env.desktop().pasteboard().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (std::vector<std::string>{std::string(PasteboardType::html), std::string(PasteboardType::appleHTML),
                                                         std::string(PasteboardType::string), std::string(PasteboardType::webCustomData)}));
    // At 1.03 s there is no answer yet, at 2.03 s there is one: the field never changes, so the
    // time bound ends the wait. The answer is true all the same, so true does not prove that the
    // host took the paste.
    advance(1.0);
    EXPECT_FALSE(answered.has_value());
    advance(1.0);
    EXPECT_EQ(answered, true);
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Routines, AnotherWriterDuringTheLandingWaitKeepsItsContent) {
    HostEditorQuirks q;
    q.copyFlavours.rtf = true;
    q.pasteIgnored = true;
    setField("old", q);
    field->setSelection(Range{0, 3});
    world.copyTextToPasteboard("user clip");
    RTFRoundTrip trip;
    trip.plain = "new";
    trip.copyType = std::string(PasteboardType::rtf);
    trip.readField = [this] { return field->text(); };
    keys->reformatSelectionViaRTFClipboard(task, trip, holds(), [this](bool ok) { answered = ok; });
    // At 0.2 s the routine's text is still on the clipboard, waiting for a landing that does not
    // come. The copy made next outdates the backup: putting "user clip" back would destroy what
    // was copied last.
    advance(0.2);
    world.copyTextToPasteboard("someone else");
    advance(2.5);
    EXPECT_EQ(answered, true);
    EXPECT_EQ(clipboard(), "someone else");
}

TEST_F(Routines, WebCustomDataRoundTripWritesTheRewrittenContainer) {
    HostEditorQuirks q;
    q.copyFlavours.webCustomData = true;
    q.pasteIgnored = true;
    setField("old");
    world.setHostEditorQuirks(field, q);
    field->setSelection(Range{0, 3});
    world.copyTextToPasteboard("user clip");
    // Stays empty if the function below is not called or is called without a copy, so the one
    // check on it covers both.
    std::optional<PasteboardBytes> seen;
    keys->reformatSelectionViaWebCustomData(
        task, "new",
        [&seen](const std::optional<PasteboardBytes>& copied) {
            seen = copied;
            return std::optional<PasteboardBytes>(pasteboardBytes("rewritten"));
        },
        [] { return false; }, holds(), [this](bool ok) { answered = ok; });
    advance(0.06);
    ASSERT_TRUE(seen);
    auto items = env.desktop().pasteboard().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (std::vector<std::string>{std::string(PasteboardType::webCustomData), std::string(PasteboardType::string)}));
    advance(2.5);
    EXPECT_EQ(answered, true);
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Routines, WebCustomDataWithoutACopyPastesPlainText) {
    setField("old");
    field->setSelection(Range{3, 0});  // nothing selected: the copy writes nothing
    world.copyTextToPasteboard("user clip");
    bool asked = false;
    // The function is asked even when no container was copied, with an empty optional. It returns
    // nothing, and the routine falls back to a plain paste at the caret: "old" followed by "new"
    // gives "oldnew".
    keys->reformatSelectionViaWebCustomData(
        task, "new",
        [&asked](const std::optional<PasteboardBytes>& copied) {
            asked = true;
            EXPECT_FALSE(copied);
            return std::optional<PasteboardBytes>();
        },
        [this] { return field->text() == "oldnew"; }, holds(), [this](bool ok) { answered = ok; });
    advance(0.7);
    EXPECT_TRUE(asked);
    EXPECT_EQ(field->text(), "oldnew");
    advance(0.2);
    EXPECT_EQ(answered, true);
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Routines, RoundTripClearsTheSelectionBeforeItsPaste) {
    HostEditorQuirks q;
    q.copyFlavours.html = true;
    setField("old text", q);
    field->setSelection(Range{0, 8});
    world.copyTextToPasteboard("user clip");
    HTMLRoundTrip trip;
    trip.plain = "new";
    // Sends a Backspace of its own before Command+V, so the paste goes into an emptied field and
    // does not have to replace a selection.
    trip.clearSelectionBeforePaste = true;
    trip.readField = [this] { return field->text(); };
    keys->reformatSelectionViaClipboard(task, trip, holds(), [this](bool ok) { answered = ok; });
    advance(0.5);
    EXPECT_EQ(answered, true);
    EXPECT_EQ(field->text(), "new");
    EXPECT_EQ(count(KeyCode::deleteBackward), 1);
    EXPECT_EQ(clipboard(), "user clip");
}

}  // namespace key_synthesizer_routines_tests
