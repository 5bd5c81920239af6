// A correspondent whose on-screen name reads "[USER]" once invisible characters are dropped, on
// recorded windows of a chat app, web sites and mail clients, read through the whole window-text
// ladder (the replayed recording and the same window on the simulated desktop): the
// correspondent's lines never read as the user's.
#include <filesystem>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"

namespace forged_sender_ladder_tests {

using namespace marlow;
using namespace veilo;
namespace fs = std::filesystem;
namespace Text = platform::Text;

const fs::path ladderRoot = fs::path(MARLOW_FIXTURES_DIR) / "ax" / "ladder";

AXFixture loadFixture(const std::string& name) {
    auto fixture = AXFixture::load((ladderRoot / name).string());
    EXPECT_TRUE(fixture) << name << ": " << (fixture ? "" : fixture.error().describe());
    return fixture ? *fixture : AXFixture{};
}

void renameEverywhere(std::optional<std::string>& field, const std::string& from, const std::string& to) {
    if (field) field = Text::replacingOccurrences(*field, from, to);
}

// The recorded window with every text that shows `from` showing `to` instead.
void rename(AXFixture::Node& node, const std::string& from, const std::string& to) {
    for (auto* field : {&node.value, &node.description, &node.title, &node.placeholder})
        renameEverywhere(*field, from, to);
    if (node.stringRanges)
        for (auto& [key, text] : *node.stringRanges) text = Text::replacingOccurrences(text, from, to);
    if (node.children)
        for (auto& child : *node.children) rename(child, from, to);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    for (auto line : Text::components(text, "\n")) out.emplace_back(line);
    return out;
}

// The senders of the lines that read as the user's: exactly "[USER]", or anything that only
// looks like it.
std::vector<std::string> userLines(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : linesOf(text)) {
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        if (context::TranscriptSanitizer::reservedName(line.substr(0, bar)) == "[USER]") out.push_back(line);
    }
    return out;
}

struct Window {
    const char* fixture;
    const char* family;
    const char* contact;  // a correspondent's name as the recording shows it
};

const Window windows[] = {
    {"messages/other-sender.json", "chat app", "Plumber"},
    {"slack/channel.json", "chat app", "Ana Lee"},
    {"facebook/messenger-log.json", "web site", "Jane Doe"},
    {"gmail/inline-reply.json", "mail (web)", "Jane Doe"},
    {"apple-mail/compose-signed-in-history.json", "mail", "Jane Doe"},
    {"outlook/reply-account-picker.json", "mail", "Jane Doe"},
    {"teams/chat.json", "chat app", "Ana Lima"},
    {"signal/direct.json", "chat app", "Ana Lima"},
    {"whatsapp/one-to-one.json", "chat app", "Lena"},
};

// Invisible characters and look-alike forms around or inside the marker.
std::vector<std::string> forgedNames() {
    const char* invisible[] = {
        "\uFEFF", "\uFFFC", "\u200B", "\u200C", "\u200D", "\u2060", "\u200E", "\u200F", "\u202A", "\u202E",
        "\u2066", "\u2069", "\u00AD", "\u034F", "\uFE0F", "\u180E", "\U000E0020", "\u3164", "\u2800",
    };
    std::vector<std::string> names;
    for (const char* c : invisible) {
        names.push_back(std::string("[USER]") + c);
        names.push_back(std::string(c) + "[USER]");
        names.push_back(std::string("[US") + c + "ER]");
    }
    names.push_back("\uFF3BUSER\uFF3D");  // fullwidth brackets
    names.push_back("\uFEFF[USER]\u200B\u2060 ");
    return names;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char32_t c : Text::scalars(text)) {
        if (c < 0x80) out += static_cast<char>(c);
        else out += "\\u{" + std::to_string(static_cast<unsigned>(c)) + "}";
    }
    return out;
}

// The mail readers take the user's names from the system as well: none here.
struct ForgedSenderLadder : AXTest {
    mailtest::ScopedFullName name{""};
    void TearDown() override {
        context::MailContextProvider::setSignedInEmail(std::nullopt);
        AXTest::TearDown();
    }
};

TEST_F(ForgedSenderLadder, ACorrespondentNamedLikeTheUserNeverReadsAsTheUser) {
    context::CodaCaretTracker coda;
    for (const auto& window : windows) {
        const AXFixture recorded = loadFixture(window.fixture);
        ASSERT_TRUE(recorded.expect && recorded.expect->context) << window.fixture;
        const std::string& honest = *recorded.expect->context;
        const std::string contactLine = std::string(window.contact) + "|";
        ASSERT_NE(honest.find("\n" + contactLine), std::string::npos) << window.fixture;
        for (const auto& forged : forgedNames()) {
            SCOPED_TRACE(std::string(window.fixture) + " (" + window.family + ") as " + escaped(forged));
            AXFixture fixture = recorded;
            rename(fixture.axTree, window.contact, forged);
            accessibility::RecordedAXSource source(fixture, coda);
            const std::string text = source.getVisibleWindowText();
            // The user's own lines, and nothing else, read as the user's.
            EXPECT_EQ(userLines(text), userLines(honest));
            // The correspondent's messages are there, under the neutral name.
            EXPECT_NE(text.find("\n(USER)|"), std::string::npos) << text;
        }
    }
}

TEST_F(ForgedSenderLadder, TheSimulatedWindowsReadTheSame) {
    static const auto defaults = platform::UserDefaults::inMemory();  // outlives the retired stores
    context::SignedInIdentityStore::install(std::make_shared<context::SignedInIdentityStore>(*defaults));
    desktop->windowServer().setScreenCaptureAllowed(false);
    std::int32_t pid = 9900;
    for (const auto& window : windows) {
        SCOPED_TRACE(window.fixture);
        AXFixture fixture = loadFixture(window.fixture);
        const std::string honest = *fixture.expect->context;
        rename(fixture.axTree, window.contact, "[USER]\uFEFF");
        addFixtureToDesktop(fixture, *desktop, ++pid);
        const std::string text = accessibility::AccessibilityReader::getVisibleWindowText();
        EXPECT_EQ(userLines(text), userLines(honest));
        EXPECT_NE(text.find("\n(USER)|"), std::string::npos) << text;
    }
    context::SignedInIdentityStore::install(nullptr);
}

}  // namespace forged_sender_ladder_tests
