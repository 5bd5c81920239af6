#include <gtest/gtest.h>

#include "MarlowCore/context/WhatsAppContextProvider.hpp"

using namespace marlow;
using namespace marlow::context;

const auto liftReplyTarget = &WhatsAppContextProvider::liftReplyTarget;

TEST(WhatsAppReplyTarget, LiftsTheFirstMessageWhoseOpeningIsInThePreview) {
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
    EXPECT_EQ(liftReplyTarget(transcript, "réponse à: déjà vu, épée, café"),
              transcript + "\nREPLY_TARGET|Déjà vu, épée, café crème et thé");
}
