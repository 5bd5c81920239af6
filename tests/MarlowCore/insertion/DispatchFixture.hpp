/*
 * Gives the apply tests a whole accept path that runs on virtual time. A test calls open to create
 * the application and its field, then starts an apply with a pending suggestion or a record, and
 * calls advance to let the queued work run. The dispatch reports back through the fake host and
 * the outcomes list, while its writes show in the field, the clipboard, the delivered events and
 * the captured log. The free functions below count keys and imitate how particular editors show
 * their content.
 */
#pragma once
// The accept dispatch on the simulated desktop: a fake controller host, a key synthesizer and one
// host application with a text field whose editor quirks a test chooses.
#include <gtest/gtest.h>

#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/SignalRichText.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

namespace dispatch_fixture {

using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;

// Records what the dispatch asks of its controller and does nothing else, apart from the hook in
// hideAndClear.
struct FakeHost : ApplyHost {
    // Keeps the whole sequence of calls, while suppressed holds the latest value. A test that
    // finds suppressed false after an apply knows that the keystroke handlers were given back.
    std::vector<bool> suppress;
    bool suppressed = false;
    int cleared = 0;
    int popupsHidden = 0;
    int corrections = 0;
    int resets = 0;
    std::vector<double> idles;
    std::optional<MonoTime> cooldown;
    std::optional<std::string> writtenBack;
    std::function<void()> onClear;

    // The hook runs inside the call, so whatever it does has happened by the time the caller
    // continues.
    void hideAndClear() override {
        ++cleared;
        if (onClear) onClear();
    }
    void setSuppressKeystrokeHandlers(bool s) override {
        suppress.push_back(s);
        suppressed = s;
    }
    void setCorrectionCooldownUntil(MonoTime until) override { cooldown = until; }
    void recordCorrectionAccepted() override { ++corrections; }
    void resetSuppressionOnAccept() override { ++resets; }
    void endLoadingAndHidePopups() override { ++popupsHidden; }
    void scheduleCorrectionIdle(double delay, bool) override { idles.push_back(delay); }
    // A fixed delay in seconds, so that the virtual time a test has to advance doesn't depend on
    // controller state.
    double correctionHandoffDelay() override { return 0.2; }
    void writeBackPendingFinalText(const std::string& text) override { writtenBack = text; }
};

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The environment comes first because the key synthesizer and the dispatch take its desktop and
// runner, and the caret tracker comes before the two parts that share it, the synthesizer and the
// field reader.
struct Dispatch : ::testing::Test {
    testkit::TestEnvironment env{{.captureLog = true}};
    World& world = env.world();
    std::shared_ptr<marlow::context::CodaCaretTracker> caretTracker = std::make_shared<marlow::context::CodaCaretTracker>();
    std::shared_ptr<KeySynthesizer> keys = std::make_shared<KeySynthesizer>(env.sharedDesktop(), env.sharedRunner(), caretTracker);
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    // The dispatch's environment as the app's assembly wires it.
    ApplyDispatch dispatch{env.sharedRunner(), keys,
                           ApplyEnvironment::standard(std::make_shared<marlow::engine::LiveFieldReader>(env.sharedDesktop(), caretTracker),
                                                      &marlow::controller::paragraphImageTexts)};
    // One entry per finished apply, in order, so comparing the whole vector also catches an apply
    // that reports twice.
    std::vector<ApplyOutcome> outcomes;
    SimApplicationPtr app;
    SimElementPtr field;
    // Kept as a member so that the monitor outlives the call that installs it.
    std::unique_ptr<EventMonitor> userCopyWatch;
    bool userCopyPlanned = false;

    // The log's development setting is global, so TearDown has to turn it off again or it would
    // carry over into later tests.
    void SetUp() override {
        Log::setDevelopmentEnvironment(true);
        env.runAccessibilityOnVirtualTime();
        dispatch.host = host;
        dispatch.onApplyFinished = [this](ApplyOutcome o) { outcomes.push_back(o); };
        // Clearing the host cancels a running apply at once, on the caller's stack.
        host->onClear = [this] { dispatch.cancelApplyTask(); };
    }
    void TearDown() override {
        Log::setDevelopmentEnvironment(false);
    }

    // Needed before pending or any use of app and field, which are null until then. The caret is
    // an offset in UTF-16 units, and the application is always named "Editor", the name the log
    // lines then carry. A second call points app and field at a new application while the earlier
    // one stays in the world, so it should be given another pid.
    void open(std::string bundleID, std::string text, std::int64_t caret, HostEditorQuirks quirks = {}, std::int32_t pid = 4242) {
        app = world.addApplication({pid, bundleID, "Editor", std::nullopt});
        auto window = app->addWindow(SimElement::make("AXWindow"));
        field = window->addChild(SimElement::make("AXTextArea"));
        field->setText(std::move(text));
        // Comes after the text, because the caret is a position within it.
        field->setSelection(Range{caret, 0});
        world.activate(app->pid());
        app->focus(field);
        world.setHostEditorQuirks(field, std::move(quirks));
    }
    // The original text is the paragraph as it was analysed, which may be just a part of the
    // field; it isn't checked against the field here.
    PendingSuggestion pending(std::string original, std::string finalText) {
        PendingSuggestion p;
        p.focused = world.handle(field);
        p.originalText = std::move(original);
        p.finalText = std::move(finalText);
        p.ghostEmpty = true;
        return p;
    }
    void userClipboard(std::string_view text) { world.copyTextToPasteboard(text); }
    // The user copies `text` `delay` after the program's first Command+C from now on, while the
    // program waits for the host's answer.
    void userCopiesAfterProgramsCopy(double delay, std::string text) {
        // The task is posted from inside the key event and runs later, so it captures the text by
        // value. Only a Command+C without further modifiers counts, and the flag stops a second
        // one from planning another copy.
        userCopyWatch = env.desktop().keyboard().addGlobalMonitor(InputEventMasks::keyDown, [this, delay, text](const InputEvent& e) {
            if (userCopyPlanned || e.keyCode != KeyCode::c || (e.flags & EventFlags::modifiers) != EventFlags::command) return;
            userCopyPlanned = true;
            env.runner().postDelayed(Seconds(delay), [this, text] { world.copyTextToPasteboard(text); }).detach();
        });
        // Arms the watch again, so that each call of this method allows one copy.
        userCopyPlanned = false;
    }
    std::optional<std::string> clipboard() { return env.desktop().pasteboard().string(PasteboardType::string); }
    // No real time passes: work that falls due within the span runs before the call returns.
    void advance(double seconds) { env.runner().fastForwardBy(Seconds(seconds)); }
    bool logged(std::string_view line) { return env.log().contains(line); }
    // Meant for failure messages, where it shows what was logged in place of the expected line.
    std::string allLog() {
        std::string out;
        for (const auto& m : env.log().messages()) out += m + "\n";
        return out;
    }
};

// Key-down events with these modifiers delivered to applications since event `from`.
inline std::int64_t keyDowns(World& world, std::size_t from, std::uint16_t keyCode, std::uint64_t flags) {
    std::int64_t n = 0;
    const auto events = world.deliveredEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
        const auto& e = events[i].event;
        if (e.type == InputEventType::keyDown && e.keyCode == keyCode && (e.flags & EventFlags::modifiers) == flags) ++n;
    }
    return n;
}

// An editor that keeps markdown source and shows it rendered (bold markers hidden).
inline HostEditorQuirks markdownEditor() {
    HostEditorQuirks q;
    q.renderedValue = [](std::string_view source) {
        std::string out;
        for (std::size_t i = 0; i < source.size(); ++i) {
            // The extra step here and the loop's own step together skip both asterisks, so
            // "a**b**" shows as "ab". At the last character, compare sees just one character, so a
            // single trailing asterisk doesn't match and is kept.
            if (source.compare(i, 2, "**") == 0) {
                ++i;
                continue;
            }
            out += source[i];
        }
        return out;
    };
    return q;
}

// What a Signal composer shows of a pasted web-custom-data payload: a span's copy is inline HTML,
// a field's copy is line blocks.
inline std::optional<std::string> signalPastedText(std::string_view data) {
    namespace Signal = marlow::richtext::SignalRichText;
    // A view of the caller's bytes, not a copy, so it must not outlive data.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    auto html = Signal::signalHTML(bytes);
    if (!html) return std::nullopt;
    std::string text;
    // The absence of a div marks a span's copy, whose runs belong to one line and are joined
    // without a separator.
    if (html->find("<div") == std::string::npos) {
        for (const auto& run : Signal::parseRuns(*html)) text += run.text;
        return text;
    }
    auto lines = Signal::lines(bytes);
    if (!lines) return std::nullopt;
    // The break goes before each line but the first, so the text gets no trailing newline. No
    // lines at all give an empty string, whereas data that can't be read gives nullopt.
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i) text += '\n';
        text += (*lines)[i].plainText();
    }
    return text;
}

}  // namespace dispatch_fixture
