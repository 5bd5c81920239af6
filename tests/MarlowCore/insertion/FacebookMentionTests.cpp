/*
 * Checks that correcting a paragraph with a mention rewrites the text on either side and leaves
 * the mention itself in place. Each test opens a field with mention pills, starts a
 * FacebookMention record directly and advances virtual time, then compares text, pills and outcome
 * as the case needs. Where no mention can be kept, the whole paragraph is replaced, and where the
 * copied paragraph differs from the analysed one, nothing is deleted.
 */
#include <gtest/gtest.h>

#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace facebook_mention_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;

namespace {

// Each range is a start and a length in the field's text: {3, 8} is "Jane Doe" in "Hi Jane Doe".
HostEditorQuirks withPills(std::vector<Range> pills) {
    HostEditorQuirks q;
    q.mentionPills = std::move(pills);
    return q;
}

// The last value is the name that appears as "app=" in the log, whatever the simulated application
// is called.
apply::FacebookMention mention(std::string paragraph, std::string finalText) {
    return apply::FacebookMention{std::move(paragraph), std::move(finalText), "", "Facebook"};
}

}  // namespace

// The 25 characters split into a head of 3 ("Hi "), the mention of 8 and a tail of 14. The head is
// the same on both sides, and the tail grows to 17 as "thanks" becomes "thank you".
TEST_F(Dispatch, FacebookReplacesOnlyTheTailAroundAMention) {
    open("com.example.Browser", "Hi Jane Doe, thanks a lot", 25, withPills({Range{3, 8}}));
    userClipboard("user clip");
    dispatch.startApplyTask(mention("Hi Jane Doe, thanks a lot", "Hi Jane Doe, thank you a lot"), ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "Hi Jane Doe, thank you a lot");
    // The text would look the same if the mention had been typed again as plain letters; the pill
    // still being there is what proves it was kept.
    EXPECT_EQ(world.hostEditorMentionPills(field), (std::vector<Range>{{3, 8}}));
    EXPECT_TRUE(logged("facebook mention-preserving replace (both sides): tag 8 chars kept, head 3→3, tail 14→17, settlePolls=0/0")) << allLog();
    EXPECT_TRUE(logged("applied paragraph replace via Facebook mention-preserving tail replace (app=Facebook, applied=1)"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_FALSE(host->suppressed);
}

// The head grows from 3 to 6 characters, so the pill moves to 6 with its length unchanged. The
// caret ends behind the new tail: 6 + 8 + 17 = 31.
TEST_F(Dispatch, FacebookRewritesBothSidesOfTheMention) {
    open("com.example.Browser", "Hi Jane Doe, thanks a lot", 25, withPills({Range{3, 8}}));
    userClipboard("user clip");
    dispatch.startApplyTask(mention("Hi Jane Doe, thanks a lot", "Hello Jane Doe, thank you a lot"), ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "Hello Jane Doe, thank you a lot");
    EXPECT_EQ(world.hostEditorMentionPills(field), (std::vector<Range>{{6, 8}}));
    EXPECT_EQ(field->selection(), (Range{31, 0}));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

// Covers two ways to lose the single protected mention: a copy that offers plain text alone, and a
// paragraph with two pills. Both must still end with the right text.
TEST_F(Dispatch, FacebookWithoutHTMLOrWithTwoMentions) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Range> pills;
        bool plainCopy;
        std::string finalText;
    };
    const std::vector<Case> cases = {
        {"no HTML", "Hi Jane Doe, thanks a lot", {{3, 8}}, true, "Hi Jane Doe, thank you a lot"},
        {"two mentions", "Jane Doe and John Roe, thanks", {{0, 8}, {13, 8}}, false, "Jane Doe and John Roe, thank you"},
    };
    std::int32_t pid = 4500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = withPills(c.pills);
        if (c.plainCopy) {
            q.richCopy = [](std::string_view s) {
                return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::string), std::string(s)}};
            };
        }
        // Earlier cases leave their applications in the world, so each case gets its own pid. The
        // byte count can serve as the caret because these texts are ASCII.
        open("com.example.Browser", c.text, static_cast<std::int64_t>(c.text.size()), q, ++pid);
        // The list belongs to the fixture and would otherwise still hold the previous case's
        // outcome.
        outcomes.clear();
        dispatch.startApplyTask(mention(c.text, c.finalText), ApplyTarget{app->pid(), world.handle(field)});
        advance(3.0);
        EXPECT_EQ(field->text(), c.finalText);
        EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    }
    EXPECT_TRUE(logged("NO tag protected — whole paragraph replaced")) << allLog();
}

// The record claims a paragraph of 23 characters while the field holds 25 different ones. Going on
// would delete text that was never analysed, so the apply has to stop after the copy.
TEST_F(Dispatch, FacebookDriftedCopyDeletesNothing) {
    open("com.example.Browser", "Hi Jane Doe, thanks a lot", 25, withPills({Range{3, 8}}));
    const auto before = world.deliveredEvents().size();
    dispatch.startApplyTask(mention("Something else entirely", "Something better"), ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "Hi Jane Doe, thanks a lot");
    EXPECT_TRUE(logged("facebook mention-preserving replace bail: paragraph select drifted (copied 25 chars, analysed 23)")) << allLog();
    // Looks at the key code alone, so a delete with any modifiers would count too.
    std::int64_t deletes = 0;
    for (std::size_t i = before; i < world.deliveredEvents().size(); ++i) {
        if (world.deliveredEvents()[i].event.keyCode == KeyCode::deleteBackward) ++deletes;
    }
    EXPECT_EQ(deletes, 0);
    // The selection made for the copy must be collapsed again; left in place, the user's next key
    // would replace the paragraph.
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
}

}  // namespace facebook_mention_tests
