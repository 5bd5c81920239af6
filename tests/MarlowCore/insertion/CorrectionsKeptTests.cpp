// Every correction of a list reaches the corrected paragraph, and only Electron document
// applications outside a browser have their paragraph selected and written again.
#include <gtest/gtest.h>

#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/EditPlanning.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"

namespace correctionskepttests {

using marlow::engine::WritingIssue;
using marlow::insertion::CorrectionApplyStrategy;
using marlow::insertion::CorrectionStrategyFacts;
using platform::Range;
using Preference = marlow::profiles::CorrectionWritePreference;

// An empty word with a zero-length range describes a pure insertion, and a word with its own
// length describes a replacement. The third field is the same for each issue built here, so the
// cases differ only in text, position and order.
WritingIssue fix(std::string word, std::string replacement, Range range) {
    return WritingIssue{std::move(word), std::move(replacement), "grammar", range};
}

}  // namespace correctionskepttests

namespace corrections_kept_tests {
using namespace correctionskepttests;

// Runs lists of issues through correctionApplyPlan and compares the whole resulting paragraph, so
// a dropped, doubled or shifted correction shows up as a text difference.
TEST(CorrectionsKept, AnInsertionAndAReplacementAtOneOffsetAreBothApplied) {
    const std::string text = "I saw cat today";
    struct Case {
        const char* name;
        std::vector<WritingIssue> issues;
        std::string expected;
    };
    // Both ranges start at offset 6, the "c" of "cat", but the insertion has length 0 and so
    // covers no character of the replacement. They therefore count as neighbours, not as an
    // overlap. Either list order has to give "the dog": the inserted text stands before the
    // replaced word.
    const WritingIssue article = fix("", "the ", Range{6, 0});
    const WritingIssue noun = fix("cat", "dog", Range{6, 3});
    const std::vector<Case> cases{
        {"insertion first", {article, noun}, "I saw the dog today"},
        {"replacement first", {noun, article}, "I saw the dog today"},
        {"with one more before them", {article, fix("saw", "see", Range{2, 3}), noun}, "I see the dog today"},
        {"an insertion where a replacement ends", {fix("cat", "dog", Range{6, 3}), fix("", ",", Range{9, 0})}, "I saw dog, today"},
        {"two insertions at one offset", {fix("", "big", Range{6, 0}), fix("", " ", Range{6, 0})}, "I saw  bigcat today"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = marlow::insertion::correctionApplyPlan(text, c.issues);
        EXPECT_EQ(plan.correctedText, c.expected);
        // Each of these lists holds at least one issue, and the plan has to ask for a rearm in
        // each case.
        EXPECT_TRUE(plan.rearm);
    }
    // Two replacements that overlap still keep the first applied and skip the other.
    EXPECT_EQ(marlow::insertion::correctionApplyPlan(text, {fix("cat", "dog", Range{6, 3}), fix("cat t", "cow t", Range{6, 5})}).correctedText,
              "I saw dog today");

    // The candidate the popup shows, and writes on accept, is that paragraph.
    const auto composed = marlow::overlay::GhostRenderer::composeCandidate(text, {article, noun}, {}, "");
    // Uses the same two issues as the first case, so the popup's composition and the apply plan
    // are held to one result. If they parted, the user would accept a text other than the one
    // shown.
    EXPECT_EQ(composed.committed, "I saw the dog today");
}

// Checks the choice twice: first from hand-made facts, which pin the rule itself, then from
// application identifiers, which also depend on what is registered for them.
TEST(CorrectionsKept, StrategyFollowsTheApplicationsClasses) {
    struct Case {
        const char* name;
        CorrectionStrategyFacts facts;
        CorrectionApplyStrategy expected;
    };
    // Facts left out of an initializer keep their defaults, so each row shows just what drives its
    // result. For a document application, pasting paragraphs as HTML wins even when the electron
    // and reader facts are set. A reader's match leads to a retype inside a browser, while outside
    // one the same match leaves a native application on ranged writes. The write preference is
    // tried on facts that are otherwise default.
    const std::vector<Case> cases{
        {"an Electron document application", {.documentApp = true, .readerMatchesBundle = true, .electron = true},
         CorrectionApplyStrategy::selectAllRetype},
        {"an Electron document application without a reader", {.documentApp = true, .electron = true},
         CorrectionApplyStrategy::selectAllRetype},
        {"a native document application whose identifier a reader matches", {.documentApp = true, .readerMatchesBundle = true},
         CorrectionApplyStrategy::ranged},
        {"a native document application", {.documentApp = true}, CorrectionApplyStrategy::ranged},
        {"a document page a reader matches in a browser",
         {.documentApp = true, .browser = true, .host = true, .readerMatchesHost = true}, CorrectionApplyStrategy::selectAllRetype},
        {"a browser a reader matches by identifier", {.documentApp = true, .browser = true, .readerMatchesBundle = true},
         CorrectionApplyStrategy::selectAllRetype},
        {"a document page in a browser without a reader", {.documentApp = true, .browser = true, .host = true},
         CorrectionApplyStrategy::ranged},
        {"a document that pastes paragraphs as HTML",
         {.documentApp = true, .docsParagraphHTMLPaste = true, .browser = true, .host = true, .readerMatchesHost = true, .electron = true},
         CorrectionApplyStrategy::ranged},
        {"any page in a browser", {.browser = true, .host = true}, CorrectionApplyStrategy::selectAllRetype},
        {"a host without a browser identifier", {.host = true}, CorrectionApplyStrategy::selectAllRetype},
        {"an application that writes natively", {.writePreference = Preference::native}, CorrectionApplyStrategy::keystrokeReplace},
        {"an application that prefers ranged writes", {.writePreference = Preference::ranged}, CorrectionApplyStrategy::ranged},
        {"an application that prefers a retype", {.writePreference = Preference::selectAllRetype},
         CorrectionApplyStrategy::selectAllRetype},
    };
    // The name is streamed into the failure message, and EXPECT lets the remaining rows run after
    // a mismatch.
    for (const auto& c : cases) EXPECT_EQ(marlow::insertion::correctionApplyStrategy(c.facts), c.expected) << c.name;

    // The facts as the registry gives them for real applications.
    EXPECT_EQ(marlow::insertion::correctionApplyStrategy("", "notion.id", std::nullopt), CorrectionApplyStrategy::selectAllRetype);
    // An Electron editor for documents, so it takes the retype like the first rows of the table.
    EXPECT_EQ(marlow::insertion::correctionApplyStrategy("", "md.obsidian", std::nullopt), CorrectionApplyStrategy::selectAllRetype);
    // A native document application: it has to stay on ranged writes, since selecting the whole
    // paragraph and typing it again is kept for the Electron ones.
    EXPECT_EQ(marlow::insertion::correctionApplyStrategy("", "com.apple.Pages", std::nullopt), CorrectionApplyStrategy::ranged);
    EXPECT_EQ(marlow::insertion::correctionApplyStrategy("", "net.shinyfrog.bear", std::nullopt), CorrectionApplyStrategy::ranged);
}

}  // namespace corrections_kept_tests
