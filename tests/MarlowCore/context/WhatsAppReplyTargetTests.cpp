/*
 * Checks how the message being replied to is found and added to a WhatsApp transcript as a
 * REPLY_TARGET line. The first tests give liftReplyTarget a transcript and a preview text
 * directly. The next ones build a compose area and follow the steps that obtain that preview: find
 * the dismiss button, derive the band between it and the field, and read the texts in the band
 * from the tree. The last ones run the whole reader on a simulated desktop, where the preview may
 * exist as pixels alone, or on a recorded fixture.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/ScreenCaptureAccess.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "tests/MarlowCore/context/ChatReaderTestSupport.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"

namespace whats_app_reply_target_tests {
using namespace marlow;
using namespace marlow::context;

namespace {
// Taking the address gives a plain function pointer because liftReplyTarget is static, so the
// tests can call it without an object.
const auto liftReplyTarget = &WhatsAppContextProvider::liftReplyTarget;
}  // namespace

TEST(WhatsAppReplyTarget, LiftsTheFirstMessageWhoseOpeningIsInThePreview) {
    // The last two messages open with the same words, so the cases also show that the earlier one
    // wins.
    const std::string transcript =
        "SENDER|MESSAGE\n"
        "Alice|See you\n"
        "Alice|Are you coming to the party tonight? Bring snacks\n"
        "[USER]|Are you coming to the party tonight? I asked first";
    struct Case {
        const char* name;
        std::string preview;
        std::string expected;
    };
    // The lifted line carries the whole message, "Bring snacks" included, although no preview
    // holds those words: the opening of the message is what gets compared. "See you" equals a
    // message exactly and still lifts nothing, since it has 7 characters and 12 are needed.
    const std::vector<Case> cases = {
        {"only the key must occur in the preview", "Alice\n  Are you coming to the party tonight?  ",
         transcript + "\nREPLY_TARGET|Are you coming to the party tonight? Bring snacks"},
        {"case is ignored", "ARE YOU COMING TO THE PARTY", transcript + "\nREPLY_TARGET|Are you coming to the party tonight? Bring snacks"},
        {"a preview shorter than 12 characters lifts nothing", "See you", transcript},
        {"no message matches", "Something else entirely", transcript},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(liftReplyTarget(transcript, c.preview), c.expected);
    }
}

// A message as short as "See you" is no target even when a long preview contains it. A text
// without messages or without the header line comes back unchanged, so the call can be made on any
// context.
TEST(WhatsAppReplyTarget, ShortMessagesAndNonTranscriptsAreNeverTargets) {
    EXPECT_EQ(liftReplyTarget("SENDER|MESSAGE\nAlice|See you", "Alice: See you later today"), "SENDER|MESSAGE\nAlice|See you");
    EXPECT_EQ(liftReplyTarget("", "Are you coming to the party tonight?"), "");
    EXPECT_EQ(liftReplyTarget("SENDER|MESSAGE", "Are you coming to the party tonight?"), "SENDER|MESSAGE");
    EXPECT_EQ(liftReplyTarget("Alice|Are you coming to the party tonight?", "Are you coming to the party tonight?"),
              "Alice|Are you coming to the party tonight?");
}

TEST(WhatsAppReplyTarget, KeysCountCharactersNotBytes) {
    // Sixteen characters of accented text are far more than sixteen bytes.
    const std::string transcript = "SENDER|MESSAGE\nZoé|Déjà vu, épée, café crème et thé";
    // The preview breaks off after "café", 19 characters into the message, so a match shows that
    // the opening compared is no longer than that.
    EXPECT_EQ(liftReplyTarget(transcript, "réponse à: déjà vu, épée, café"),
              transcript + "\nREPLY_TARGET|Déjà vu, épée, café crème et thé");
}

// ---------------------------------------------------------------------------------------------
// The preview beside the compose field.


namespace whatsappreplytest {

using chatreadertest::AXNode;
using chatreadertest::Scene;
using WA = WhatsAppContextProvider;

const std::string partyLine = "Are you coming to the party tonight? Bring snacks";

// The compose area: a container 400 wide at x 100 (from 400 to 600), its children, and the field
// whose top edge is `fieldTop`.
AXNode composeArea(std::vector<AXNode> siblings, double fieldTop = 560) {
    // Added after the siblings, so it is the last child. At the default top of 560 it ends at 596,
    // just inside the container's bottom edge at 600.
    siblings.push_back(AXNode("AXTextArea").frame(100, fieldTop, 400, 36).focus(0));
    return AXNode("AXGroup").frame(100, 400, 400, 200).children(std::move(siblings));
}
Scene replyScene(std::vector<AXNode> siblings, double fieldTop = 560) {
    return chatreadertest::scene(AXNode("AXWindow").frame(0, 0, 1000, 800).children({composeArea(std::move(siblings), fieldTop)}));
}
AXNode dismiss(double y, double height = 20, double x = 120) {
    return AXNode("AXButton").identifier("ReplyContextView_DismissButton").frame(x, y, 20, height);
}

TEST(WhatsAppReplyPreview, BandBetweenTheDismissButtonAndTheField) {
    const Scene s = replyScene({dismiss(500)});
    // The band starts 6 points above the button (500 - 6 = 494) and ends 2 points above the field
    // (560 - 2 = 558), which makes it 64 high. Its x and width are those of the container.
    EXPECT_EQ(WA::replyPreviewBand(s.focused, s.input), platform::Rect::make(100, 494, 400, 64));
    EXPECT_TRUE(WA::instance().isComposingReply(s.focused));
    const Scene near = replyScene({dismiss(500)}, 524);
    // With the field at 524 the band ends at 522 and is 28 high, the smallest height accepted
    // here.
    EXPECT_EQ(WA::replyPreviewBand(near.focused, near.input), platform::Rect::make(100, 494, 400, 28));
    const Scene touching = replyScene({dismiss(500)}, 523);
    // One point less gives a height of 27 and no band. isComposingReply then says false as well,
    // although the dismiss button is present.
    EXPECT_EQ(WA::replyPreviewBand(touching.focused, touching.input), std::nullopt);
    EXPECT_FALSE(WA::instance().isComposingReply(touching.focused));
}

TEST(WhatsAppReplyPreview, WhichButtonDismissesThePreview) {
    const auto button = [](std::string title, double y, double height = 20) {
        return AXNode("AXButton").title(std::move(title)).frame(200, y, 20, height);
    };
    struct Case {
        const char* name;
        std::vector<AXNode> siblings;
        std::optional<platform::Rect> expected;
    };
    // A plain button is a second choice with stricter rules. The container runs from 400 to 600,
    // so its middle is at 500: the button at 470 lies above it, and the one 60 high is too tall.
    // "Jump to latest" has the same frame as the accepted plain button and is refused for its
    // title. The button with the dismiss identifier may sit in the upper half, at 410.
    const Case cases[] = {
        {"a dismiss button too high is passed over", {dismiss(380, 130), button("", 500)}, platform::Rect::make(200, 500, 20, 20)},
        {"a scroll control never", {button("Jump to latest", 500)}, std::nullopt},
        {"a plain button above the container's middle", {button("", 470)}, std::nullopt},
        {"a plain button 60 high", {button("", 480, 60)}, std::nullopt},
        {"a dismiss button in the upper half", {dismiss(410)}, platform::Rect::make(120, 410, 20, 20)},
    };
    for (const auto& c : cases) {
        const Scene s = replyScene(c.siblings);
        EXPECT_EQ(WA::replyPreviewDismissFrame(s.focused, s.input), c.expected) << c.name;
    }
}

TEST(WhatsAppReplyPreview, TreeTextBeforeTheScreen) {
    const std::string transcript = "SENDER|MESSAGE\nAna|" + partyLine + "\n[USER]|Maybe later";
    const auto preview = [](std::string text, double y) {
        return AXNode("AXStaticText").description(std::move(text)).frame(150, y, 300, 20);
    };
    // The band runs from 494 to 558. "far above" ends at 490 and stays out, and the image lies
    // inside the band but is not a text element, so its description is not read.
    const Scene s = replyScene({dismiss(500), preview("Ana", 505), preview("Are you coming to the party tonight?", 525),
                                preview("far above", 470), AXNode("AXImage").description("Are you coming to the party").frame(150, 530, 20, 20)});
    // The texts are joined with line breaks from top to bottom. The sender's name does no harm,
    // because the message's opening only has to occur somewhere in the preview.
    EXPECT_EQ(WA::axReplyPreviewText(s.focused, s.input), "Ana\nAre you coming to the party tonight?");
    EXPECT_EQ(WA::instance().appendReplyTarget(transcript, s.root, s.focused, s.input), transcript + "\nREPLY_TARGET|" + partyLine);
    // Not a transcript: nothing is read.
    EXPECT_EQ(WA::instance().appendReplyTarget("", s.root, s.focused, s.input), "");
    // A preview that matches nothing goes on to the screen, which a recorded window does not have.
    const Scene other = replyScene({dismiss(500), preview("Something else entirely", 525)});
    EXPECT_EQ(WA::instance().appendReplyTarget(transcript, other.root, other.focused, other.input), transcript);
    EXPECT_EQ(WA::ocrReplyPreview(other.root, platform::Rect::make(100, 494, 400, 64)), std::nullopt);
}

// A WhatsApp window on the simulated desktop whose reply preview is drawn but not exposed: its
// pixels are read with text recognition.
struct WhatsAppReplyPixels : AXTest {
    veilo::SimulatedFixture shown;
    platform::sim::SimElementPtr preview;
    // Counts calls of the denied hook. A test that forbids capture and still finds 0 here has
    // shown that no capture was tried.
    int denied = 0;

    void SetUp() override {
        // Has to come first, because the lines below use the environment and the desktop that the
        // base fixture provides.
        AXTest::SetUp();
        env.desktop().simWindowServer().setScreens(
            {platform::Screen{platform::Rect::make(0, 0, 1440, 900), platform::Rect::make(0, 0, 1440, 875), 2}});
        marlow::ScreenCaptureAccess::setOnDenied([this] { ++denied; });
        // Puts the same description on the cell and on its text: the group answer is read from the
        // cell, the message from the text inside it.
        const auto cell = [](const std::string& description, double y, double x) {
            return AXNode("AXGroup").identifier("WAMessageBubbleTableViewCell").description(description).children({
                AXNode("AXStaticText").description(description).frame(x, y, 300, 30),
            });
        };
        // A narrow window: recognition reads only the band, 420 points wide.
        const auto window = AXNode("AXWindow").title("WhatsApp").frame(0, 0, 640, 800).children({
            AXNode("AXScrollArea").frame(100, 60, 420, 400).children({
                cell("Message from Ana, \u200E" + partyLine + ", 10:30, \u200EDelivered", 100, 110),
                cell("Your message, \u200EMaybe later, 10:31, \u200ERead", 160, 210),
            }),
            AXNode("AXGroup").frame(100, 400, 420, 200).children({
                AXNode("AXTextArea").frame(110, 500, 340, 40),
                AXNode("AXButton").identifier("ReplyContextView_DismissButton").frame(480, 505, 20, 20),
                AXNode("AXTextArea").value("").frame(100, 560, 420, 36).focus(0),
            }),
        });
        shown = veilo::addFixtureToDesktop(testsupport::makeFixture("WhatsApp", std::string("net.whatsapp.WhatsApp"), window), *desktop, 9701);
        // Depends on the order of the children above: the compose group is the window's second
        // child and the preview its first. Adding a node before either would make this point at
        // another element.
        preview = shown.window->children()[1]->children()[0];
        env.desktop().simWindowServer().setTextStyle(preview, platform::Font{"Lato", 16});
    }
    // The preview drawn in the band but not exposed to accessibility.
    void drawOnly() { preview->setDrawnTextOnly("Are you coming to the party tonight?"); }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it has to be cleared before the object goes
        // away; a later denial would otherwise call into a destroyed object.
        marlow::ScreenCaptureAccess::setOnDenied(nullptr);
        AXTest::TearDown();
    }
};

const std::string pixelsTranscript = "SENDER|MESSAGE\nAna|" + partyLine + "\n[USER]|Maybe later";

TEST_F(WhatsAppReplyPixels, TheDrawnBandNamesTheMessage) {
    drawOnly();
    // The tree gives no preview text here, so the REPLY_TARGET line can come from the recognised
    // pixels alone. IS_GROUP is true because one cell starts with "Message from".
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::getVisibleWindowText(),
              pixelsTranscript + "\nREPLY_TARGET|" + partyLine + "\nIS_GROUP|true");
    EXPECT_EQ(denied, 0);
}

TEST_F(WhatsAppReplyPixels, AMatchingTreePreviewCapturesNothing) {
    preview->setText("Are you coming to the party tonight?");
    // Forbidding capture makes an attempt visible: it would raise the counter, as the next test
    // shows. The line is found in the tree, so the screen is not needed.
    env.desktop().simWindowServer().setScreenCaptureAllowed(false);
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::getVisibleWindowText(),
              pixelsTranscript + "\nREPLY_TARGET|" + partyLine + "\nIS_GROUP|true");
    EXPECT_EQ(denied, 0);
}

TEST_F(WhatsAppReplyPixels, RecordingDeniedCallsTheHookOnce) {
    drawOnly();
    env.desktop().simWindowServer().setScreenCaptureAllowed(false);
    // A refused capture costs the REPLY_TARGET line and nothing else; the messages and the group
    // answer are still returned.
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::getVisibleWindowText(), pixelsTranscript + "\nIS_GROUP|true");
    EXPECT_EQ(denied, 1);
}

TEST_F(WhatsAppReplyPixels, NoWindowNumberNoCapture) {
    drawOnly();
    // With window number 0 there is nothing to capture, and the reader gives up before it asks for
    // the screen. The counter therefore stays at 0 even though capture is forbidden.
    shown.window->setWindowNumber(0);
    env.desktop().simWindowServer().setScreenCaptureAllowed(false);
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::getVisibleWindowText(), pixelsTranscript + "\nIS_GROUP|true");
    EXPECT_EQ(denied, 0);
}

// The recorded window of whatsapp-reply-preview.json: its recorded band names the message.
TEST_F(AXTest, RecordedReplyPreviewGivesItsExpectedContext) {
    marlow::context::CodaCaretTracker coda;
    auto fixture = veilo::AXFixture::load(MARLOW_FIXTURES_DIR "/ax/whatsapp-reply-preview.json");
    // The checks run from left to right, so each pointer or optional is tested before the next one
    // is reached through it, and a failed load ends the test before the lines below use the
    // fixture.
    ASSERT_TRUE(fixture && fixture->expect && fixture->expect->context);
    marlow::accessibility::RecordedAXSource source(*fixture, coda);
    EXPECT_EQ(source.getVisibleWindowText(), *fixture->expect->context);
}

}  // namespace whatsappreplytest

}  // namespace whats_app_reply_target_tests
