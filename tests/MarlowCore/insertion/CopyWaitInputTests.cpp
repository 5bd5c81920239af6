// Input that reaches the desktop while a copy routine waits for the host's answer to its
// Command+C: only a real copy is the user's; everything else leaves the routine going and the
// user's clipboard coming back.
#include <gtest/gtest.h>

#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace copy_wait_input_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;
using dispatch_fixture::markdownEditor;
namespace Slack = marlow::richtext::SlackRichText;
namespace Signal = marlow::richtext::SignalRichText;

namespace {

// A Slack composer whose copies carry the selection as a Delta and whose pastes take that flavour.
HostEditorQuirks deltaComposer() {
    HostEditorQuirks q;
    q.richCopy = [](std::string_view selected) {
        // The selection goes inside a JSON string, so line breaks, quotes and backslashes are
        // escaped first. Without this a selection of several lines would make the Delta invalid
        // JSON.
        std::string escaped;
        for (char c : selected) {
            if (c == '\n') escaped += "\\n";
            else if (c == '"' || c == '\\') escaped += std::string("\\") + c;
            else escaped += c;
        }
        // A Delta document ends in a line break, so one is added after the selection: "Buy milk"
        // becomes an insert of "Buy milk\n", with the break written as a JSON escape.
        const std::string delta = "{\"ops\":[{\"insert\":\"" + escaped + "\\n\"}]}";
        const auto blob = *Slack::webCustomData({{"public.utf8-plain-text", std::string(selected)}, {"slack/texty", delta}});
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::webCustomData), std::string(blob.begin(), blob.end())},
                                                                {std::string(PasteboardType::string), std::string(selected)}};
    };
    q.pasteFlavour = std::string(PasteboardType::webCustomData);
    // Turns a pasted blob back into the text the field should show. A blob that does not parse as
    // Slack lines gives no text instead of an empty one.
    q.readPaste = [](std::string_view data) -> std::optional<std::string> {
        auto lines = Slack::lines(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        if (!lines) return std::nullopt;
        std::string text;
        // The break goes before each line but the first, so two lines "a" and "b" become "a\nb"
        // with nothing trailing.
        for (std::size_t i = 0; i < lines->size(); ++i) text += (i ? "\n" : "") + (*lines)[i].plainText();
        return text;
    };
    return q;
}

// A Signal composer: copies carry the "text/signal" HTML of the selection's lines.
HostEditorQuirks signalHTMLComposer() {
    HostEditorQuirks q;
    q.offsetsExcludeNewlines = true;
    q.richCopy = [](std::string_view selected) {
        std::string html;
        const std::string text(selected);
        std::size_t from = 0;
        // Emits a div for the piece before each break and one for the rest, leaving only after
        // that last piece. A selection without a break thus still gives one div, and "a\n\nb"
        // gives three.
        while (true) {
            const auto at = text.find('\n', from);
            const std::string line = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
            // An empty line needs a <br> in its div, so that it is still carried as a line of its
            // own.
            html += "<div dir=\"auto\">" + (line.empty() ? std::string("<br>") : line) + "</div>";
            if (at == std::string::npos) break;
            from = at + 1;
        }
        const auto blob = *Signal::webCustomData(html);
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::webCustomData), std::string(blob.begin(), blob.end())},
                                                                {std::string(PasteboardType::string), text}};
    };
    q.pasteFlavour = std::string(PasteboardType::webCustomData);
    q.readPaste = dispatch_fixture::signalPastedText;
    return q;
}


// The first five leave the pasteboard alone, and the last two end in a real Command+C by the user.
// A new value needs a case in perform and a row in inputCases.
enum class Input { pointerMotion, scroll, modifierAlone, keyUp, letter, commandC, clickThenCommandC };

struct InputCase {
    const char* name;
    Input input;
    // Whether the input is a real copy. It selects which half of the checks applies: the routine
    // stops and the user's copy stays, or the user's old clipboard comes back.
    bool copies;
};

// The key-up and the lone Command are near misses: each is part of a Command+C without being one.
const InputCase inputCases[] = {
    {"pointer motion", Input::pointerMotion, false}, {"a scroll", Input::scroll, false},
    {"Command pressed alone", Input::modifierAlone, false}, {"a key-up", Input::keyUp, false},
    {"a letter typed", Input::letter, false}, {"Command+C", Input::commandC, true},
    {"a click then Command+C", Input::clickThenCommandC, true},
};

// Which of the program's Command+C the input follows.
enum class After { firstCopy, copyAfterSelectAll, secondSelectAll };

// Adds timed user input to the dispatch fixture. A keyboard monitor waits for a chosen key sent by
// the program itself and then posts the input a few milliseconds later, so it falls inside the
// routine's wait. Arm it before starting the routine, and look at triggered afterwards to know
// that the input was really sent.
struct CopyWait : Dispatch {
    // Used by the routines that the tests call directly on the keys object. Those started through
    // the dispatch are not handed this task.
    std::shared_ptr<ApplyTask> task = std::make_shared<ApplyTask>(env.sharedRunner());
    // Owns the monitor, so resetting it or assigning a new one ends the old monitor.
    std::unique_ptr<EventMonitor> trigger;
    // Keeps the input to one per arming, and lets a test prove that the awaited key came at all.
    bool triggered = false;
    bool selectAllSeen = false;
    int selectAlls = 0;
    // What the user's own Command+C put on the pasteboard.
    std::optional<std::string> usersCopy;

    // The user's input as the desktop gets it from the hardware.
    void perform(Input input) {
        switch (input) {
            case Input::pointerMotion:
                // Three moves, at x 300, 301 and 302, make a short motion and not a single event.
                for (int i = 0; i < 3; ++i) world.userEvent(InputEvent::mouse(InputEventType::mouseMoved, Point{300.0 + i, 200}));
                break;
            case Input::scroll: world.userEvent(InputEvent::scroll(0, -3)); break;
            case Input::modifierAlone:
                world.userEvent(InputEvent::key(KeyCode::command, true, EventFlags::command));
                world.userEvent(InputEvent::key(KeyCode::command, false));
                break;
            // A release of C with Command held and no press before it, so the host has nothing to
            // copy.
            case Input::keyUp: world.userEvent(InputEvent::key(KeyCode::c, false, EventFlags::command)); break;
            case Input::letter: world.userType("x"); break;
            case Input::commandC:
                world.userKey(KeyCode::c, EventFlags::command);
                // Read straight after the key, so it records the user's copy before a later step
                // of the routine could change the pasteboard.
                usersCopy = clipboard();
                break;
            case Input::clickThenCommandC:
                world.userEvent(InputEvent::mouse(InputEventType::leftMouseDown, Point{40, 40}));
                // The copy follows the click by 4 ms. With the default delay, the click comes 5 ms
                // after the program's key and the copy 9 ms after it.
                env.runner().postDelayed(Seconds(0.004), [this] {
                    world.userKey(KeyCode::c, EventFlags::command);
                    usersCopy = clipboard();
                }).detach();
                break;
        }
    }
    // Performs `input` `delay` after the program's chosen key, once.
    void inputDuringTheWait(Input input, After after = After::firstCopy, double delay = 0.005) {
        // Clears what the previous run left, so the same fixture can be armed again for each
        // input.
        triggered = false;
        selectAllSeen = false;
        selectAlls = 0;
        usersCopy.reset();
        trigger = env.desktop().keyboard().addGlobalMonitor(InputEventMasks::keyDown, [this, input, after, delay](const InputEvent& e) {
            // Keys from any other process are ignored, the user's own Command+C among them, so the
            // input can't be set off by itself.
            if (triggered || e.sourceProcessIdentifier != World::programProcessIdentifier()) return;
            // Command has to be the one modifier held, so a shortcut that adds Shift or Option is
            // passed over.
            if ((e.flags & EventFlags::modifiers) != EventFlags::command) return;
            // With secondSelectAll, the first Command+A returns here and the second falls through
            // to post the input. In the other two modes a Command+A is just noted: firstCopy fires
            // on the first Command+C, copyAfterSelectAll on the first one that follows a
            // select-all.
            if (e.keyCode == KeyCode::a) {
                selectAllSeen = true;
                ++selectAlls;
                if (after != After::secondSelectAll || selectAlls < 2) return;
            } else if (e.keyCode != KeyCode::c || after == After::secondSelectAll ||
                       (after == After::copyAfterSelectAll && !selectAllSeen)) {
                return;
            }
            // Set before the delay and not when the input runs, so that another key of the program
            // in between can't post it twice.
            triggered = true;
            env.runner().postDelayed(Seconds(delay), [this, input] { perform(input); }).detach();
        });
    }
    TargetCheck holds() {
        // The target is captured by value when this is called, so the check stays tied to this
        // run's process and field even after a later run opens others.
        return [t = ApplyTarget{app->pid(), world.handle(field)}] { return ApplyDispatch::targetHolds(t); };
    }
    void TearDown() override {
        // The monitor's callback uses members of this fixture, so it is removed before the base
        // class tears down.
        trigger.reset();
        Dispatch::TearDown();
    }
};

// The routines with a copy wait, each run in a fresh field; `result` is what the field should read
// once the routine went on to its paste.
struct Routine {
    const char* name;
    // Opens the field as well as starting the routine, so each call works on a fresh one. It is
    // called once without input and once per input, and must not rely on the call before.
    std::function<void(CopyWait&)> start;
    // When this is empty the text checks are skipped, as for the routine that copies without
    // pasting.
    std::string result;
    // No value means that no answer came. Comparing with true or false then fails either way, so a
    // routine that hangs is not mistaken for one that stopped.
    std::function<std::optional<bool>(CopyWait&)> answered;  // the routine's own report, when it gives one
    After after = After::firstCopy;
};

}  // namespace

// Runs each of the ten routines once undisturbed and then once for each of the seven inputs. The
// undisturbed run has to succeed before the others can say anything about the input.
TEST_F(CopyWait, OnlyARealCopyIsTakenForTheUsersCopy) {
    // Shared because the routine's callback fills it in after start has returned, while the
    // table's answered function reads it later.
    auto answer = std::make_shared<std::optional<bool>>();
    // The outer optional tells whether the callback ran, the inner one whether it brought any
    // text. A copy that was stopped is an engaged outer value holding an empty inner one, which
    // answered turns into false.
    auto copied = std::make_shared<std::optional<std::optional<CopiedText>>>();
    auto selectedField = [](CopyWait& t, HostEditorQuirks q) {
        // Each run opens an application with the next process id, starting at 6000, so nothing is
        // shared with the field of the run before.
        t.open("com.example.Editor", "old text", 8, std::move(q), t.app ? t.app->pid() + 1 : 6000);
        t.field->setSelection(Range{0, 8});
    };
    // Keeps this run's field by value. Reading through the fixture later could reach a field
    // opened by a later run.
    auto readField = [](CopyWait& t) { return [f = t.field] { return f->text(); }; };
    auto report = [answer](bool ok) { *answer = ok; };
    auto reported = [answer](CopyWait&) { return *answer; };
    auto outcomeWritten = [](CopyWait& t) -> std::optional<bool> {
        // Exactly one outcome is expected. None or several count as no answer, which fails both
        // comparisons.
        if (t.outcomes.size() != 1) return std::nullopt;
        return t.outcomes[0] == ApplyOutcome::written;
    };
    // Returns a start function that goes through the dispatch's own choice of strategy. It
    // captures by copy because it is called many times after these arguments are gone. The carets
    // passed in the table end the edited line: 13 + 23 = 36 for Slack, 9 + 17 = 26 for Signal.
    auto accept = [](std::string bundle, std::string text, std::int64_t caret, HostEditorQuirks q, std::string original, std::string finalText) {
        return [=](CopyWait& t) {
            t.open(bundle, text, caret, q, t.app ? t.app->pid() + 1 : 6000);
            t.userClipboard("user clip");
            EXPECT_TRUE(t.dispatch.applyPendingSuggestion(t.pending(original, finalText)));
        };
    };
    // The caret decides which copy the routine makes. 27 is the end of the target line (6 + 21,
    // asterisks included) and leads to the line copy. 3 lies in "Intro", so the whole note is
    // selected and copied.
    auto obsidian = [](std::int64_t caret) {
        return [caret](CopyWait& t) {
            t.open("md.obsidian", "Intro\n**The** plan are good", caret, markdownEditor(), t.app ? t.app->pid() + 1 : 6000);
            t.userClipboard("user clip");
            t.dispatch.startApplyTask(apply::ObsidianTransplant{"The plan are good", Range{6, 17}, "The plan is good"},
                                      ApplyTarget{t.app->pid(), t.world.handle(t.field)});
        };
    };

    // The first four call the keys object directly and answer through a callback; the other six go
    // through the dispatch and answer through its outcomes. The note copy has its input timed to
    // the copy after the select-all, which the default would not ask for.
    const std::vector<Routine> routines = {
        {"copy of the selection",
         [selectedField, copied](CopyWait& t) {
             selectedField(t, {});
             t.userClipboard("user clip");
             // Resets the outer optional and not the shared pointer, so an answer from the
             // previous run can't pass for this one.
             copied->reset();
             t.keys->copySelectionText([copied](std::optional<CopiedText> c) { *copied = std::move(c); });
         },
         "", [copied](CopyWait&) -> std::optional<bool> {
             if (!copied->has_value()) return std::nullopt;
             return copied->value().has_value() && copied->value()->plain == "old text";
         }},
        {"HTML round trip",
         [=](CopyWait& t) {
             HostEditorQuirks q;
             q.copyFlavours.html = true;
             selectedField(t, q);
             t.userClipboard("user clip");
             answer->reset();
             HTMLRoundTrip trip;
             trip.plain = "new text";
             // Accepts the copy only when it holds the text that was selected, so the routine can
             // tell its own copy from other contents.
             trip.verifyCopiedPlain = [](std::string_view copiedPlain) { return copiedPlain == "old text"; };
             trip.makePayload = [](const std::optional<std::string>& html, std::string_view text) -> std::optional<RichPayload> {
                 // Gives no payload unless the copy carried HTML, which the field offers because
                 // of the flavour switched on above.
                 if (!html) return std::nullopt;
                 return RichPayload{pasteboardBytes("<b>" + std::string(text) + "</b>"), std::string(PasteboardType::html)};
             };
             trip.readField = readField(t);
             t.keys->reformatSelectionViaClipboard(t.task, trip, t.holds(), report);
         },
         "new text", reported},
        {"RTF round trip",
         [=](CopyWait& t) {
             HostEditorQuirks q;
             q.copyFlavours.rtf = true;
             selectedField(t, q);
             t.userClipboard("user clip");
             answer->reset();
             RTFRoundTrip trip;
             trip.plain = "new text";
             trip.copyType = std::string(PasteboardType::rtf);
             trip.verifyCopiedPlain = [](std::string_view copiedPlain) { return copiedPlain == "old text"; };
             trip.makePayload = [](const std::optional<PasteboardBytes>& rtf) -> std::optional<RichPayload> {
                 if (!rtf) return std::nullopt;
                 return RichPayload{pasteboardBytes("{\\rtf1 new text}"), std::string(PasteboardType::rtf)};
             };
             trip.readField = readField(t);
             t.keys->reformatSelectionViaRTFClipboard(t.task, trip, t.holds(), report);
         },
         "new text", reported},
        {"web custom data round trip",
         [=](CopyWait& t) {
             HostEditorQuirks q;
             q.copyFlavours.webCustomData = true;
             selectedField(t, q);
             t.userClipboard("user clip");
             answer->reset();
             auto f = t.field;
             t.keys->reformatSelectionViaWebCustomData(
                 t.task, "new text",
                 [](const std::optional<PasteboardBytes>& c) {
                     // These bytes do not contain the new text, so the landing check that follows
                     // goes by what the field reads and not by the payload.
                     return c ? std::optional<PasteboardBytes>(pasteboardBytes("rewritten")) : std::nullopt;
                 },
                 [f] { return f->text().find("new text") != std::string::npos; }, t.holds(), report);
         },
         "new text", reported},
        {"Slack rich patch",
         accept("com.tinyspeck.slackmacgap", "Weekly notes\nThe plan are good today\nBuy milk", 36, deltaComposer(),
                "The plan are good today", "The plan is good today"),
         "Weekly notes\nThe plan is good today\nBuy milk", outcomeWritten},
        {"Slack rich replace",
         accept("com.tinyspeck.slackmacgap", "Weekly notes\nThe plan are good today\nBuy milk", 36, deltaComposer(),
                "The plan are good today", "The plan are good tomorrow"),
         "Weekly notes\nThe plan are good tomorrow\nBuy milk", outcomeWritten},
        {"Signal rich patch",
         accept("org.whispersystems.signal-desktop", "Hi there\nThe plan are good", 26, signalHTMLComposer(), "The plan are good",
                "The plan is good"),
         "Hi there\nThe plan is good", outcomeWritten},
        {"Signal rich replace",
         accept("org.whispersystems.signal-desktop", "Hi there\nThe plan are good\nSee you", 26, signalHTMLComposer(),
                "The plan are good", "The plan are great"),
         "Hi there\nThe plan are great\nSee you", outcomeWritten},
        {"Obsidian line copy", obsidian(27), "Intro\nThe plan is good", outcomeWritten},
        {"Obsidian note copy", obsidian(3), "Intro\nThe plan is good", outcomeWritten, After::copyAfterSelectAll},
    };

    for (const auto& routine : routines) {
        // Without any input, each routine reaches its paste: the table below tells inputs apart,
        // not routines that fail on their own.
        SCOPED_TRACE(routine.name);
        outcomes.clear();
        env.log().clear();
        // Drops the monitor left by the previous routine, which would otherwise still be listening
        // during the undisturbed run.
        trigger.reset();
        routine.start(*this);
        advance(5.0);
        if (!routine.result.empty()) {
            ASSERT_EQ(field->text(), routine.result) << allLog();
        }
        // Asserted and not just expected: if the routine fails undisturbed, the whole test ends,
        // since the runs with input would prove nothing.
        ASSERT_EQ(routine.answered(*this), true) << allLog();
        ASSERT_EQ(clipboard(), "user clip");

        for (const auto& c : inputCases) {
            SCOPED_TRACE(c.name);
            outcomes.clear();
            env.log().clear();
            // Armed before the start so that even a Command+C sent at once is seen.
            inputDuringTheWait(c.input, routine.after);
            routine.start(*this);
            // Taken after start, because start replaces the field, and before time advances, so it
            // is the text the routine found.
            const std::string before = field->text();
            advance(5.0);
            // Without this, a routine that never sent the awaited key would pass the quiet inputs
            // with no input having been sent.
            ASSERT_TRUE(triggered) << allLog();
            const bool stoppedForTheUser = logged("copy: the pasteboard changed after outside input; leaving it as it is");
            if (c.copies) {
                ASSERT_TRUE(usersCopy);
                // The user's copy took the text selected in the field, so it must differ from the
                // clip placed there earlier. Otherwise the check that it is kept could not tell
                // the two apart.
                EXPECT_NE(*usersCopy, "user clip");
                EXPECT_TRUE(stoppedForTheUser) << allLog();
                EXPECT_EQ(routine.answered(*this), false) << allLog();
                EXPECT_EQ(field->text(), before) << "nothing is pasted after the user's copy";
                // The field is new in each run, so any paste recorded for it would come from this
                // routine.
                EXPECT_FALSE(world.hostEditorLastPaste(field));
                EXPECT_EQ(clipboard(), usersCopy) << "the user's copy is kept";
                // The accept's strategies take their selection back when they stop.
                if (!outcomes.empty()) {
                    EXPECT_EQ(field->selection().length, 0);
                }
                continue;
            }
            EXPECT_FALSE(stoppedForTheUser) << allLog();
            EXPECT_EQ(clipboard(), "user clip") << allLog();
            // A letter typed into the field changes it under the routine; every other input leaves
            // the routine's result as it would be.
            if (c.input == Input::letter) continue;
            EXPECT_EQ(routine.answered(*this), true) << allLog();
            if (!routine.result.empty()) {
                EXPECT_EQ(field->text(), routine.result) << allLog();
            }
        }
    }
}

// Every way the Obsidian routine stops leaves neither the line nor the note selected, and the
// clipboard as the user last had it.
TEST_F(CopyWait, ObsidianLeavesNoSelectionAtAnyStop) {
    struct Case {
        const char* name;
        std::string note;
        std::int64_t caret;
        bool copyIgnored;
        // No value means that the user does nothing and the monitor is not armed.
        std::optional<After> userCopy;
        // The "applied" line also appears when nothing landed, so landed=false is the part that
        // matters. The 16 is the length of "The plan is good".
        std::string log;
    };
    const std::vector<Case> cases = {
        {"user copy during the line copy", "Intro\n**The** plan are good", 27, false, After::firstCopy,
         "obsidian: the user copied meanwhile — stopping, their clipboard kept (no change)"},
        {"user copy during the note copy", "Intro\n**The** plan are good", 3, false, After::copyAfterSelectAll,
         "obsidian: the user copied meanwhile — stopping, their clipboard kept (no change)"},
        {"user copy before the rebuilt note is pasted", "Intro\n**The** plan are good", 3, false, After::secondSelectAll,
         "obsidian: the user copied meanwhile — stopping, their clipboard kept (no change)"},
        {"no line of the note matches", "Intro\nSomething else", 3, false, std::nullopt,
         "applied Obsidian markdown transplant (landed=false, +16 chars)"},
        {"the host never answers a copy", "Intro\n**The** plan are good", 27, true, std::nullopt,
         "applied Obsidian markdown transplant (landed=false, +16 chars)"},
    };
    std::int32_t pid = 6500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = markdownEditor();
        q.copyIgnored = c.copyIgnored;
        open("md.obsidian", c.note, c.caret, q, pid++);
        // The field must still read this at the end, as each of these cases stops without writing.
        const std::string before = field->text();
        userClipboard("user clip");
        outcomes.clear();
        env.log().clear();
        // The last two cases arm no monitor, so the one from the case before has to be gone.
        trigger.reset();
        // The copy comes 30 ms after the second select-all, but 5 ms after the awaited key in the
        // other cases.
        if (c.userCopy) inputDuringTheWait(Input::commandC, *c.userCopy, *c.userCopy == After::secondSelectAll ? 0.03 : 0.005);
        dispatch.startApplyTask(apply::ObsidianTransplant{"The plan are good", Range{6, 17}, "The plan is good"},
                                ApplyTarget{app->pid(), world.handle(field)});
        advance(5.0);
        EXPECT_TRUE(logged(c.log)) << allLog();
        EXPECT_EQ(field->text(), before);
        EXPECT_EQ(field->selection().length, 0) << "no program selection is left over the line or the note";
        // One outcome and no more: a stop is reported once, as not written.
        EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
        // This also proves that the input was sent. Had the monitor not fired, usersCopy would be
        // unset and could not equal the clipboard, which still holds the clip.
        EXPECT_EQ(clipboard(), c.userCopy ? usersCopy : std::optional<std::string>("user clip"));
        EXPECT_FALSE(host->suppressed);
    }
}

}  // namespace copy_wait_input_tests
