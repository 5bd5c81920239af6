// The recorded mail windows under fixtures/ax/ladder/<client>/: the whole window-text ladder gives
// each fixture's "expect.context", and the same window on the simulated desktop gives the same.
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/GmailContextProvider.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "MarlowCore/context/SparkContextProvider.hpp"
#include "MarlowCore/context/YahooMailContextProvider.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"

namespace mail_ladder_fixture_tests {
using namespace marlow;
using namespace veilo;

namespace mailladdertest {

// Paths are relative to fixtures/ax/ladder/. An entry added here runs through both parameterised
// tests, so its file needs an "expect" block with a context and the kind "windowText".
const char* const mailFixtures[] = {
    "apple-mail/compose-from-identifier.json",
    "apple-mail/compose-from-title.json",
    "apple-mail/compose-signed-in-history.json",
    "apple-mail/compose-follow-up.json",
    "outlook/reply-account-picker.json",
    "outlook/reply-follow-up.json",
    "spark/reply-expanded-quote.json",
    "gmail/inline-reply.json",
    "gmail/two-lists.json",
    "yahoo-mail/thread-reply.json",
    "outlook-web/reading-pane.json",
    "outlook-web/compose-quote-5000.json",
    "outlook-web/compose-quote-9000.json",
};

// An ASSERT cannot be used in a function that returns a value, so a failed load is recorded with
// EXPECT and a default fixture is returned. The caller goes on running after that and needs its
// own checks before it reads optional parts.
AXFixture loadMailFixture(const std::string& name) {
    auto fixture = AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/ax/ladder/" + name);
    EXPECT_TRUE(fixture) << name << ": " << (fixture ? "" : fixture.error().describe());
    return fixture ? *fixture : AXFixture{};
}

}  // namespace mailladdertest

// The system's full name is the test's, and the signed-in address is cleared afterwards.
struct MailLadderTest : AXTest, ::testing::WithParamInterface<const char*> {
    // GoogleTest makes a new object of this type for each test. As a member, the override is in
    // place before SetUp and lasts until after TearDown.
    mailtest::ScopedFullName name{""};
    void TearDown() override {
        // The address is static state of the provider and outlives the test object. Without this
        // reset, one fixture's address could decide who counts as the user in the next.
        context::MailContextProvider::setSignedInEmail(std::nullopt);
        AXTest::TearDown();
    }
};


TEST_P(MailLadderTest, ReplayGivesTheRecordedContext) {
    context::CodaCaretTracker coda;
    const AXFixture fixture = mailladdertest::loadMailFixture(GetParam());
    // Both levels are checked before the last line reads through them. ASSERT leaves the test at
    // once, where EXPECT would go on to the dereference.
    ASSERT_TRUE(fixture.expect && fixture.expect->context) << GetParam();
    ASSERT_EQ(fixture.expect->kind, "windowText");
    // The source is built from the fixture and the tracker, and is declared after both so that it
    // is destroyed first.
    accessibility::RecordedAXSource source(fixture, coda);
    EXPECT_EQ(source.getVisibleWindowText(), *fixture.expect->context);
}

// This compares the two roads with each other and not with the recorded context. If it fails while
// the replay test passes for the same fixture, the difference lies on the live road.
TEST_P(MailLadderTest, LiveAndRecordedRoadsAnswerAlike) {
    context::CodaCaretTracker coda;
    const AXFixture fixture = mailladdertest::loadMailFixture(GetParam());
    accessibility::RecordedAXSource recorded(fixture, coda);
    const std::string fromRecording = recorded.getVisibleWindowText();
    // With capture refused, a matching answer cannot rest on the pixels of the window. It has to
    // come from the accessibility tree.
    desktop->windowServer().setScreenCaptureAllowed(false);
    addFixtureToDesktop(fixture, *desktop, 9841);
    EXPECT_EQ(accessibility::AccessibilityReader::getVisibleWindowText(), fromRecording);
    // A read that timed out could leave part of the tree unread, so equal text alone is not
    // enough.
    EXPECT_EQ(AX::axTimeouts(), 0);
}

// Each path becomes its own instance of both TEST_P bodies, so the thirteen fixtures give 26
// tests.
INSTANTIATE_TEST_SUITE_P(Mail, MailLadderTest, ::testing::ValuesIn(mailladdertest::mailFixtures));

// The proactive answers of each reader over its own fixtures.
TEST_F(AXTest, MailReadersAnswerTheProactiveQuestionsOnTheirFixtures) {
    // This test runs on plain AXTest, which lacks the member that MailLadderTest has, so it sets
    // the override itself before any reader is asked.
    mailtest::ScopedFullName name("");
    context::CodaCaretTracker coda;
    // The two flags are separate answers. A composer can be no reply and still not suppress, as in
    // the first three rows, and no row expects both to be true.
    struct Row {
        const char* fixture;
        const context::AppContextProvider* reader;
        bool suppresses;
        bool composingReply;
    };
    const Row rows[] = {
        // The To field names Jane, who wrote in the quoted history.
        {"apple-mail/compose-from-identifier.json", &context::MailContextProvider::instance(), false, false},
        // The To field cannot be found behind the long list: fire.
        {"outlook/reply-account-picker.json", &context::OutlookContextProvider::instance(), false, false},
        // A reply subject and a recipient in the quote.
        {"spark/reply-expanded-quote.json", &context::SparkContextProvider::instance(), false, false},
        // The composer's chip names a sender of the thread.
        {"gmail/inline-reply.json", &context::GmailContextProvider::instance(), false, true},
        // A composer outside any row.
        {"gmail/two-lists.json", &context::GmailContextProvider::instance(), true, false},
        {"yahoo-mail/thread-reply.json", &context::YahooMailContextProvider::instance(), false, true},
        // The reply is addressed to Jane, a sender of the conversation.
        {"outlook-web/reading-pane.json", &context::OutlookWebContextProvider::instance(), false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fixture);
        const AXFixture fixture = mailladdertest::loadMailFixture(row.fixture);
        accessibility::RecordedAXSource source(fixture, coda);
        const auto focused = source.systemWideFocusedElement();
        // ASSERT returns from the whole test, so a fixture without a focused element also stops
        // the rows after it.
        ASSERT_TRUE(focused);
        EXPECT_EQ(row.reader->suppressesProactive(focused, std::nullopt), row.suppresses);
        EXPECT_EQ(row.reader->isComposingReply(focused), row.composingReply);
    }
}

// Desktop clients are found by their bundle alone. For a browser the bundle says nothing about the
// mail service, so the host decides, or the window title when there is no host. Pointers are
// compared, so the registry has to hand out the shared instances themselves.
TEST(MailReaderRegistry, ReadersAreChosenByBundleAndHost) {
    namespace AppContextRegistry = context::AppContextRegistry;
    EXPECT_EQ(AppContextRegistry::provider("com.apple.mail", std::nullopt, std::nullopt, std::nullopt), &context::MailContextProvider::instance());
    EXPECT_EQ(AppContextRegistry::provider("com.microsoft.Outlook", std::nullopt, std::nullopt, std::nullopt),
              &context::OutlookContextProvider::instance());
    EXPECT_EQ(AppContextRegistry::provider("com.readdle.SparkDesktop.appstore", std::nullopt, std::nullopt, std::nullopt),
              &context::SparkContextProvider::instance());
    EXPECT_EQ(AppContextRegistry::provider("com.google.Chrome", std::nullopt, "mail.google.com", std::nullopt),
              &context::GmailContextProvider::instance());
    EXPECT_EQ(AppContextRegistry::provider("com.google.Chrome", std::nullopt, "mail.yahoo.com", std::nullopt),
              &context::YahooMailContextProvider::instance());
    EXPECT_EQ(AppContextRegistry::provider("com.google.Chrome", std::nullopt, "outlook.office365.com", std::nullopt),
              &context::OutlookWebContextProvider::instance());
    // No host is given here, so the title alone has to lead to the reader for Outlook on the web.
    EXPECT_EQ(AppContextRegistry::provider("com.google.Chrome", std::nullopt, std::nullopt, "Mail - Sam Lee - Outlook"),
              &context::OutlookWebContextProvider::instance());
}

}  // namespace mail_ladder_fixture_tests
