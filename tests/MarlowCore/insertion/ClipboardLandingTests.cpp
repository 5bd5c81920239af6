// The user's clipboard around the program's pastes and copies, on the simulated desktop's
// pasteboard and host fields, on virtual time: never pasted by mistake, never lost, never written
// over a copy the user made meanwhile.
#include <gtest/gtest.h>

#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/ApplyTask.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimHostEditor.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/TestFuture.hpp"

namespace clipboard_landing_test {

using namespace platform;
using namespace platform::sim;
using marlow::insertion::ApplyDispatch;
using marlow::insertion::ApplyTarget;
using marlow::insertion::ApplyTask;
using marlow::insertion::CopiedText;
using marlow::insertion::HTMLRoundTrip;
using marlow::insertion::KeySynthesizer;
using marlow::insertion::RichPayload;
using marlow::insertion::RTFRoundTrip;

namespace {

constexpr const char* secret = "my bank PIN 4417";

struct ClipboardLanding : ::testing::Test {
    testkit::TestEnvironment env{{.captureLog = true}};
    World& world = env.world();
    SimApplicationPtr app = world.addApplication({4343, "com.example.Editor", "Editor", std::nullopt});
    SimElementPtr window = app->addWindow(SimElement::make("AXWindow"));
    SimElementPtr field = window->addChild(SimElement::make("AXTextArea"));
    Pasteboard& pasteboard = env.desktop().pasteboard();
    KeySynthesizer keys{env.sharedDesktop(), env.sharedRunner(), std::make_shared<marlow::context::CodaCaretTracker>()};
    PasteboardItem user = userItem();

    ClipboardLanding() {
        world.activate(app->pid());
        app->focus(field);
    }
    static PasteboardItem userItem() {
        PasteboardItem item;
        item.setString(PasteboardType::string, secret);
        item.setString("com.example.custom", "kept");
        return item;
    }
    static PasteboardItem textItem(std::string_view text) {
        PasteboardItem item;
        item.setString(PasteboardType::string, text);
        return item;
    }
    void hostQuirks(HostEditorQuirks quirks) { world.setHostEditorQuirks(field, std::move(quirks)); }
    void advance(double seconds) { env.runner().fastForwardBy(Seconds(seconds)); }
    std::function<bool()> landedTest(std::string text) {
        return KeySynthesizer::pasteLandedTest([this] { return field->text(); }, std::move(text));
    }
};

}  // namespace

// A host that acts on Command+V late reads the pasteboard then: it must still hold the suggestion,
// and the user's clipboard comes back only after the text is in.
TEST_F(ClipboardLanding, ASlowHostPastesTheSuggestionAndTheClipboardComesBackAfter) {
    for (double delay : {0.51, 1.0, 1.9}) {
        SCOPED_TRACE(delay);
        field->setText("Dear team, ");
        field->setSelection({11, 0});
        HostEditorQuirks q;
        q.pasteDelay = Seconds(delay);
        hostQuirks(q);
        world.copyToPasteboard({user});
        std::optional<bool> written;
        keys.pasteText("the plan is ready", landedTest("the plan is ready"), [&](bool w) { written = w; });
        advance(delay - 0.01);
        EXPECT_EQ(field->text(), "Dear team, ");
        EXPECT_EQ(pasteboard.string(PasteboardType::string), "the plan is ready") << "the suggestion waits for the late paste";
        EXPECT_FALSE(written);
        advance(0.01);
        EXPECT_EQ(field->text(), "Dear team, the plan is ready");
        advance(0.05);
        EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{user}));
        EXPECT_EQ(written, true);
        advance(3);
        EXPECT_EQ(field->text(), "Dear team, the plan is ready") << "the user's clipboard never reached the field";
    }
}

// The answer says whether the text was written: not when the host never takes the paste (the
// clipboard still comes back after the landing wait), nor when nothing could be pasted.
TEST_F(ClipboardLanding, APasteThatNeverLandsIsReportedAsNotWritten) {
    field->setText("abc");
    HostEditorQuirks q;
    q.pasteIgnored = true;
    hostQuirks(q);
    world.copyToPasteboard({user});
    std::optional<bool> written;
    keys.pasteRich("x", marlow::insertion::RichPayload{pasteboardBytes("<b>x</b>"), "public.html"}, landedTest("x"),
                   [&](bool w) { written = w; });
    advance(1.95);
    EXPECT_FALSE(written);
    advance(0.05);
    EXPECT_EQ(written, false);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{user}));
    EXPECT_EQ(field->text(), "abc");

    // A text already in the field before the paste is no proof that the paste landed.
    field->setText("the plan");
    written.reset();
    keys.pasteText("the plan", landedTest("the plan"), [&](bool w) { written = w; });
    advance(2);
    EXPECT_EQ(written, false);

    written.reset();
    const auto count = pasteboard.changeCount();
    keys.pasteText("", landedTest(""), [&](bool w) { written = w; });
    EXPECT_EQ(written, false);
    EXPECT_EQ(pasteboard.changeCount(), count);
}

// With nothing selected the host copies nothing; a copy the user makes during the poll is theirs:
// it is neither taken for the selection nor written over.
TEST_F(ClipboardLanding, AUserCopyDuringTheCopyPollIsKept) {
    for (double at : {0.01, 0.11, 0.59}) {
        SCOPED_TRACE(at);
        field->setText("abc");
        field->setSelection({3, 0});
        world.copyToPasteboard({user});
        testkit::TestFuture<std::optional<CopiedText>> copied;
        keys.copySelectionText(copied.callback());
        advance(at);
        world.copyTextToPasteboard("the user's new copy");
        advance(1);
        auto result = copied.take();
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("the user's new copy")}));
    }
}

// Whatever the host's answer to Command+C wrote (no text at all, or in more than one write), the
// user's clipboard goes back over it.
TEST_F(ClipboardLanding, EveryHostCopyIsReplacedByTheUsersClipboard) {
    struct Case {
        const char* name;
        std::function<void(HostEditorQuirks&)> quirk;
        std::optional<std::string> copiedText;
    };
    const std::vector<Case> cases = {
        {"image only", [](HostEditorQuirks& q) { q.richCopy = [](std::string_view) {
             return std::vector<std::pair<std::string, std::string>>{{"public.png", "\x89PNG"}};
         }; }, std::nullopt},
        {"two writes", [](HostEditorQuirks& q) { q.copyClears = 2; }, "me"},
        {"three writes with HTML", [](HostEditorQuirks& q) {
             q.copyClears = 3;
             q.copyFlavours.html = true;
         }, "me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostEditorQuirks q;
        c.quirk(q);
        hostQuirks(q);
        field->setText("pick me");
        field->setSelection({5, 2});
        world.copyToPasteboard({user});
        advance(1);  // the user's copy is well before the program's
        const auto before = pasteboard.changeCount();
        testkit::TestFuture<std::optional<CopiedText>> copied;
        keys.copySelectionText(copied.callback());
        advance(0.6);
        auto result = copied.take();
        ASSERT_TRUE(result);
        EXPECT_GT(pasteboard.changeCount(), before + 1) << "the host wrote";
        if (c.copiedText) {
            ASSERT_TRUE(*result);
            EXPECT_EQ((*result)->plain, *c.copiedText);
        } else {
            EXPECT_FALSE(*result);
        }
        EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{user}));
    }
}

// A user copy right after the host answered is the newest content: the restore leaves it.
TEST_F(ClipboardLanding, AUserCopyAfterTheHostsAnswerWins) {
    HostEditorQuirks q;
    q.copyFlavours.plain = false;  // the host writes its answer without text: the poll goes on
    q.copyFlavours.html = true;
    hostQuirks(q);
    field->setText("pick me");
    field->setSelection({5, 2});
    world.copyToPasteboard({user});
    advance(1);
    testkit::TestFuture<std::optional<CopiedText>> copied;
    keys.copySelectionText(copied.callback());
    advance(0.2);
    world.copyTextToPasteboard("newer");
    advance(1);
    auto result = copied.take();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("newer")}));
}

// The four copies of the selection (the plain copy and the HTML, RTF and web-custom-data
// round-trips) tell the host's answer from the user's own copy by one rule: every write before the
// user's next input is the host's; a copy the user makes during the poll is neither taken for the
// selection nor written over.
TEST_F(ClipboardLanding, EveryCopyOfTheSelectionTellsTheHostsAnswerFromTheUsersCopy) {
    enum class Kind { text, html, rtf, webCustomData };
    enum class Scene { hostCopy, noHostCopy, userCopyDuringPoll, severalWrites };
    auto shared = std::make_shared<KeySynthesizer>(env.sharedDesktop(), env.sharedRunner(),
                                                   std::make_shared<marlow::context::CodaCaretTracker>());
    const ApplyTarget target{app->pid(), world.handle(field)};
    auto holds = [target] { return ApplyDispatch::targetHolds(target); };
    auto bytesText = [](const std::optional<PasteboardBytes>& b) {
        return b ? std::optional<std::string>(std::string(b->begin(), b->end())) : std::nullopt;
    };
    for (Kind kind : {Kind::text, Kind::html, Kind::rtf, Kind::webCustomData}) {
        for (Scene scene : {Scene::hostCopy, Scene::noHostCopy, Scene::userCopyDuringPoll, Scene::severalWrites}) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", scene " << static_cast<int>(scene));
            HostEditorQuirks q;
            q.copyFlavours.html = kind == Kind::html;
            q.copyFlavours.rtf = kind == Kind::rtf;
            q.copyFlavours.webCustomData = kind == Kind::webCustomData;
            if (scene == Scene::severalWrites) q.copyClears = 3;
            hostQuirks(q);
            field->setText("pick me");
            // With nothing selected the host's copy writes nothing.
            const bool selected = scene == Scene::hostCopy || scene == Scene::severalWrites;
            field->setSelection(selected ? Range{5, 2} : Range{7, 0});
            world.copyToPasteboard({user});
            advance(1);  // the user's copy is well before the program's

            auto task = std::make_shared<ApplyTask>(env.sharedRunner());
            std::optional<bool> answered;
            // What the copy was taken to hold (absent: nothing); unset while nobody asked.
            std::optional<std::optional<std::string>> seen;
            auto readField = [this] { return field->text(); };
            switch (kind) {
                case Kind::text:
                    shared->copySelectionText([&](std::optional<CopiedText> copied) {
                        seen = copied ? std::optional<std::string>(copied->plain) : std::nullopt;
                        answered = copied.has_value();
                    });
                    break;
                case Kind::html: {
                    HTMLRoundTrip trip;
                    trip.plain = "new";
                    trip.makePayload = [&](const std::optional<std::string>& html, std::string_view) -> std::optional<RichPayload> {
                        seen = html;
                        return std::nullopt;
                    };
                    trip.readField = readField;
                    shared->reformatSelectionViaClipboard(task, trip, holds, [&](bool ok) { answered = ok; });
                    break;
                }
                case Kind::rtf: {
                    RTFRoundTrip trip;
                    trip.plain = "new";
                    trip.copyType = std::string(PasteboardType::rtf);
                    trip.makePayload = [&](const std::optional<PasteboardBytes>& data) -> std::optional<RichPayload> {
                        seen = bytesText(data);
                        return std::nullopt;
                    };
                    trip.readField = readField;
                    shared->reformatSelectionViaRTFClipboard(task, trip, holds, [&](bool ok) { answered = ok; });
                    break;
                }
                case Kind::webCustomData:
                    shared->reformatSelectionViaWebCustomData(
                        task, "new",
                        [&](const std::optional<PasteboardBytes>& container) {
                            seen = bytesText(container);
                            return std::optional<PasteboardBytes>();
                        },
                        [this] { return field->text() != "pick me"; }, holds, [&](bool ok) { answered = ok; });
                    break;
            }
            if (scene == Scene::userCopyDuringPoll) {
                advance(0.1);
                world.copyTextToPasteboard("the user's new copy");
            }
            advance(3);

            ASSERT_TRUE(answered);
            const bool roundTrip = kind != Kind::text;
            if (scene == Scene::userCopyDuringPoll) {
                EXPECT_FALSE(*answered);
                EXPECT_FALSE(seen && *seen) << "the user's copy is not the selection";
                EXPECT_EQ(field->text(), "pick me") << "nothing pasted";
                EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{textItem("the user's new copy")}));
                continue;
            }
            std::optional<std::string> hostAnswer;
            if (selected) {
                switch (kind) {
                    case Kind::text: hostAnswer = "me"; break;
                    case Kind::html: hostAnswer = HostEditorFlavours::html("me"); break;
                    case Kind::rtf: hostAnswer = HostEditorFlavours::rtf("me"); break;
                    case Kind::webCustomData: hostAnswer = HostEditorFlavours::webCustomData(q.webCustomDataType, "me"); break;
                }
            }
            ASSERT_TRUE(seen);
            EXPECT_EQ(*seen, hostAnswer);
            EXPECT_EQ(*answered, roundTrip || selected);
            EXPECT_EQ(field->text(), !roundTrip ? "pick me" : selected ? "pick new" : "pick menew");
            EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{user})) << "the user's clipboard is back";
        }
    }
}

}  // namespace clipboard_landing_test
