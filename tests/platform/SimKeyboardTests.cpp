/*
 * Exercises a simulated keyboard, pasteboard and host text field as one system. A posted key
 * passes the event taps, then the monitors, and if nothing swallows it reaches the focused field,
 * which edits its text, moves its selection or uses the pasteboard. Field states are written as
 * marked text, parsed into text and selection and compared whole. Later tests turn on quirks that
 * imitate awkward host applications, such as late updates or offsets that leave out newlines. Time
 * is virtual, so delays pass only when the runner is fast-forwarded.
 */
#include <gtest/gtest.h>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace sim_keyboard_tests {
using namespace platform;
using namespace platform::sim;

namespace {

// A field state written as text with "|" for the caret or "[" and "]" around the selection.
struct FieldState {
    // Selection offsets and lengths count UTF-16 units while the text is UTF-8, so an emoji is 4
    // bytes here but 2 in the range.
    std::string text;
    Range selection;
    bool operator==(const FieldState&) const = default;
};

// Markers are left out of the text, and their offsets are the UTF-16 length of what came before.
// "a[bc]d" gives the text "abcd" with "[" at 1 and "]" at 3, so the range {1, 2}. A "]" needs an
// earlier "[", since the start is dereferenced, and a text to test cannot itself contain any of
// the three markers.
FieldState parse(std::string_view marked) {
    FieldState out;
    std::optional<std::int64_t> from;
    for (char ch : marked) {
        const auto here = static_cast<std::int64_t>(Text::utf16Length(out.text));
        if (ch == '|') {
            out.selection = Range{here, 0};
        } else if (ch == '[') {
            from = here;
        } else if (ch == ']') {
            out.selection = Range{*from, here - *from};
        } else {
            out.text += ch;
        }
    }
    return out;
}

// Lets a failed comparison print the text and the range instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const FieldState& s) {
    return os << '"' << s.text << "\" {" << s.selection.location << ", " << s.selection.length << "}";
}

// Builds a fresh world per test with one application, window and text area. Each member is
// initialised from the ones above it, so their order matters: the field needs the window, which
// needs the application, which needs the world.
struct SimInput : ::testing::Test {
    testkit::TestEnvironment env;
    World& world = env.world();
    SimApplicationPtr app = world.addApplication({4242, "com.example.Editor", "Editor", std::nullopt});
    SimElementPtr window = app->addWindow(SimElement::make("AXWindow"));
    SimElementPtr field = window->addChild(SimElement::make("AXTextArea"));
    Keyboard& keyboard = env.desktop().keyboard();
    Pasteboard& pasteboard = env.desktop().pasteboard();

    // Keys go to the focused field of the active application, so both steps have to come before
    // any press.
    SimInput() {
        world.activate(app->pid());
        app->focus(field);
    }
    // Writes straight to the element, without key events. The text goes in before the selection,
    // whose offsets refer to the new text.
    void load(std::string_view marked) {
        const FieldState s = parse(marked);
        field->setText(s.text);
        field->setSelection(s.selection);
    }
    FieldState state() const { return {field->text(), field->selection()}; }
    // A key press posted by this program (key down and key up).
    void press(std::uint16_t keyCode, std::uint64_t flags = 0, std::string characters = {}) {
        // Entering at the hid location takes the event through the session taps as well, which a
        // later test bypasses by posting further along.
        keyboard.post(InputEvent::key(keyCode, true, flags, characters), EventTapLocation::hid);
        keyboard.post(InputEvent::key(keyCode, false, flags, characters), EventTapLocation::hid);
    }
};

struct KeyCase {
    const char* name;
    const char* before;
    std::uint16_t keyCode;
    std::uint64_t flags;
    const char* characters;
    const char* after;
};

constexpr std::uint64_t kShift = EventFlags::shift;
constexpr std::uint64_t kCtrl = EventFlags::control;
constexpr std::uint64_t kOpt = EventFlags::option;
constexpr std::uint64_t kCmd = EventFlags::command;

// The characters are spelled as bytes in literals of their own. That ends the last hex escape, so
// a following "b" is not read as another hex digit when the pieces are joined.
#define EMOJI "\xF0\x9F\x98\x80"                                                        // 😀, 2 UTF-16 units
#define FAMILY "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"  // 👨‍👩‍👧, one cluster
#define ACUTE "e\xCC\x81"                                                               // e + combining acute

// Each row loads the state before, presses one chord and gives the state after. Deleting and
// moving go by whole user-perceived characters, so a joined emoji family, a letter with its accent
// or "\r\n" goes in one step. Moving up or down keeps the column in such characters, not in units:
// from behind "ab" the caret lands behind two emoji, which is unit 4. With Option, an arrow at a
// paragraph's edge goes on to the next paragraph instead of staying.
const KeyCase kKeyCases[] = {
    {"TypeOneCharacter", "ab|c", KeyCode::x, 0, "x", "abx|c"},
    {"TypeWholeString", "|", KeyCode::a, 0, "h" ACUTE "llo " EMOJI, "h" ACUTE "llo " EMOJI "|"},
    {"TypeReplacesSelection", "a[bc]d", KeyCode::x, 0, "X", "aX|d"},
    {"ShiftedTypingInserts", "a|", KeyCode::b, kShift, "B", "aB|"},
    {"BackspaceEmoji", "a" EMOJI "|b", KeyCode::deleteBackward, 0, "", "a|b"},
    {"BackspaceZwjSequence", "x" FAMILY "|", KeyCode::deleteBackward, 0, "", "x|"},
    {"BackspaceCombiningMark", "c" ACUTE "|", KeyCode::deleteBackward, 0, "", "c|"},
    {"BackspaceCrlf", "a\r\n|b", KeyCode::deleteBackward, 0, "", "a|b"},
    {"BackspaceSelection", "a[bc]d", KeyCode::deleteBackward, 0, "", "a|d"},
    {"OptionBackspaceWord", "one two|", KeyCode::deleteBackward, kOpt, "", "one |"},
    {"CommandBackspaceLine", "ab\ncd|e", KeyCode::deleteBackward, kCmd, "", "ab\n|e"},
    {"ForwardDeleteEmoji", "a|" EMOJI "b", KeyCode::deleteForward, 0, "", "a|b"},
    {"LeftOverEmoji", "a" EMOJI "|b", KeyCode::leftArrow, 0, "", "a|" EMOJI "b"},
    {"LeftOverCombining", ACUTE "|", KeyCode::leftArrow, 0, "", "|" ACUTE},
    {"RightOverCrlf", "a|\r\nb", KeyCode::rightArrow, 0, "", "a\r\n|b"},
    {"LeftCollapsesSelection", "a[bc]d", KeyCode::leftArrow, 0, "", "a|bcd"},
    {"RightCollapsesSelection", "a[bc]d", KeyCode::rightArrow, 0, "", "abc|d"},
    {"ShiftLeftSelectsEmoji", "ab" EMOJI "|", KeyCode::leftArrow, kShift, "", "ab[" EMOJI "]"},
    {"OptionLeftWord", "hello wor|ld", KeyCode::leftArrow, kOpt, "", "hello |world"},
    {"OptionRightWord", "hel|lo world", KeyCode::rightArrow, kOpt, "", "hello| world"},
    {"ShiftOptionLeftWord", "one two| three", KeyCode::leftArrow, kShift | kOpt, "", "one [two] three"},
    {"CommandLeftLineStart", "ab\ncd|e", KeyCode::leftArrow, kCmd, "", "ab\n|cde"},
    {"CommandRightLineEnd", "a|b\ncd", KeyCode::rightArrow, kCmd, "", "ab|\ncd"},
    {"ShiftCommandLeftSelectsLine", "ab\ncd|e", KeyCode::leftArrow, kShift | kCmd, "", "ab\n[cd]e"},
    {"CommandUpDocumentStart", "ab\nc|d", KeyCode::upArrow, kCmd, "", "|ab\ncd"},
    {"CommandDownDocumentEnd", "a|b\ncd", KeyCode::downArrow, kCmd, "", "ab\ncd|"},
    {"UpKeepsColumn", "abc\nde|f", KeyCode::upArrow, 0, "", "ab|c\ndef"},
    {"UpCountsGraphemes", EMOJI EMOJI EMOJI "\nab|c", KeyCode::upArrow, 0, "", EMOJI EMOJI "|" EMOJI "\nabc"},
    {"UpOnFirstLineGoesToStart", "a|bc", KeyCode::upArrow, 0, "", "|abc"},
    {"DownOnLastLineGoesToEnd", "ab|c", KeyCode::downArrow, 0, "", "abc|"},
    {"DownOverCrlf", "a|b\r\ncd", KeyCode::downArrow, 0, "", "ab\r\nc|d"},
    {"OptionUpParagraphStart", "p1\npara tw|o", KeyCode::upArrow, kOpt, "", "p1\n|para two"},
    {"OptionUpAtStartGoesBack", "p1\n|p2", KeyCode::upArrow, kOpt, "", "|p1\np2"},
    {"OptionDownParagraphEnd", "pa|ra\np2", KeyCode::downArrow, kOpt, "", "para|\np2"},
    {"OptionDownAtEndGoesOn", "p1|\np2", KeyCode::downArrow, kOpt, "", "p1\np2|"},
    {"ShiftOptionDownSelectsParagraph", "|para one\np2", KeyCode::downArrow, kShift | kOpt, "", "[para one]\np2"},
    {"ControlAParagraphStart", "ab\ncd|e", KeyCode::a, kCtrl, "\x01", "ab\n|cde"},
    {"ControlEParagraphEnd", "ab\nc|de\nf", KeyCode::e, kCtrl, "\x05", "ab\ncde|\nf"},
    {"ShiftControlASelects", "ab\ncd|e", KeyCode::a, kShift | kCtrl, "\x01", "ab\n[cd]e"},
    {"ReturnInsertsLineBreak", "ab|c", KeyCode::returnKey, 0, "\r", "ab\n|c"},
    {"CommandASelectsAll", "ab|c", KeyCode::a, kCmd, "a", "[abc]"},
    {"EscapeChangesNothing", "ab|c", KeyCode::escape, 0, "\x1b", "ab|c"},
};

// The fixture already derives from testing::Test, so the parameter comes in through the separate
// interface; TestWithParam would bring in a second Test base.
class HostEditorKeys : public SimInput, public ::testing::WithParamInterface<KeyCase> {};

}  // namespace

TEST_P(HostEditorKeys, ActLikeAHostField) {
    const KeyCase& c = GetParam();
    load(c.before);
    press(c.keyCode, c.flags, c.characters);
    EXPECT_EQ(state(), parse(c.after));
}

// Uses the row's name as the test name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Chords, HostEditorKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimInput, ShiftArrowsExtendFromTheMovingEnd) {
    load("abc|def");
    press(KeyCode::rightArrow, kShift);
    press(KeyCode::rightArrow, kShift);
    press(KeyCode::leftArrow, kShift);
    // The anchor stays at 3 and the other end goes 4, 5, 4, so a left arrow shrinks the selection
    // instead of growing it on the left.
    EXPECT_EQ(state(), parse("abc[d]ef"));
    press(KeyCode::leftArrow, kShift);
    press(KeyCode::leftArrow, kShift);
    // Two more steps take the moving end through 3, where the selection is empty, to 2 on the
    // other side of the anchor.
    EXPECT_EQ(state(), parse("ab[c]def"));
}

TEST_F(SimInput, CopyCutPasteAndUndoGoThroughThePasteboard) {
    load("hello [world]");
    const auto before = pasteboard.changeCount();
    press(KeyCode::c, kCmd);
    // A copy counts as one change, however many steps it takes to write.
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "world");
    // Collapses the selection to its end. Otherwise the paste would replace "world" and the text
    // would look unchanged.
    press(KeyCode::rightArrow);
    press(KeyCode::v, kCmd);
    EXPECT_EQ(state(), parse("hello worldworld|"));
    // Undo takes back the whole paste and restores the caret with the text.
    press(KeyCode::z, kCmd);
    EXPECT_EQ(state(), parse("hello world|"));
    load("[cut me] now");
    press(KeyCode::x, kCmd);
    EXPECT_EQ(state(), parse("| now"));
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "cut me");
}

TEST_F(SimInput, CopyWithNothingSelectedLeavesThePasteboard) {
    world.copyTextToPasteboard("user's");
    const auto count = pasteboard.changeCount();
    load("abc|");
    // With an empty selection the copy does not clear first, so both the count and the earlier
    // contents stay.
    press(KeyCode::c, kCmd);
    EXPECT_EQ(pasteboard.changeCount(), count);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "user's");
}

TEST_F(SimInput, TypingRunUndoesAsOneStep) {
    load("a|");
    press(KeyCode::b, 0, "b");
    press(KeyCode::c, 0, "c");
    // One undo removes both letters, because keys typed in a row are merged into one step.
    press(KeyCode::z, kCmd);
    EXPECT_EQ(state(), parse("a|"));
}

TEST_F(SimInput, AccessibilityWritesAreTakenIn) {
    load("abc|");
    press(KeyCode::x, 0, "x");
    // A ranged write through accessibility, then a key.
    ASSERT_EQ(world.setAttributeValue(world.handle(field), "AXSelectedTextRange", AXValue(Range{1, 0})), AXError::success);
    // The caret was moved to 1 behind the editor's back, in "abcx". The key has to insert there
    // and not at the place where typing had left off.
    press(KeyCode::y, 0, "y");
    EXPECT_EQ(state(), parse("ay|bcx"));
}

TEST_F(SimInput, PasteboardChangeCountMovesOnClearAndExternalWritesOnly) {
    const auto start = pasteboard.changeCount();
    // Clearing is what moves the count, and it returns the new value. The two writes that follow
    // add representations to the same contents and leave the count alone.
    EXPECT_EQ(pasteboard.clearContents(), start + 1);
    pasteboard.setString("one", PasteboardType::string);
    pasteboard.setString("<b>one</b>", PasteboardType::html);
    EXPECT_EQ(pasteboard.changeCount(), start + 1);
    EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{"public.utf8-plain-text", "public.html"}));
    // A write by another application replaces everything at once: the count goes up by one and the
    // earlier HTML is gone.
    world.copyTextToPasteboard("from another app");
    EXPECT_EQ(pasteboard.changeCount(), start + 2);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "from another app");
    EXPECT_FALSE(pasteboard.string(PasteboardType::html));

    PasteboardItem a;
    a.setString(PasteboardType::string, "a").setString("com.example.custom", "x");
    PasteboardItem b;
    b.setString(PasteboardType::rtf, "{\\rtf1 b}");
    pasteboard.clearContents();
    pasteboard.writeItems({a, b});
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{a, b}));
    // start + 3 comes from the clearContents() call alone; neither writing the items nor marking
    // them concealed below adds to it.
    EXPECT_EQ(pasteboard.changeCount(), start + 3);
    EXPECT_FALSE(pasteboard.isConcealed());
    pasteboard.markConcealed();
    EXPECT_TRUE(pasteboard.isConcealed());
    EXPECT_EQ(pasteboard.changeCount(), start + 3);
}

TEST_F(SimInput, TapSeesPostedEventsFirstAndMaySwallowThem) {
    std::vector<InputEvent> seen;
    // The callback decides the event's fate: returning it lets it go on, returning nothing
    // swallows it. The event is recorded first, so a swallowed Tab still shows up in the list.
    auto tap = keyboard.createSessionTap(InputEventMasks::keyDown, [&](const InputEvent& e) -> std::optional<InputEvent> {
        seen.push_back(e);
        if (e.keyCode == KeyCode::tab) return std::nullopt;
        return e;
    });
    ASSERT_TRUE(tap);
    load("a|");
    press(KeyCode::b, 0, "b");
    press(KeyCode::tab, 0, "\t");
    EXPECT_EQ(state(), parse("ab|"));
    // Each press posts a key down and a key up, but the mask asks for key down only, so two
    // presses make two entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].sourceProcessIdentifier, static_cast<std::int32_t>(Process::currentPid()));

    // Past the session tap: the tap never sees it.
    keyboard.post(InputEvent::key(KeyCode::tab, true, 0, "\t"), EventTapLocation::annotatedSession);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(state(), parse("ab\t|"));

    // Destroying the tap removes it: the next key reaches the field without being recorded.
    tap.reset();
    press(KeyCode::c, 0, "c");
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(state(), parse("ab\tc|"));
}

TEST_F(SimInput, DisabledTapIsToldAndCanTurnItselfOn) {
    // The callback needs the tap that is being created with it, so the pointer is filled in
    // afterwards. That works because the callback first runs once an event arrives.
    EventTap* self = nullptr;
    std::vector<InputEventType> types;
    auto tap = keyboard.createSessionTap(InputEventMasks::keyDown, [&](const InputEvent& e) -> std::optional<InputEvent> {
        types.push_back(e.type);
        if (e.type == InputEventType::tapDisabledByTimeout) self->setEnabled(true);
        return e;
    });
    self = tap.get();
    // The notice reaches the callback although the mask names key down only. The callback turns
    // the tap on again from inside that call, so it is enabled straight afterwards.
    world.disableEventTaps(InputEventType::tapDisabledByTimeout);
    EXPECT_TRUE(tap->isEnabled());
    world.userKey(KeyCode::b, 0, "b");
    EXPECT_EQ(types, (std::vector<InputEventType>{InputEventType::tapDisabledByTimeout, InputEventType::keyDown}));

    // Turning the tap off by hand sends no such notice, and the following key passes unseen, so
    // the list stays at 2.
    tap->setEnabled(false);
    world.userKey(KeyCode::b, 0, "b");
    EXPECT_EQ(types.size(), 2u);
}

TEST_F(SimInput, NoTapWithoutTheAccessibilityPermission) {
    // Without the permission the result is a null tap, which callers have to check before use.
    world.setTrusted(false);
    EXPECT_EQ(keyboard.createSessionTap(InputEventMasks::keyDown, [](const InputEvent& e) { return e; }), nullptr);
}

TEST_F(SimInput, SourceProcessIsStampedNotChosen) {
    std::vector<InputEvent> seen;
    auto tap = keyboard.createSessionTap(InputEventMasks::keyDown, [&](const InputEvent& e) -> std::optional<InputEvent> {
        seen.push_back(e);
        return e;
    });
    auto source = keyboard.makeEventSource(EventSourceState::combinedSession);
    ASSERT_TRUE(source);
    source->userData = 77;
    InputEvent forged = source->keyEvent(KeyCode::a, true);
    // The claimed process is overwritten on posting: the tap sees the program's own identifier,
    // not 999.
    forged.sourceProcessIdentifier = 999;
    keyboard.post(forged, EventTapLocation::hid);
    // The same source used by another process keeps its user data of 77 but carries that process's
    // identifier, so the data alone does not tell who posted.
    world.postFromProcess(555, source->keyEvent(KeyCode::a, true), EventTapLocation::hid);
    // Input from the user carries 0 for both the process and the user data, which sets it apart
    // from posted events.
    world.userKey(KeyCode::a, 0, "a");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].sourceProcessIdentifier, World::programProcessIdentifier());
    EXPECT_EQ(seen[0].sourceUserData, 77);
    EXPECT_EQ(seen[1].sourceProcessIdentifier, 555);
    EXPECT_EQ(seen[1].sourceUserData, 77);
    EXPECT_EQ(seen[2].sourceProcessIdentifier, 0);
    EXPECT_EQ(seen[2].sourceUserData, 0);

    world.setEventSourcesAvailable(false);
    EXPECT_FALSE(keyboard.makeEventSource(EventSourceState::combinedSession));
}

TEST_F(SimInput, MonitorsSeeWhatReachesApplications) {
    std::vector<InputEventType> global;
    int local = 0;
    // The mouse press sent below is not in this mask, so two of the three user events are
    // recorded.
    auto g = keyboard.addGlobalMonitor(InputEventMasks::keyDown | InputEventMasks::scroll,
                                       [&](const InputEvent& e) { global.push_back(e.type); });
    auto l = keyboard.addLocalMonitor(InputEventMasks::keyDown, [&](const InputEvent&) -> std::optional<InputEvent> {
        ++local;
        return std::nullopt;
    });
    load("|");
    world.userKey(KeyCode::a, 0, "a");
    world.userEvent(InputEvent::scroll(0, 3));
    world.userEvent(InputEvent::mouse(InputEventType::leftMouseDown));
    EXPECT_EQ(global, (std::vector<InputEventType>{InputEventType::keyDown, InputEventType::scrollWheel}));
    // Another application is in front, so the local monitor is not called. The global monitor only
    // watches, so the letter still reaches the field.
    EXPECT_EQ(local, 0);
    EXPECT_EQ(state(), parse("a|"));

    // The program in front: local monitors see (and here swallow) its keys; global ones do not.
    auto self = world.addApplication({World::programProcessIdentifier(), "com.marlow.Marlow", "Marlow", std::nullopt});
    world.activate(self->pid());
    world.userKey(KeyCode::a, 0, "a");
    // With the program itself in front the roles swap: the local count rises to 1 and the global
    // list stays at 2.
    EXPECT_EQ(local, 1);
    EXPECT_EQ(global.size(), 2u);
}

TEST_F(SimInput, SecondsSinceLastInputRunOnVirtualTime) {
    env.runner().fastForwardBy(Seconds(4));
    // With no input yet, the time counts from the start of the world.
    EXPECT_DOUBLE_EQ(keyboard.secondsSinceLastInput(), 4);
    world.userEvent(InputEvent::mouse(InputEventType::leftMouseDown));
    EXPECT_DOUBLE_EQ(keyboard.secondsSinceLastInput(), 0);
    env.runner().fastForwardBy(Seconds(1.5));
    EXPECT_DOUBLE_EQ(keyboard.secondsSinceLastInput(), 1.5);
}

// The idle time asked per event type counts the user's input and other processes' posts of that
// type and those flags only: never the program's own posts, and no modifier key pressed alone.
TEST_F(SimInput, SecondsSinceTheLastEventOfATypeLeaveOutTheProgramsOwnPosts) {
    using T = InputEventType;
    auto since = [&](T type, std::uint64_t flags = 0) { return keyboard.secondsSinceLastEvent(type, flags); };
    env.runner().fastForwardBy(Seconds(4));
    EXPECT_DOUBLE_EQ(since(T::keyDown), 4) << "none yet: the time since the start";
    // On the virtual clock this falls at 4, the letter and the lone Command key at 5, and the
    // first checks at 6. The expected values are the differences: 2 for Command+C and 1 for the
    // letter.
    world.userKey(KeyCode::c, EventFlags::command);
    env.runner().fastForwardBy(Seconds(1));
    world.userType("x");
    world.userEvent(InputEvent::key(KeyCode::command, true, EventFlags::command));
    world.userEvent(InputEvent::key(KeyCode::command, false));
    env.runner().fastForwardBy(Seconds(1));
    EXPECT_DOUBLE_EQ(since(T::keyDown), 1) << "the letter";
    EXPECT_DOUBLE_EQ(since(T::keyDown, EventFlags::command), 2) << "the Command+C, not the Command key alone";
    EXPECT_DOUBLE_EQ(since(T::keyUp), 1);
    EXPECT_DOUBLE_EQ(since(T::keyUp, EventFlags::command), 2);

    auto source = keyboard.makeEventSource(EventSourceState::combinedSession);
    ASSERT_TRUE(source);
    // Built from a source and then given the Command flag, so it matches the question asked about
    // Command keys in all but its sender.
    InputEvent own = source->keyEvent(KeyCode::a, true);
    own.flags = EventFlags::command;
    ASSERT_TRUE(keyboard.post(own, EventTapLocation::hid));
    EXPECT_DOUBLE_EQ(since(T::keyDown, EventFlags::command), 2) << "the program's own Command+A";
    EXPECT_DOUBLE_EQ(keyboard.secondsSinceLastInput(), 0) << "the idle time of any input counts every event";
    // The same event sent by another process does count, so the sender decides and not the
    // contents.
    world.postFromProcess(777, own, EventTapLocation::hid);
    EXPECT_DOUBLE_EQ(since(T::keyDown, EventFlags::command), 0) << "another process's post";

    env.runner().fastForwardBy(Seconds(1));
    world.userEvent(InputEvent::mouse(T::mouseMoved, Point{10, 10}));
    world.userEvent(InputEvent::scroll(0, -2));
    EXPECT_DOUBLE_EQ(since(T::mouseMoved), 0);
    EXPECT_DOUBLE_EQ(since(T::scrollWheel), 0);
    // No mouse button has been pressed yet, so this is the whole 4 + 1 + 1 + 1 seconds since the
    // start.
    EXPECT_DOUBLE_EQ(since(T::leftMouseDown), 7);
    EXPECT_DOUBLE_EQ(since(T::keyDown, EventFlags::command), 1);
    world.userEvent(InputEvent::mouse(T::leftMouseDown, Point{10, 10}));
    EXPECT_DOUBLE_EQ(since(T::leftMouseDown), 0);
    EXPECT_DOUBLE_EQ(since(T::rightMouseDown), 7);
}

TEST_F(SimInput, LaggingHostShowsChangesLate) {
    load("ab|");
    HostEditorQuirks q;
    // Each change shows 0.3 seconds after its own key: "c" is typed at 0 and appears at 0.3, "d"
    // is typed at 0.2 and appears at 0.5. The second key does not push back or hurry the first.
    q.updateLag = Seconds(0.3);
    world.setHostEditorQuirks(field, q);
    press(KeyCode::c, 0, "c");
    EXPECT_EQ(state(), parse("ab|"));
    env.runner().fastForwardBy(Seconds(0.2));
    press(KeyCode::d, 0, "d");
    EXPECT_EQ(state(), parse("ab|"));
    env.runner().fastForwardBy(Seconds(0.1));
    EXPECT_EQ(state(), parse("abc|"));
    env.runner().fastForwardBy(Seconds(0.2));
    EXPECT_EQ(state(), parse("abcd|"));
}

TEST_F(SimInput, LatePasteReadsThePasteboardWhenItLands) {
    load("x|");
    HostEditorQuirks q;
    q.pasteDelay = Seconds(0.4);
    world.setHostEditorQuirks(field, q);
    world.copyTextToPasteboard("first");
    press(KeyCode::v, kCmd);
    // Written between the key press and the landing of the paste at 0.4. The field reads the
    // pasteboard at the landing, so "second" goes in and "first" is lost.
    world.copyTextToPasteboard("second");
    EXPECT_EQ(state(), parse("x|"));
    env.runner().fastForwardBy(Seconds(0.4));
    EXPECT_EQ(state(), parse("xsecond|"));

    // The delay stays set along with this, so the test waits well past it before concluding that
    // nothing was pasted.
    q.pasteIgnored = true;
    world.setHostEditorQuirks(field, q);
    press(KeyCode::v, kCmd);
    env.runner().fastForwardBy(Seconds(5));
    EXPECT_EQ(state(), parse("xsecond|"));
}

TEST_F(SimInput, OffsetsThatLeaveOutNewlines) {
    load("ab\ncd|");
    HostEditorQuirks q;
    q.offsetsExcludeNewlines = true;
    world.setHostEditorQuirks(field, q);
    // The caret is really at 5, behind "ab\ncd", and is reported as 4 because the one newline
    // before it is not counted.
    EXPECT_EQ(field->selection(), (Range{4, 0}));
    press(KeyCode::leftArrow, kCmd);
    EXPECT_EQ(field->text(), "ab\ncd");
    // The start of the second line is really 3 and is reported as 2, the same number as the end of
    // "ab". The editor goes by the real place, so the "X" typed next lands after the newline.
    EXPECT_EQ(field->selection(), (Range{2, 0}));
    press(KeyCode::x, 0, "X");
    EXPECT_EQ(field->text(), "ab\nXcd");
    EXPECT_EQ(field->selection(), (Range{3, 0}));
}

TEST_F(SimInput, WrappedLinesMoveByWhatTheUserSees) {
    // "one two three four five" wraps after 8 characters: "one two ", "three fo", "ur five".
    load("intro\none two three four five|");
    HostEditorQuirks q;
    // Lines wrap after 8 characters even inside a word, and movement by line follows these rows,
    // not the newlines in the text.
    q.wrapColumns = 8;
    world.setHostEditorQuirks(field, q);
    press(KeyCode::a, kCtrl | kShift);
    EXPECT_EQ(state(), parse("intro\none two three fo[ur five]"));
    // The anchor stays at the end of the text. The moving end goes from the start of "ur five" up
    // to the row "three fo", and Control+A then settles it at that row's start.
    press(KeyCode::upArrow, kShift);
    press(KeyCode::a, kCtrl | kShift);
    EXPECT_EQ(state(), parse("intro\none two [three four five]"));
    // Control+E from a line's start stops at that line's end; Control+A from there goes back to
    // the same line's start.
    load("one two three|");
    world.setHostEditorQuirks(field, q);
    press(KeyCode::upArrow, kOpt);
    press(KeyCode::e, kCtrl);
    // Offset 8 is both the end of the first row and the start of the second. Reached by Control+E
    // it belongs to the first, so the Control+A that follows goes back to 0 instead of staying
    // put.
    EXPECT_EQ(state(), parse("one two |three"));
    press(KeyCode::a, kCtrl | kShift);
    EXPECT_EQ(state(), parse("[one two ]three"));
}

TEST_F(SimInput, RichTextDropsBlockNewlinesFromItsValue) {
    load("Para one\nPara two|");
    HostEditorQuirks q;
    q.dropsBlockNewlines = true;
    world.setHostEditorQuirks(field, q);
    EXPECT_EQ(field->text(), "Para onePara two");
    // The real text has 17 units. Its value drops the newline, so the caret at the end is reported
    // as 16.
    EXPECT_EQ(field->selection(), (Range{16, 0}));
    press(KeyCode::upArrow, kOpt);
    // The second paragraph starts at 9 in the real text and at 8 in the value. The typed "X" below
    // goes after the hidden newline, though the value shows the paragraphs run together.
    EXPECT_EQ(field->selection(), (Range{8, 0}));
    press(KeyCode::x, 0, "X");
    EXPECT_EQ(field->text(), "Para oneXPara two");
}

TEST_F(SimInput, SelectAllPastTheFieldAndCopyFlavours) {
    load("hi & <you>|");
    HostEditorQuirks q;
    // Imitates a page where selecting all reaches beyond the field into text around it.
    q.selectAllSpill = "\nFooter";
    q.copyFlavours = {.plain = true, .html = true, .rtf = true, .webCustomData = true};
    q.webCustomDataType = "slack/texty";
    world.setHostEditorQuirks(field, q);
    press(KeyCode::a, kCmd);
    // The field has 10 units and the spilled text 7, counting its newline, so the selection is
    // longer than the field's own text.
    EXPECT_EQ(field->selection(), (Range{0, 17}));
    press(KeyCode::c, kCmd);
    EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{"public.html", "Apple HTML pasteboard type", "public.rtf",
                                                             "org.chromium.web-custom-data", "public.utf8-plain-text"}));
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "hi & <you>\nFooter");
    // The HTML form escapes "&", "<" and ">" and turns the newline into a break; the RTF form
    // below writes the newline as a paragraph mark.
    EXPECT_EQ(pasteboard.string(PasteboardType::html), "<meta charset=\"utf-8\">hi &amp; &lt;you&gt;<br>Footer");
    const auto rtf = *pasteboard.string(PasteboardType::rtf);
    EXPECT_NE(rtf.find("hi & <you>\\par\nFooter}"), std::string::npos) << rtf;
    const auto custom = *pasteboard.data(PasteboardType::webCustomData);
    // Pickle: payload size, entry count 1, then UTF-16 type and text.
    ASSERT_GE(custom.size(), 12u);
    // Bytes 0 to 3 hold the payload size, so the entry count begins at 4 and the length of the
    // type name at 8. The numbers are small enough to be read from their first byte, as the low
    // byte comes first.
    EXPECT_EQ(custom[4], 1);
    EXPECT_EQ(custom[8], 11);  // "slack/texty"
    // Typing replaces the field's text only.
    press(KeyCode::z, 0, "z");
    // The spilled part belongs to the page and not to the field, so it takes no part in the edit.
    EXPECT_EQ(state(), parse("z|"));
}

TEST(HostEditorFlavoursTest, RtfEscapesAndWritesUnicodeUnits) {
    // An empty text gives the header and the closing brace, so its size less one is where the
    // content starts. RTF writes units as signed 16-bit numbers: the emoji's halves D83D and DE00
    // are 55357 and 56832, which become -10179 and -8704 after subtracting 65536. The "?" is what
    // a reader without Unicode shows.
    EXPECT_EQ(HostEditorFlavours::rtf("a{b}\\ é" EMOJI).substr(HostEditorFlavours::rtf("").size() - 1),
              "a\\{b\\}\\\\ \\u233?\\u-10179?\\u-8704?}");
}

TEST(HeadlessDesktopInput, PostsNothingAndHoldsNothing) {
    // The headless desktop still hands out a keyboard and a pasteboard, so callers need no special
    // case. They have to cope with refusals instead: no event source, a post that returns false
    // and a null tap.
    auto desktop = Desktop::headless();
    Keyboard& keyboard = desktop->keyboard();
    EXPECT_FALSE(keyboard.makeEventSource(EventSourceState::combinedSession));
    EXPECT_FALSE(keyboard.post(InputEvent::key(KeyCode::a, true), EventTapLocation::hid));
    EXPECT_EQ(keyboard.createSessionTap(InputEventMasks::keyDown, [](const InputEvent& e) { return e; }), nullptr);
    Pasteboard& pasteboard = desktop->pasteboard();
    pasteboard.clearContents();
    // A write is refused even right after a clear, and reading back finds no items and no string.
    EXPECT_FALSE(pasteboard.setString("x", PasteboardType::string));
    EXPECT_TRUE(pasteboard.items().empty());
    EXPECT_FALSE(pasteboard.string(PasteboardType::string));
}

}  // namespace sim_keyboard_tests
