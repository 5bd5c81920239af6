#include <gtest/gtest.h>

#include "MarlowCore/overlay/GhostRenderer.hpp"

using marlow::engine::CompletionResult;
using marlow::engine::WritingIssue;
using marlow::overlay::GhostRenderer;
using platform::Range;

namespace {
CompletionResult completion(std::string ghost, std::string replacement = {}, std::ptrdiff_t suffix = 0) {
    CompletionResult r;
    r.ghost = std::move(ghost);
    r.replacement = std::move(replacement);
    r.replaceSuffixLen = suffix;
    return r;
}
}  // namespace

TEST(ComposeCandidate, CompletionFromTheFinalText) {
    auto r = completion("ere soon");
    r.alternateGhost = "ere later";
    r.primaryTag = "Short";
    r.alternateTag = "Long";
    const auto c = GhostRenderer::composeCandidate("I will be th", {}, r, "I will be there soon");
    EXPECT_EQ(c.committed, "I will be th");
    EXPECT_EQ(c.ghost, "ere soon");
    EXPECT_TRUE(c.correctedRanges.empty());
    EXPECT_EQ(c.alternateGhost, "ere later");
    EXPECT_EQ(c.primaryTag, "Short");
    EXPECT_EQ(c.alternateTag, "Long");
}

TEST(ComposeCandidate, CorrectionMarksTheCorrectedWordsOfTheLastLine) {
    const std::vector<WritingIssue> issues = {{"recieve", "receive", "spelling", Range{2, 7}}};
    const auto c = GhostRenderer::composeCandidate("I recieve it", issues, completion(""), "");
    EXPECT_EQ(c.committed, "I receive it");
    EXPECT_EQ(c.ghost, "");
    EXPECT_EQ(c.correctedRanges, (std::vector<Range>{{2, 7}}));
    // Final text that does not end with the ghost: the corrected text is used instead.
    const auto d = GhostRenderer::composeCandidate("I recieve it", issues, completion(" now"), "Something else");
    EXPECT_EQ(d.committed, "I receive it");
    EXPECT_EQ(d.ghost, " now");
}

TEST(ComposeCandidate, ReplacedSuffixIsDroppedWithoutSplittingCharacters) {
    // The replacement comes first in the ghost; three UTF-16 units of the typed text go.
    const auto c = GhostRenderer::composeCandidate("Hello wor", {}, completion(" again", "world", 3), "Hello world again");
    EXPECT_EQ(c.committed, "Hello ");
    EXPECT_EQ(c.ghost, "world again");
    struct Case {
        const char* name;
        std::string typed;
        std::ptrdiff_t units;
        std::string committed;
    };
    const Case cases[] = {
        // A waving hand with a skin tone is four units; one unit would split it: the whole goes.
        {"inside an emoji with a modifier", "Hi \U0001F44B\U0001F3FD", 1, "Hi "},
        {"inside a surrogate pair", "Hi \U0001F600", 1, "Hi "},
        {"a whole emoji", "Hi \U0001F600", 2, "Hi "},
        {"inside a ZWJ sequence", "ok \U0001F468\u200D\U0001F469\u200D\U0001F467", 3, "ok "},
        {"a combining mark", "cafe\u0301", 1, "caf"},
        {"more than the text", "abc", 5, "abc"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(GhostRenderer::composeCandidate(k.typed, {}, completion("x", "y", k.units), "").committed, k.committed);
    }
}

TEST(ComposeCandidate, OnlyTheTypedLastLineIsComparedForRanges) {
    // The committed text from the final text is the last line; nothing was corrected.
    const auto c = GhostRenderer::composeCandidate("First line\nSecond li", {}, completion("ne here"), "Second line here");
    EXPECT_EQ(c.committed, "Second li");
    EXPECT_TRUE(c.correctedRanges.empty());
}
