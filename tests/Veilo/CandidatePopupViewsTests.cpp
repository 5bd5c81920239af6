/*
 * Checks the small views that make up the candidate popup and the rephrase controls: shortcut
 * lookup, sizes, the blinking badge, clicks, colours, and the layout and commands of the controls.
 * Sizes are compared with formulas built on measured text widths, so they hold for whichever font
 * metrics are in use. Animation is driven by a mock-time runner, and keyboard and mouse input by
 * calling the views directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Veilo/CandidatePopupColors.hpp"
#include "Veilo/RephraseControlsView.hpp"
#include "Veilo/RephraseMode.hpp"
#include "Veilo/TabEyeBadgeView.hpp"
#include "Veilo/CandidateCloseButtonView.hpp"
#include "Veilo/VariantTagView.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace candidate_popup_views_tests {
using namespace veilo;
using platform::Rect;

namespace {
struct PopupViewsTest : ::testing::Test {
    platform::testkit::TestEnvironment env;
};
}  // namespace

TEST(RephraseMode, ShortcutTable) {
    using platform::KeyCode::five;
    using platform::KeyCode::six;
    // The key codes do not follow the digits: 1 to 4 are 18 to 21, but 5 is 23 and 6 is 22. A
    // range check from 18 upwards would give the 6 key a mode.
    EXPECT_EQ(RephraseModes::shortcut(18, true, false, false), RephraseMode::shorten);
    EXPECT_EQ(RephraseModes::shortcut(19, true, false, false), RephraseMode::improve);
    EXPECT_EQ(RephraseModes::shortcut(20, true, false, false), RephraseMode::formal);
    EXPECT_EQ(RephraseModes::shortcut(21, true, false, false), RephraseMode::friendly);
    EXPECT_EQ(RephraseModes::shortcut(five, true, false, false), RephraseMode::custom);
    EXPECT_EQ(five, 23);
    EXPECT_EQ(RephraseModes::shortcut(six, true, false, false), std::nullopt);  // 22 is the 6 key
    EXPECT_EQ(RephraseModes::shortcut(18, false, false, false), std::nullopt);
    EXPECT_EQ(RephraseModes::shortcut(18, true, true, false), std::nullopt);   // with Command or Option
    EXPECT_EQ(RephraseModes::shortcut(18, true, false, true), std::nullopt);   // the editor has the focus
    // Leaving out the last argument equals passing false, so callers without an editor need not
    // mention it.
    EXPECT_EQ(RephraseModes::shortcut(18, true, false), RephraseMode::shorten);
    EXPECT_EQ(RephraseModes::title(RephraseMode::friendly), "Friendly");
    EXPECT_EQ(RephraseModes::shortcutNumber(RephraseMode::custom), 5);
    EXPECT_EQ(RephraseModes::fromRawValue("formal"), RephraseMode::formal);
    // Raw values are case-sensitive, so a displayed title such as "Formal" cannot stand in for
    // one.
    EXPECT_EQ(RephraseModes::fromRawValue("Formal"), std::nullopt);
}

TEST_F(PopupViewsTest, BadgeSizes) {
    auto runner = env.sharedRunner();
    TabEyeBadgeView badge(runner);
    auto& fonts = platform::Desktop::current()->fonts();
    // Font size 13: max("tab" width + 6, 21) kept within 26…36, height 11.
    const double a = fonts.lineWidth("tab", badge.labelFont()) + 6;
    const double e = std::max(a, 21.0);
    // The limits apply before scaling and rounding, in the order the view must keep to for the
    // sizes below to match.
    const double expectedWidth = e >= 36 ? 36 : e < 26 ? 26 : e;
    EXPECT_EQ(badge.badgeSize(), (platform::Size{std::ceil(expectedWidth), 11}));
    // Scale 1.1 makes it 10 % larger.
    badge.setEyeScale(1.1);
    // Scaling comes before rounding up: the height 11 × 1.1 = 12.1 becomes 13, and a width at the
    // lower limit, 26 × 1.1 = 28.6, becomes 29.
    EXPECT_EQ(badge.badgeSize(), (platform::Size{std::ceil(expectedWidth * 1.1), std::ceil(11 * 1.1)}));
    badge.setEyeScale(1);
    // Font size 30: the widest badge.
    badge.setFontSize(30);
    // A larger font widens the badge up to its limit, but the height stays 11.
    EXPECT_EQ(badge.badgeSize(), (platform::Size{36, 11}));
    // The label font stays within 8…16 pt.
    badge.setFontSize(4);
    EXPECT_EQ(badge.labelFont().pointSize, 8);
    badge.setFontSize(40);
    EXPECT_EQ(badge.labelFont().pointSize, 16);
}

TEST_F(PopupViewsTest, EyeBlinksOnTheClock) {
    auto runner = env.sharedRunner();
    auto badge = std::make_shared<TabEyeBadgeView>(runner);
    EXPECT_EQ(badge->eyeOpenScale(), 1);  // never started
    badge->startAnimating();
    EXPECT_TRUE(badge->isAnimating());
    // Closed during the middle tenth of the 0.42 s blink; open after it; repeats every 4.8 s.
    runner->fastForwardBy(platform::Seconds{0.21});
    // 0.21 s is the middle of the 0.42 s blink, where the eye is at its smallest scale, 0.08, not
    // 0.
    EXPECT_NEAR(badge->eyeOpenScale(), 0.08, 1e-9);
    // The label fades faster than the eye closes: 0.08 to the power 1.7 is about 0.014, and times
    // 0.42 leaves about 0.006.
    EXPECT_NEAR(badge->labelAlpha(), std::pow(0.08, 1.7) * 0.42, 1e-9);
    runner->fastForwardBy(platform::Seconds{0.29});
    EXPECT_EQ(badge->eyeOpenScale(), 1);
    // Brings the total to 4.9 s, which is 0.1 s into the second blink, so the eye is partly closed
    // and lies strictly between the two extremes.
    runner->fastForwardBy(platform::Seconds{4.8 - 0.5 + 0.1});
    EXPECT_LT(badge->eyeOpenScale(), 1);
    EXPECT_GT(badge->eyeOpenScale(), 0.08);
    // Loading blinks every 2.4 s for 0.3 s.
    badge->setLoading(true);
    // Restarting makes the blink count from now, so 0.15 s later is the middle of the 0.3 s
    // loading blink.
    badge->stopAnimating();
    EXPECT_FALSE(badge->isAnimating());
    badge->startAnimating();
    runner->fastForwardBy(platform::Seconds{0.15});
    EXPECT_NEAR(badge->eyeOpenScale(), 0.08, 1e-9);
    // One full loading period further on, the same phase and therefore the same scale return.
    runner->fastForwardBy(platform::Seconds{2.4});
    EXPECT_NEAR(badge->eyeOpenScale(), 0.08, 1e-9);
    badge->stopAnimating();
}

TEST_F(PopupViewsTest, TagsCloseButtonAndBorder) {
    VariantTagView tag;
    // Without text the tag takes no room at all, not even its padding.
    EXPECT_EQ(tag.tagSize(), (platform::Size{0, 0}));
    tag.setText("Warm");
    const auto size = tag.tagSize();
    EXPECT_EQ(size.width, std::ceil(size.width));
    EXPECT_GT(size.width, 10);
    EXPECT_GT(size.height, 3);

    CandidateCloseButtonView close;
    close.setFontSize(30);
    EXPECT_EQ(close.glyphSide(), 9);
    // The button is the glyph plus 12 across and 15 down: 9 gives 21 by 24, and 6 gives 18 by 21.
    EXPECT_EQ(close.intrinsicContentSize(), (platform::Size{21, 24}));
    close.setFontSize(10);
    EXPECT_EQ(close.glyphSide(), 6);
    EXPECT_EQ(close.intrinsicContentSize(), (platform::Size{18, 21}));
    int clicks = 0;
    close.onClick = [&] { ++clicks; };
    close.setFrame(Rect::make(0, 0, 18, 21));
    close.mouseDown({5, 5});
    // The place of the release decides: x = 40 is outside the 18 pt width and does not count,
    // while the later release at 5 does.
    close.mouseUp({40, 5});  // released outside
    EXPECT_EQ(clicks, 0);
    close.mouseUp({5, 5});
    EXPECT_EQ(clicks, 1);

    CandidatePopupBorderView border;
    border.setFrame(Rect::make(0, 0, 200, 24));
    border.setCornerRadius(12);
    EXPECT_EQ(border.strokeRect(), Rect::make(0.5, 0.5, 199, 23));
    EXPECT_EQ(border.strokeRadius(), 11.5);
    border.setCornerRadius(0);
    // The reduced radius is held at 0 instead of going to -0.5.
    EXPECT_EQ(border.strokeRadius(), 0);
    // The border takes no hits, so clicks inside its frame can reach other views.
    EXPECT_EQ(border.hitTest({10, 10}), nullptr);

    EXPECT_EQ(CandidatePopupColors::glassFill(true).alpha, 0);
    EXPECT_EQ(CandidatePopupColors::glassFill(false), (platform::Color{1, 1, 1, 0.4}));
    EXPECT_EQ(CandidatePopupColors::capsuleBorder(true), (platform::Color{0.35, 0.35, 0.35, 0.85}));
    EXPECT_EQ(CandidatePopupColors::capsuleBorder(false), (platform::Color{0.7, 0.7, 0.7, 0.4}));
    EXPECT_EQ(CandidatePopupColors::dimmedLabel().name, "MRDimmedLabel");
    EXPECT_EQ(CandidatePopupColors::dimmedLabel().light.alpha, 0.85 * 0.4);
}

TEST_F(PopupViewsTest, ControlsLimitsRowsAndCommands) {
    auto controls = std::make_shared<RephraseControlsView>();
    controls->build();
    controls->setFrame(Rect::make(0, 0, 1000, 60));
    ASSERT_EQ(controls->buttons().size(), 5u);
    EXPECT_EQ(controls->buttons()[0]->title(), "Shorten \u21E71");
    EXPECT_EQ(controls->buttons()[0]->accessibilityLabel(), "Shorten, Shift 1");
    EXPECT_EQ(controls->buttons()[4]->toolTip(), "Custom \u00B7 Shift + 5");
    EXPECT_EQ(controls->delimiters().size(), 4u);
    EXPECT_EQ(controls->mode(), RephraseMode::improve);
    EXPECT_TRUE(controls->input()->isHidden());

    // Preferred width: every button on one row.
    double sum = 0;
    for (const auto& b : controls->buttons()) sum += b->titleWidth();
    // 4 pt of margin at both ends plus four gaps of 10 pt between the five buttons.
    EXPECT_EQ(controls->preferredWidth(), 8 + sum + 40);
    EXPECT_EQ(controls->height(controls->preferredWidth()), 22 + 4);
    // Too narrow: the rest go to the next row from x = 4, the delimiter before it hidden.
    const double narrow = 4 + controls->buttons()[0]->titleWidth() + 10 + controls->buttons()[1]->titleWidth() + 4;
    // The width fits exactly two buttons with one gap and both margins, so the third is the first
    // to wrap.
    const auto positions = controls->actionPositions(narrow);
    EXPECT_EQ(positions[1].row, 0);
    EXPECT_EQ(positions[2].row, 1);
    EXPECT_EQ(positions[2].x, 4);
    EXPECT_EQ(controls->height(narrow), (positions.back().row + 1) * 22 + 4);
    controls->setFrame(Rect::make(0, 0, narrow, 100));
    controls->layout();
    EXPECT_FALSE(controls->delimiters()[0]->isHidden());
    // Delimiter 1 stands between buttons 1 and 2, which are now on different rows; shown, it would
    // dangle at the end of the first row.
    EXPECT_TRUE(controls->delimiters()[1]->isHidden());

    // Custom: the editor; its height never below 19, measured on the placeholder when empty.
    controls->configure(RephraseMode::custom);
    EXPECT_FALSE(controls->input()->isHidden());
    EXPECT_GE(controls->inputHeight(300), 19);
    // The custom row is 34 pt with a one-line editor of 19 pt and grows by whatever the editor
    // needs beyond that: at 19 the total is 22 + 4 + 34 = 60.
    EXPECT_EQ(controls->height(1000), 22 + 4 + controls->inputHeight(1000) + 34 - 19);

    // 1,000 UTF-16 units with an emoji (two units) are fine; 1,001 are not.
    std::string text = "\U0001F600" + std::string(998, 'a');
    controls->input()->setText(text);
    controls->updateSubmit();
    // The unit of counting matters: this text is 2 + 998 = 1,000 UTF-16 units, but 1,002 bytes in
    // UTF-8 and 999 code points, so a limit in bytes would refuse it.
    EXPECT_TRUE(controls->isSubmitEnabled());
    EXPECT_EQ(controls->input()->textColor(), platform::SystemColor::label());
    controls->input()->setText(text + "b");
    controls->updateSubmit();
    EXPECT_FALSE(controls->isSubmitEnabled());
    EXPECT_EQ(controls->input()->textColor(), platform::SystemColor::red());

    // Blank instructions: disabled, Return submits nothing.
    std::vector<std::string> submitted;
    controls->onSubmit = [&](std::string s) { submitted.push_back(std::move(s)); };
    controls->input()->setText("   ");
    controls->updateSubmit();
    EXPECT_FALSE(controls->isSubmitEnabled());
    // Return is consumed even though nothing is submitted, so the key does not travel on.
    EXPECT_TRUE(controls->input()->keyDown(platform::InputEvent::key(platform::KeyCode::returnKey, true)));
    EXPECT_TRUE(submitted.empty());
    // Typing reaches the field; Return submits the trimmed text; the field keeps it.
    controls->input()->setText("");
    controls->input()->keyDown(platform::InputEvent::key(platform::KeyCode::one, true, platform::EventFlags::shift, "!"));
    EXPECT_EQ(controls->input()->text(), "!");
    controls->input()->setText("  make it warmer ");
    controls->controlTextDidChange();
    controls->input()->keyDown(platform::InputEvent::key(platform::KeyCode::returnKey, true));
    // Trimming applies to the submitted copy; the field keeps its surrounding spaces, as the next
    // check shows.
    EXPECT_EQ(submitted, std::vector<std::string>{"make it warmer"});
    EXPECT_EQ(controls->input()->text(), "  make it warmer ");
    // While an input method composes, Return and Tab are left to it.
    int accepts = 0;
    controls->onAccept = [&] { ++accepts; };
    controls->input()->setMarkedText("\u304B");
    // False means the command was not handled here, which leaves Return to confirm the composition
    // instead of submitting half-typed text.
    EXPECT_FALSE(controls->doCommand(platform::TextField::Command::insertNewline));
    EXPECT_FALSE(controls->doCommand(platform::TextField::Command::insertTab));
    EXPECT_EQ(submitted.size(), 1u);
    controls->input()->unmarkText();
    // Once the marked text is committed, the same Tab is handled and accepts the candidate.
    EXPECT_TRUE(controls->doCommand(platform::TextField::Command::insertTab));
    EXPECT_EQ(accepts, 1);
    int cancels = 0;
    controls->onCancel = [&] { ++cancels; };
    EXPECT_TRUE(controls->doCommand(platform::TextField::Command::cancelOperation));
    EXPECT_EQ(cancels, 1);
}

}  // namespace candidate_popup_views_tests
