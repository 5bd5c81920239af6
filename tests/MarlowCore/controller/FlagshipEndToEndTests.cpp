// The whole road on the simulated desktop, through the app's own assembly: keys typed into a chat
// composer under a short conversation, the pause, the masked request (draft and window context) to
// a loopback LLM proxy, the reply's placeholders restored in the ghost drawn at the caret, Tab, and
// the paste that writes it with the user's clipboard put back. Everything real but the servers and
// the user: the signed-in session against a loopback REST backend, the app's masker (the generated
// test model installed where the app looks for it), the engine on its own executor, both pipelines,
// the accessibility readers, classifier and feature gate over a gating store, text insertion and
// the controller. Virtual time moves only when the test says so; replies of worker threads are run
// on the mock main runner as they arrive.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/TokenStore.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/accessibility/LiveAXSource.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/overlay/RephraseCoachmark.hpp"
#include "tests/support/ModelArchive.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/CompletionPipeline.hpp"
#include "MarlowCore/engine/CorrectionPipeline.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/CandidatePopupWindow.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "masking/ModelPin.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"
#include "tests/MarlowCore/controller/AssembledAppHarness.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace flagship_end_to_end_tests {
using namespace platform;
using namespace marlow;
using namespace marlow::controller;
using JsonDoc = nlohmann::json;
using testsupport::LoopbackServer;

namespace {

constexpr const char* phone = "415-555-0136";
constexpr const char* address = "10.0.0.12";
constexpr const char* typed = "Call me at 415-555-0136 about ";
// The proxy answers in the masked text's own terms: its placeholder comes back restored.
constexpr const char* replyText = "the launch plan on [IP_ADDRESS_1]";
constexpr const char* shownReply = "the launch plan on 10.0.0.12";

struct Flagship : assembled_app_harness::AssembledApp {
    sim::SimApplicationPtr app;
    sim::SimElementPtr window;
    sim::SimElementPtr composer;

    void SetUp() override {
        assemble({"com.example.Chat"}, replyText);
        ASSERT_TRUE(gating->policy().allowlist.allowedBundleIDs.contains("com.example.Chat"));

        // The chat window in front: two messages above the composer.
        app = world.addApplication({7301, "com.example.Chat", "Chat", std::nullopt});
        window = app->addWindow(sim::SimElement::make("AXWindow"));
        window->setTitle("Jordan");
        window->setFrame(Rect::make(100, 200, 1000, 500));
        auto transcript = window->addChild(sim::SimElement::make("AXGroup"));
        transcript->setFrame(Rect::make(120, 220, 800, 320));
        auto first = transcript->addChild(sim::SimElement::make("AXStaticText"));
        first->set("AXValue", std::string("Jordan: the staging box is ") + address + " if you need it");
        first->setFrame(Rect::make(130, 400, 700, 24));
        auto second = transcript->addChild(sim::SimElement::make("AXStaticText"));
        second->set("AXValue", "Jordan: when can we talk about the launch?");
        second->setFrame(Rect::make(130, 440, 700, 24));
        composer = window->addChild(sim::SimElement::make("AXTextArea"));
        composer->setFrame(Rect::make(120, 560, 800, 60));
        world.activate(app->pid());
        app->focus(composer);
    }

    std::size_t eventsNamed(std::string_view name) {
        std::size_t count = 0;
        for (const auto& request : proxyServer.requestsTo("/llm/events"))
            if (request.body.find("\"" + std::string(name) + "\"") != std::string::npos) ++count;
        return count;
    }
    std::string recognised(const Image& image) {
        TextRecognitionRequest ocr;
        ocr.usesLanguageCorrection = false;
        auto found = Desktop::current()->textRecognizer().recognize(image, ocr);
        std::string read;
        if (found)
            for (const auto& o : *found)
                if (!o.candidates.empty()) read += o.candidates.front().string + " ";
        return read;
    }
};

TEST_F(Flagship, TypedDraftIsMaskedCompletedShownAtTheCaretAndAcceptedByPaste) {
    auto& controller = *assistant.controller;
    // Signed in: the session's change hands the engine the account's names.
    signIn();
    controller.start();
    env.runner().runUntilIdle();

    // The user's clipboard: one item of two types.
    PasteboardItem item;
    item.setString(PasteboardType::string, "quarterly numbers");
    item.setString(PasteboardType::html, "<b>quarterly</b> numbers");
    auto& pasteboard = env.desktop().pasteboard();
    pasteboard.clearContents();
    ASSERT_TRUE(pasteboard.writeItems({item}));

    // One key event per character, as a keyboard gives them.
    for (std::string_view character : platform::Text::graphemes(typed)) world.userType(character);
    EXPECT_EQ(composer->text(), typed);
    advance(0.69);
    EXPECT_EQ(proxyServer.count("/llm/suggestions"), 0u) << "nothing before the pause";
    advance(0.01);
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/suggestions") >= 1; })) << allLog();
    ASSERT_EQ(proxyServer.count("/llm/suggestions"), 1u) << allLog();
    const auto request = proxyServer.requestsTo("/llm/suggestions").front();
    // The draft and the conversation around it leave the machine masked.
    EXPECT_EQ(request.body.find(phone), std::string::npos) << "the flagged value never leaves the machine: " << request.body;
    EXPECT_NE(request.body.find("[PHONE_NUMBER_1]"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("when can we talk about the launch"), std::string::npos) << "window context is sent: " << request.body;
    EXPECT_EQ(request.body.find(address), std::string::npos) << "the conversation is masked too: " << request.body;
    EXPECT_NE(request.body.find("[IP_ADDRESS_1]"), std::string::npos) << request.body;
    EXPECT_EQ(request.header("authorization"), "Bearer access-1");

    ASSERT_TRUE(settle([&] { return !controller.pendingFinalText.empty(); })) << allLog();
    const std::string ghost = controller.pendingGhost();
    EXPECT_NE(ghost.find(shownReply), std::string::npos) << "the placeholder is restored in what is shown: " << ghost;
    EXPECT_TRUE(controller.interceptor().hasPendingSuggestion);

    // The ghost is drawn at the caret: text recognition reads it from a capture of the screen around
    // the caret, where the typed text ends.
    ASSERT_TRUE(controller.isPopupVisible()) << allLog();
    auto* overlay = dynamic_cast<GhostRendererAdapter*>(assistant.renderer.get());
    ASSERT_NE(overlay, nullptr);
    auto& server = env.desktop().simWindowServer();
    const double top = ScreenGeometry::primaryHeight(server.screens());
    const Rect popup = ScreenGeometry::screenToAX(overlay->renderer()->candidatePopup()->panel()->frame(), top);
    const auto caret = veilo::AX::boundsForRange(Range{std::int64_t(Text::utf16Length(typed)), 0}, world.handle(composer));
    ASSERT_TRUE(caret) << "the composer reports its caret";
    // The pill hangs from the caret's line, under the typed text.
    EXPECT_GE(popup.minY(), caret->minY()) << "popup " << popup.minX() << "," << popup.minY() << " caret " << caret->minX() << "," << caret->minY();
    EXPECT_LE(popup.minY(), caret->maxY() + caret->size.height) << "within a line of the caret";
    EXPECT_LE(popup.minX(), caret->maxX());
    EXPECT_GE(popup.maxX(), caret->maxX());
    const Rect around = Rect::make(120, caret->minY() - 10, std::max(popup.maxX(), caret->maxX()) + 20 - 120, popup.maxY() + 10 - (caret->minY() - 10));
    auto image = server.createImage(around, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    const auto outputDir = std::filesystem::path(MARLOW_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(outputDir);
    EXPECT_TRUE(PNG::write(*image, outputDir / "flagship-ghost.png"));
    const std::string read = recognised(*image);
    EXPECT_NE(read.find("launch plan"), std::string::npos) << read;
    EXPECT_NE(read.find("about"), std::string::npos) << "the typed text beside it: " << read;
    ASSERT_TRUE(settle([&] { return eventsNamed("shown") == 1; })) << allLog();

    // Tab: the paste writes the suggestion; the user's clipboard comes back.
    const auto countBefore = pasteboard.changeCount();
    const auto deliveredBefore = world.deliveredEvents().size();
    world.userKey(KeyCode::tab);
    EXPECT_EQ(composer->text(), typed) << "the Tab is held";
    advance(0.4);
    advance(0.05);
    EXPECT_EQ(composer->text(), std::string(typed) + ghost) << allLog();
    advance(0.5);
    const auto delivered = world.deliveredEvents();
    std::size_t commandV = 0;
    for (std::size_t i = deliveredBefore; i < delivered.size(); ++i) {
        const auto& e = delivered[i].event;
        if (e.type == InputEventType::keyDown && e.keyCode == KeyCode::v && (e.flags & EventFlags::command)) ++commandV;
    }
    EXPECT_EQ(commandV, 1u) << "the host saw one Command+V";
    EXPECT_GT(pasteboard.changeCount(), countBefore) << "the paste went through the pasteboard";
    ASSERT_EQ(pasteboard.items().size(), 1u);
    EXPECT_EQ(pasteboard.items().front(), item) << "types and bytes as the user left them";
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/applied") == 1; }));
    env.runner().runUntilIdle();
    EXPECT_EQ(proxyServer.count("/llm/applied"), 1u);
    EXPECT_EQ(eventsNamed("shown"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Fields whose text must never reach the engine, through the same assembly.

struct PrivateField {
    const char* name;
    std::function<sim::SimElementPtr(const sim::SimElementPtr& window)> make;
};

struct FlagshipPrivacy : Flagship, ::testing::WithParamInterface<PrivateField> {};

TEST_P(FlagshipPrivacy, GetsNoRequestAndNoGhost) {
    auto& controller = *assistant.controller;
    signIn();
    controller.start();
    auto field = GetParam().make(window);
    app->focus(field);
    env.runner().runUntilIdle();
    for (std::string_view character : platform::Text::graphemes(typed)) world.userType(character);
    ASSERT_EQ(field->text(), typed) << "the field takes the keys";
    advance(0.7);
    // Nothing is started: a request would be in flight, or logged, as soon as the pause ends.
    EXPECT_FALSE(assistant.completionPipeline->inFlight()) << allLog();
    advance(2.0);
    EXPECT_FALSE(assistant.completionPipeline->inFlight()) << allLog();
    EXPECT_FALSE(assistant.correctionPipeline->inFlight()) << allLog();
    EXPECT_FALSE(env.log().contains("completion triggered")) << allLog();
    // What a worker might still post has its chance to arrive.
    for (int round = 0; round < 100; ++round) {
        env.runner().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(proxyServer.count("/llm/suggestions"), 0u) << allLog();
    EXPECT_FALSE(controller.isPopupVisible());
    EXPECT_TRUE(controller.pendingFinalText.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FlagshipPrivacy,
    ::testing::Values(
        PrivateField{"UserNameBesidePassword",
                     [](const sim::SimElementPtr& window) {
                         auto form = window->addChild(sim::SimElement::make("AXGroup"));
                         form->setFrame(Rect::make(120, 560, 800, 120));
                         auto user = form->addChild(sim::SimElement::make("AXTextField"));
                         user->setFrame(Rect::make(120, 560, 400, 24));
                         auto password = form->addChild(sim::SimElement::make("AXTextField"));
                         password->set("AXSubrole", "AXSecureTextField");
                         password->setFrame(Rect::make(120, 600, 400, 24));
                         return user;
                     }},
        PrivateField{"RecipientBox",
                     [](const sim::SimElementPtr& window) {
                         auto to = window->addChild(sim::SimElement::make("AXTextField"));
                         to->set("AXDescription", "To:");
                         to->setFrame(Rect::make(120, 560, 800, 24));
                         return to;
                     }},
        PrivateField{"SearchBox",
                     [](const sim::SimElementPtr& window) {
                         auto search = window->addChild(sim::SimElement::make("AXTextField"));
                         search->set("AXPlaceholderValue", "Search messages");
                         search->setFrame(Rect::make(120, 560, 800, 24));
                         return search;
                     }}),
    [](const ::testing::TestParamInfo<PrivateField>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Rows of the road's neighbours, through the same assembly.

// An application that is on no list but ships the Electron framework is known as Electron once it
// comes to the front, and gets the Electron profile.
TEST_F(Flagship, AnUnlistedElectronAppGetsTheElectronProfileWhenItComesToTheFront) {
    const auto bundle = env.home() / "Apps" / "Scratchpad.app";
    std::filesystem::create_directories(bundle / "Contents/Frameworks/Electron Framework.framework");
    const std::string bundleID = "com.example.flagship.Scratchpad";
    ASSERT_FALSE(context::AppContextRegistry::isElectronApp(bundleID));
    signIn();
    assistant.controller->start();
    auto electron = world.addApplication({7302, bundleID, "Scratchpad", "file://" + bundle.string()});
    auto editor = electron->addWindow(sim::SimElement::make("AXWindow"))->addChild(sim::SimElement::make("AXTextArea"));
    world.activate(electron->pid());
    electron->focus(editor);
    env.runner().runUntilIdle();
    EXPECT_TRUE(context::AppContextRegistry::isElectronApp(bundleID)) << allLog();
    EXPECT_NE(context::AppContextRegistry::profile(bundleID), context::AppContextRegistry::profile(std::string_view("com.example.flagship.Native")))
        << "the Electron layer is in the composed profile";
}

// In an application whose caret is found by text differences, a click tells the tracker its
// baseline no longer holds; the next typed key clears that again.
TEST_F(Flagship, AClickInACodaDocumentMarksTheCaretBaselineAndTypingClearsIt) {
    signIn();
    assistant.controller->start();
    auto coda = world.addApplication({7303, "com.superhuman.CodaApp.Desktop", "Coda", std::nullopt});
    auto doc = coda->addWindow(sim::SimElement::make("AXWindow"))->addChild(sim::SimElement::make("AXTextArea"));
    world.activate(coda->pid());
    coda->focus(doc);
    env.runner().runUntilIdle();
    ASSERT_FALSE(tracker->state().caretMovedWithoutTyping);
    platform::InputEvent click;
    click.type = InputEventType::leftMouseDown;
    world.userEvent(click);
    env.runner().runUntilIdle();
    EXPECT_TRUE(tracker->state().caretMovedWithoutTyping) << "a click moves the caret where the tracker cannot see";
    world.userType("a");
    env.runner().runUntilIdle();
    EXPECT_FALSE(tracker->state().caretMovedWithoutTyping) << "typing is the user's own edit";
    world.userKey(KeyCode::leftArrow);
    env.runner().runUntilIdle();
    EXPECT_TRUE(tracker->state().caretMovedWithoutTyping) << "a caret key moves it too";
}

// Some web composers keep a U+FEFF at the start of their value. The draft the engine gets has none,
// and the ghost hangs from the field's own caret, after the mark; Tab writes the ghost after the
// typed text.
TEST_F(Flagship, AComposerWithAByteOrderMarkBeforeTheCaretGetsItsGhostAtTheCaret) {
    auto& controller = *assistant.controller;
    signIn();
    controller.start();
    const std::string mark = "\xEF\xBB\xBF";
    composer->setText(mark);
    composer->setSelection(Range{1, 0});
    env.runner().runUntilIdle();
    for (std::string_view character : platform::Text::graphemes(typed)) world.userType(character);
    ASSERT_EQ(composer->text(), mark + typed);
    advance(0.7);
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/suggestions") >= 1; })) << allLog();
    const auto request = proxyServer.requestsTo("/llm/suggestions").front();
    EXPECT_EQ(request.body.find("\\ufeff"), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find(mark), std::string::npos) << request.body;
    ASSERT_TRUE(settle([&] { return !controller.pendingFinalText.empty(); })) << allLog();
    ASSERT_TRUE(controller.isPopupVisible()) << allLog();

    auto* overlay = dynamic_cast<GhostRendererAdapter*>(assistant.renderer.get());
    ASSERT_NE(overlay, nullptr);
    auto& server = env.desktop().simWindowServer();
    const Rect popup = ScreenGeometry::screenToAX(overlay->renderer()->candidatePopup()->panel()->frame(),
                                                  ScreenGeometry::primaryHeight(server.screens()));
    const auto caret = veilo::AX::boundsForRange(Range{std::int64_t(Text::utf16Length(mark + typed)), 0}, world.handle(composer));
    ASSERT_TRUE(caret);
    EXPECT_LE(popup.minY(), caret->maxY() + caret->size.height);
    EXPECT_LE(popup.minX(), caret->maxX());
    EXPECT_GE(popup.maxX(), caret->maxX());

    const std::string ghost = controller.pendingGhost();
    world.userKey(KeyCode::tab);
    advance(0.45);
    advance(0.5);
    // The mark is the editor's own; whether the write keeps it is the strategy's business.
    EXPECT_EQ(Text::replacingOccurrences(composer->text(), mark, ""), typed + ghost) << allLog();
}

}  // namespace

}  // namespace flagship_end_to_end_tests
