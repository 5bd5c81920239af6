// Strange and long replies of the LLM proxy through the app's own road on the simulated desktop:
// keys typed into a chat composer, the pause, the masked request, the reply drawn at the caret and
// Tab. The field must receive exactly what the popup drew: characters that draw nothing (or stop
// the drawing) never reach it, and a reply longer than a ghost can show is not offered at all.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/CompletionPipeline.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "Veilo/CandidatePopupWindow.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "tests/MarlowCore/controller/AssembledAppHarness.hpp"

namespace reply_shown_as_written_tests {
using namespace platform;
using namespace marlow;
using namespace marlow::controller;
using testsupport::LoopbackServer;

namespace {

constexpr const char* typedDraft = "Let us talk about ";

// One run of addresses that the masker takes as one value of 413 characters.
std::string addressRun() {
    std::string run;
    for (int i = 0; i < 18; ++i) run += "10.0.0.12 192.168.1.24 ";
    run.pop_back();
    return run;
}

struct ReplyCase {
    const char* name;
    std::string reply;
    // What the popup shows and Tab writes; none: no suggestion at all.
    std::optional<std::string> shown;
    // A word that text recognition reads in the drawn popup.
    const char* readBack = "";
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// A reply that repeats the first address placeholder of the request.
constexpr const char* repeatsPlaceholder = "<repeat the request's person placeholder>";

std::string twoHundredKilobytes() {
    std::string reply;
    while (reply.size() < 200'000) reply += "the launch plan and the hidden tail ";
    return reply;
}

struct ReplyRoad : assembled_app_harness::AssembledApp, ::testing::WithParamInterface<ReplyCase> {
    sim::SimApplicationPtr app;
    sim::SimElementPtr window;
    sim::SimElementPtr composer;

    void SetUp() override {
        const auto& c = GetParam();
        const bool repeats = c.reply == repeatsPlaceholder;
        assemble({"com.example.Chat"}, repeats ? std::string() : c.reply);
        if (repeats) {
            proxyServer.route("POST", "/llm/suggestions", [](const LoopbackServer::Request& request) {
                std::smatch found;
                const std::regex placeholder(R"(\[IP_ADDRESS_[0-9]+\])");
                const std::string token = std::regex_search(request.body, found, placeholder) ? found.str() : "[IP_ADDRESS_1]";
                // 500 repeats are 7,500 characters, within what a ghost shows; restored they would
                // be 200,000.
                std::string content;
                for (int i = 0; i < 500; ++i) content += token + " ";
                return LoopbackServer::Reply(
                    200, nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}, {"suggestionId", "sugg-1"}}.dump());
            });
        }
        app = world.addApplication({7302, "com.example.Chat", "Chat", std::nullopt});
        window = app->addWindow(sim::SimElement::make("AXWindow"));
        window->setTitle("Crew");
        window->setFrame(Rect::make(100, 200, 1000, 500));
        auto transcript = window->addChild(sim::SimElement::make("AXGroup"));
        transcript->setFrame(Rect::make(120, 220, 800, 320));
        auto first = transcript->addChild(sim::SimElement::make("AXStaticText"));
        first->set("AXValue", "the staging boxes: " + addressRun());
        first->setFrame(Rect::make(130, 400, 700, 24));
        auto second = transcript->addChild(sim::SimElement::make("AXStaticText"));
        second->set("AXValue", "when can we go over the launch plan?");
        second->setFrame(Rect::make(130, 440, 700, 24));
        composer = window->addChild(sim::SimElement::make("AXTextArea"));
        composer->setFrame(Rect::make(120, 560, 800, 60));
        world.activate(app->pid());
        app->focus(composer);
    }

    std::shared_ptr<veilo::CandidatePopupWindow> popup() {
        auto* overlay = dynamic_cast<GhostRendererAdapter*>(assistant.renderer.get());
        return overlay ? overlay->renderer()->candidatePopup() : nullptr;
    }

    // The popup's own pixels left of the Tab badge (which animates): its committed and ghost text.
    Image textPixels(veilo::CandidatePopupWindow& shown) {
        auto& server = env.desktop().simWindowServer();
        const double top = ScreenGeometry::primaryHeight(server.screens());
        const Rect frame = ScreenGeometry::screenToAX(shown.panel()->frame(), top);
        const double textEnd = 8 + shown.textView()->computeLayout().ghostEndX;
        const Rect area = Rect::make(frame.minX(), frame.minY(), textEnd, frame.size.height);
        auto image = server.createImage(area, WindowListOption::includingWindow, shown.windowID(), WindowImageOption::bestResolution);
        return image ? *image : Image{};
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

TEST_P(ReplyRoad, TheFieldReceivesWhatThePopupDrew) {
    const auto& c = GetParam();
    auto& controller = *assistant.controller;
    signIn();
    controller.start();
    env.runner().runUntilIdle();

    for (std::string_view character : platform::Text::graphemes(typedDraft)) world.userType(character);
    ASSERT_EQ(composer->text(), typedDraft);
    advance(0.7);
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/suggestions") >= 1; })) << allLog();
    const auto request = proxyServer.requestsTo("/llm/suggestions").front();
    EXPECT_EQ(request.body.find("192.168.1.24"), std::string::npos) << "the addresses leave the machine masked";
    EXPECT_NE(request.body.find("[IP_ADDRESS_"), std::string::npos) << request.body;

    if (!c.shown) {
        // Nothing is offered: the request ends without a suggestion, and Tab writes none of it.
        ASSERT_TRUE(settle([&] { return env.log().contains("reply too long") || env.log().contains("once restored"); }))
            << allLog();
        ASSERT_TRUE(settle([&] { return !assistant.completionPipeline->inFlight(); })) << allLog();
        env.runner().runUntilIdle();
        EXPECT_TRUE(controller.pendingFinalText.empty()) << controller.pendingFinalText.size();
        EXPECT_FALSE(controller.isPopupVisible());
        world.userKey(KeyCode::tab);
        advance(0.5);
        EXPECT_LE(composer->text().size(), std::string(typedDraft).size() + 1) << "nothing of the reply is written";
        return;
    }

    ASSERT_TRUE(settle([&] { return !controller.pendingFinalText.empty(); })) << allLog();
    EXPECT_EQ(controller.pendingGhost(), *c.shown);
    ASSERT_TRUE(controller.isPopupVisible()) << allLog();
    auto shown = popup();
    ASSERT_TRUE(shown);
    const Image drawn = textPixels(*shown);
    ASSERT_FALSE(drawn.isEmpty());
    const std::string read = recognised(drawn);
    EXPECT_NE(read.find(c.readBack), std::string::npos) << read;
    const auto presentation = shown->lastPresentation();
    ASSERT_TRUE(presentation);
    const double drawnGhostEnd = shown->textView()->computeLayout().ghostEndX;

    // Tab writes the suggestion.
    world.userKey(KeyCode::tab);
    advance(0.4);
    advance(0.05);
    EXPECT_EQ(composer->text(), std::string(typedDraft) + *c.shown) << allLog();
    advance(0.5);

    // The same place drawn with that text gives the same pixels: what was drawn is what was
    // written (a reply cut short in the drawing, at a NUL, draws fewer).
    auto reference = veilo::CandidatePopupWindow::make(env.sharedRunner());
    auto written = *presentation;
    written.ghost = *c.shown;
    reference->show(written);
    ASSERT_TRUE(reference->isVisible());
    EXPECT_DOUBLE_EQ(reference->textView()->computeLayout().ghostEndX, drawnGhostEnd);
    const Image expected = textPixels(*reference);
    EXPECT_TRUE(drawn == expected) << "the popup drew other text than the field received";
    reference->hide();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyRoad,
    ::testing::Values(
        ReplyCase{"Plain", "the launch plan and the hidden tail", "the launch plan and the hidden tail", "hidden"},
        ReplyCase{"Nul", std::string("the launch plan\0 and the hidden tail", 36), "the launch plan and the hidden tail", "hidden"},
        ReplyCase{"Controls", "the launch\b plan\x1B and\x7F the\u0085 hidden\u009B tail", "the launch plan and the", "launch"},
        ReplyCase{"TagCharacters",
                  "the launch plan\U000E0069\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065 and the hidden tail",
                  "the launch plan and the hidden tail", "hidden"},
        ReplyCase{"ZeroWidthSpaces", "the\u200B launch\u200B plan\u2060 and\uFEFF the hidden\u200B tail",
                  "the launch plan and the hidden tail", "launch"},
        ReplyCase{"TwoHundredKilobytes", twoHundredKilobytes(), std::nullopt},
        ReplyCase{"RepeatedPlaceholders", repeatsPlaceholder, std::nullopt}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace reply_shown_as_written_tests
