/*
 * Checks what RecordedAXSource answers from a recorded fixture and which shared state it changes
 * on the way. Focus is recorded as a path of child indices with an optional caret; the source
 * walks the path from the root and splits the text of the element it reaches. Constructing a
 * source resets the caret tracker passed to it, while getVisibleWindowText writes the stored mail
 * address or the Telegram header cache, depending on what the recording holds. Those two stores
 * are static and outlive each source, so the tests seed them before the call they examine.
 */
#include <gtest/gtest.h>

#include "tests/support/AXFixtureBuilder.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "tests/support/TestSupport.hpp"

namespace recorded_axsource_tests {
using namespace marlow;
using namespace marlow::accessibility;
using namespace marlow::context;
using namespace marlow::profiles;
using namespace veilo;

using testsupport::AXNode;
using testsupport::makeFixture;

namespace {

// A root with two children; the second has children of its own.
AXNode twoBranches() {
    // Paths used below: an empty path is the window, {1} the group, and {1, 0} the text area with
    // "hello world".
    return AXNode("AXWindow").title("Window").children({
        AXNode("AXStaticText").value("first"),
        AXNode("AXGroup").children({AXNode("AXTextArea").value("hello world"), AXNode("AXButton")}),
    });
}

// A missing caret still records a focused element, only without a selection.
AXFixture withFocus(std::vector<std::int64_t> path, std::optional<std::int64_t> caret) {
    auto f = makeFixture("App", "com.example.App", twoBranches());
    f.focused = AXFixture::Focused{std::move(path), caret};
    return f;
}

}  // namespace

TEST(RecordedAXSource, AnswersTheRecordedApplication) {
    CodaCaretTracker coda;
    RecordedAXSource source(makeFixture("Notes", "com.apple.Notes", twoBranches()), coda);
    EXPECT_EQ(source.activeAppName(), "Notes");
    EXPECT_EQ(source.activeBundleID(), "com.apple.Notes");
    EXPECT_EQ(source.root()->title(), "Window");
    RecordedAXSource noBundle(makeFixture("Notes", std::nullopt, twoBranches()), coda);
    EXPECT_FALSE(noBundle.activeBundleID());
}

TEST(RecordedAXSource, WithoutFocusThereIsNoFocusedElementAndAnEmptySplit) {
    CodaCaretTracker coda;
    RecordedAXSource source(makeFixture("App", "com.example.App", twoBranches()), coda);
    EXPECT_FALSE(source.systemWideFocusedElement());
    // The bundle identifier is reported even when there is no focus; only the text before and
    // after the caret is empty.
    EXPECT_EQ(source.caretSplit(), (CaretRead{"", "", "com.example.App", std::nullopt}));
}

TEST(RecordedAXSource, FocusPathLeadsToTheElementThatCarriesTheCaret) {
    CodaCaretTracker coda;
    RecordedAXSource source(withFocus({1, 0}, 4), coda);
    auto focused = source.systemWideFocusedElement();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->stringValue(), "hello world");
    // A recorded caret is answered as a selection of length zero at that offset.
    EXPECT_EQ(focused->selectedTextRange(), (platform::Range{4, 0}));
    EXPECT_TRUE(focused->isSameElement(*source.root()->childElements()[1]->childElements()[0]));
    // Caret 4 cuts "hello world" into "hell" and "o world"; the last field, the host, stays unset
    // for a recorded source.
    EXPECT_EQ(source.caretSplit(), (CaretRead{"hell", "o world", "com.example.App", std::nullopt}));
}

TEST(RecordedAXSource, OutOfRangePathIndicesAreSkippedAndLogged) {
    CodaCaretTracker coda;
    testsupport::ScopedLogCapture logs;
    // The root has only children 0 and 1, so index 5 is dropped and the walk ends where it began.
    // The caret then belongs to the root.
    RecordedAXSource source(withFocus({5}, 2), coda);
    auto focused = source.systemWideFocusedElement();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(focused->isSameElement(*source.root()));
    EXPECT_EQ(focused->selectedTextRange(), (platform::Range{2, 0}));
    EXPECT_TRUE(logs.contains("recorded source: focus path index 5 out of range at depth 0 \u2014 2 children"));

    // The walk goes on from the same element: [-1, 1, 0] ends where [1, 0] does.
    RecordedAXSource skipping(withFocus({-1, 1, 0}, std::nullopt), coda);
    EXPECT_EQ(skipping.systemWideFocusedElement()->stringValue(), "hello world");
    EXPECT_FALSE(skipping.systemWideFocusedElement()->selectedTextRange());
}

TEST(RecordedAXSource, ConstructionResetsTheCodaCaretTracker) {
    CodaCaretTracker coda;
    // Makes the tracker differ from a fresh one, so the comparison below can only hold if the
    // constructor reset it.
    coda.storeBaseline("stale text", 3);
    RecordedAXSource source(withFocus({}, 0), coda);
    EXPECT_EQ(coda.state(), CodaCaretTracker::State{});
}

TEST(RecordedAXSource, LoadingAMissingFileFailsBeforeAnythingIsReset) {
    CodaCaretTracker coda;
    coda.storeBaseline("kept", 1);
    testsupport::TempDir dir;
    // Loading reports a missing file as an error value, and the tracker is untouched because no
    // source was constructed.
    auto source = RecordedAXSource::load(dir / "missing.json", coda);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().kind, AXFixtureError::Kind::unreadable);
    EXPECT_EQ(coda.state().lastVisual, "kept");
    coda.reset();
}

TEST(RecordedAXSource, VisibleWindowTextSetsTheMailAddressOfTheRecording) {
    CodaCaretTracker coda;
    auto fixture = makeFixture("Mail", "com.apple.mail", twoBranches());
    fixture.recordedSignedInEmail = "sam@example.com";
    // Cleared first, so the address found afterwards must have been written by the call.
    MailContextProvider::setSignedInEmail(std::nullopt);
    RecordedAXSource(fixture, coda).getVisibleWindowText();
    EXPECT_EQ(MailContextProvider::signedInEmail(), "sam@example.com");

    // Without one the stored address is cleared; an empty list of recognised rows takes the same road.
    fixture.recordedSignedInEmail.reset();
    // The list is present but empty. It is the lack of rows, not the lack of a list, that lets the
    // call clear the address set in the first half.
    fixture.recordedOCR = std::vector<AXFixture::OCRRow>{};
    RecordedAXSource(fixture, coda).getVisibleWindowText();
    EXPECT_FALSE(MailContextProvider::signedInEmail());
}

TEST(RecordedAXSource, RecordedRowsTakeTheTelegramRoadAndTouchNothingElse) {
    CodaCaretTracker coda;
    auto fixture = *AXFixture::load(MARLOW_FIXTURES_DIR "/ax/telegram-recorded-ocr.json");
    // Both stores get marker values, so a write by the call would show as a changed marker.
    MailContextProvider::setSignedInEmail("kept@example.com");
    TelegramContextProvider::seedHeaderCache("before");
    RecordedAXSource(fixture, coda).getVisibleWindowText();
    EXPECT_EQ(MailContextProvider::signedInEmail(), "kept@example.com");
    EXPECT_EQ(TelegramContextProvider::headerCache().headerText, "before");
    // The address would otherwise stay set for tests that run later in the same process.
    MailContextProvider::setSignedInEmail(std::nullopt);
}

TEST(RecordedAXSource, TelegramWithoutRowsSeedsTheHeaderCache) {
    CodaCaretTracker coda;
    // The second round has no recorded header and shows that the cache is overwritten with nothing
    // rather than left at "previous".
    for (auto header : {std::optional<std::string>("12 members"), std::optional<std::string>()}) {
        auto fixture = makeFixture("Telegram", "org.telegram.desktop", twoBranches());
        fixture.recordedHeaderText = header;
        TelegramContextProvider::seedHeaderCache("previous");
        RecordedAXSource(fixture, coda).getVisibleWindowText();
        // Compares the whole cache, so its first field must come out unset as well.
        EXPECT_EQ(TelegramContextProvider::headerCache(), (TelegramContextProvider::HeaderCache{std::nullopt, header}));
    }
    // Other applications leave it alone.
    TelegramContextProvider::seedHeaderCache("previous");
    RecordedAXSource(makeFixture("Slack", "com.tinyspeck.slackmacgap", twoBranches()), coda).getVisibleWindowText();
    EXPECT_EQ(TelegramContextProvider::headerCache().headerText, "previous");
}

}  // namespace recorded_axsource_tests
