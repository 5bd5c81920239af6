/*
 * Turns one AttentionContent into a tree of views and builds the whole tree again whenever the
 * content or the help bubble changes. The content's body variant picks one of two layouts in
 * build(), which share the header and the button helper and end up in the same brand window.
 * Button clicks leave through the onAction callback with their kind and are not acted on here. The
 * help link and the layer that closes the bubble stay inside: they change showHelp_ and call
 * rebuild().
 */
#include "MarlowCore/ui/AttentionCardView.hpp"

#include <algorithm>

#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/BrandCard.hpp"
#include "MarlowCore/ui/BrandWindow.hpp"
#include "MarlowCore/ui/HelpTooltip.hpp"
#include "MarlowCore/ui/OnboardingIcons.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::ui {

using platform::FrameView;
using platform::LayoutViewPtr;
using platform::Rect;
using platform::Size;
using W = platform::FontWeight;

namespace {

// The help bubble's text (the support address is a setting).
StyledText attentionHelpText() { return supportHelpText(UIStrings::attentionHelpTrail); }

// The click handler holds copies of the callback and the kind, so it doesn't depend on the
// content, which setContent() may replace. With an empty callback a click does nothing.
std::shared_ptr<BrandButton> actionButton(const AttentionAction& action, BrandButtonStyle style,
                                          const std::function<void(AttentionActionKind)>& onAction) {
    auto kind = action.kind;
    auto button = std::make_shared<BrandButton>(action.label, style, [onAction, kind] {
        if (onAction) onAction(kind);
    });
    button->setEnabled(action.enabled);
    return button;
}

// A null eyebrow means the hero layout. The gap above the title depends on what stands there: 16
// points below the icon, or 26 below the eyebrow, which then takes the 16 itself.
LayoutViewPtr attentionHeader(const AttentionContent& c, const std::string* eyebrow) {
    std::vector<LayoutViewPtr> items{IconTile(c.symbol)};
    auto title = centredText(c.title, Brand::serif(23), Brand::ink, 0, std::nullopt, -0.23);
    if (eyebrow) {
        items.push_back(spaced(16, platform::Label(*eyebrow, Brand::sans(11.5, W::semibold), Brand::eyebrow,
                                                   platform::TextStyle{.tracking = 0.46})));
        items.push_back(spaced(26, title));
    } else {
        items.push_back(spaced(16, title));
    }
    items.push_back(spaced(10, centredText(c.message, Brand::sans(14, W::regular), Brand::bodyText, 5)));
    return platform::VStack(std::move(items), 0);
}

// The dot and the status text follow row.granted, but the trailing side follows row.action: a
// button if there is one, else the checkmark. Content for a permission that isn't granted
// therefore has to carry an action, or the checkmark would stand beside the "not granted" text.
LayoutViewPtr statusBox(const PermissionRow& row, const std::function<void(AttentionActionKind)>& onAction) {
    auto texts = platform::VStack({platform::Label(row.label, Brand::sans(13.5, W::semibold), Brand::ink),
                                   platform::Label(row.granted ? UIStrings::on : UIStrings::notGranted,
                                                   Brand::sans(12, W::regular), row.granted ? Brand::grantedText : Brand::warnText)},
                                  2, platform::HorizontalAlignment::leading);
    LayoutViewPtr trailing;
    if (row.action) {
        trailing = actionButton(*row.action, BrandButtonStyle::smallOutline, onAction);
    } else {
        trailing = platform::Frame(platform::ZStack({filledCircle(26, Brand::granted),
                                                     SystemSymbols::image("checkmark", 12, Brand::ink, true)}),
                                   FrameView::Options{.width = 26, .height = 26});
        // The row already says "On".
        trailing->setAccessibilityHidden(true);
    }
    auto stack = platform::HStack({filledCircle(9, row.granted ? Brand::granted : Brand::warn), texts, platform::Spacer(12), trailing}, 12);
    return brandCardSurface(platform::Frame(stack, FrameView::Options{.padding = {13, 14, 13, 14}}));
}

}  // namespace

// The total is raised to 1 first, so the clamp's upper bound can't fall below its lower one. Index
// 1 of 2 gives 2 dots with 1 solid; index 3 of 0 gives 1 dot, solid; a negative index gives no
// solid dot.
PageDotCount pageDots(PermissionPage page) {
    const int dots = std::max(page.total, 1);
    return {dots, std::clamp(page.index, 0, dots)};
}

LayoutViewPtr PageDots(PermissionPage page) {
    const PageDotCount count = pageDots(page);
    std::vector<LayoutViewPtr> dots;
    // Comparing with the unclamped index gives the same number of solid dots as count.solid,
    // because k stays between 1 and count.dots.
    for (int k = 1; k <= count.dots; ++k) dots.push_back(filledCircle(6, k <= page.index ? Brand::ink : withAlpha(Brand::ink, 0.22)));
    auto row = platform::HStack(std::move(dots), 7);
    // One element for the whole row: the step it stands for.
    row->setAccessibilityRole("AXGroup");
    row->setAccessibilityLabel(UIStrings::stepOf(page.index, page.total));
    return row;
}

AttentionCardView::AttentionCardView(AttentionContent content, std::function<void(AttentionActionKind)> onAction, bool showingHelp)
    : content_(std::move(content)), onAction_(std::move(onAction)), showHelp_(showingHelp) {
    // build() reads the content, the callback and showHelp_, so it runs after all three are set.
    // The tree becomes a subview only at the first placeChildren().
    body_ = build();
}

Size AttentionCardView::sizeThatFits(platform::ProposedSize proposal) { return body_->sizeThatFits(proposal); }
// Runs on each layout pass and from rebuild(). The superview test keeps a body that is already
// attached from being added again.
void AttentionCardView::placeChildren() {
    if (body_->superview().get() != this) addSubview(body_);
    body_->place(bounds());
}

// showHelp_ is left as it is, so an open bubble stays open if the new content has a help link too.
void AttentionCardView::setContent(AttentionContent content) {
    content_ = std::move(content);
    rebuild();
}

// The old tree has to be detached before body_ is overwritten: afterwards nothing here could reach
// it, and it would stay on screen under the new one. The new tree is placed at once, without
// waiting for a layout pass.
void AttentionCardView::rebuild() {
    body_->removeFromSuperview();
    body_ = build();
    placeChildren();
    setNeedsDisplay();
}

// The handlers made here capture this without owning it, so the returned tree must not be used
// after the card is gone.
LayoutViewPtr AttentionCardView::build() {
    LayoutViewPtr layout;
    if (const auto* hero = std::get_if<AttentionBody::Hero>(&content_.body.value)) {
        std::vector<LayoutViewPtr> buttons{actionButton(hero->primary, BrandButtonStyle::primaryDark, onAction_)};
        if (hero->secondary) buttons.push_back(actionButton(*hero->secondary, BrandButtonStyle::secondaryOutline, onAction_));
        std::vector<LayoutViewPtr> items{attentionHeader(content_, nullptr), spaced(23, platform::VStack(std::move(buttons), 10))};
        if (hero->caption) items.push_back(spaced(16, platform::Label(*hero->caption, Brand::sans(12, W::regular), Brand::caption)));
        // Side padding of 102 leaves 384 of the 588 points for the text and buttons.
        layout = platform::Frame(platform::VStack(std::move(items), 0), FrameView::Options{.padding = {35, 102, 30, 102}});
    } else {
        const auto& p = std::get<AttentionBody::Permission>(content_.body.value);
        // The status box's inset of 24 adds to the 78 around the upper part. That makes 102 a
        // side, the same 384-point column as in the hero layout, while the header may be wider.
        std::vector<LayoutViewPtr> upper{attentionHeader(content_, &p.eyebrow),
                                         spaced(10, platform::Frame(statusBox(p.row, onAction_), FrameView::Options{.padding = {0, 24, 0, 24}}))};
        if (p.helpLink) {
            auto label = platform::Label(p.helpLink->label, Brand::sans(12, W::regular), Brand::muted);
            // The extra point at the bottom makes room for the underline, which would otherwise
            // run through the label's last row.
            auto underlined = platform::Frame(label, FrameView::Options{.padding = {0, 0, 1, 0}});
            underlined->overlay = [](platform::GraphicsContext& c, Rect r) {
                c.fillRect(Rect::make(0, r.size.height - 1, r.size.width, 1), Brand::muted);
            };
            auto link = std::make_shared<TapArea>(underlined, [this] {
                showHelp_ = !showHelp_;
                rebuild();
            });
            link->setAccessibilityRole("AXButton");
            link->setAccessibilityLabel(p.helpLink->label);
            LayoutViewPtr linkView = link;
            if (showHelp_) {
                // Over the link, 108 points up: the bubble stands above it and moves nothing.
                linkView = platform::Overlay(link, HelpTooltip(attentionHelpText(), -84), platform::Alignment::topLeading(), {0, -108});
            }
            // The empty spacer takes the remaining width and holds the link at the leading edge.
            upper.push_back(spaced(15, platform::Frame(platform::HStack({linkView, platform::Spacer(0)}, 0),
                                                       FrameView::Options{.padding = {0, 24, 0, 24}})));
        }
        // The upper part at the top, the footer bar at the bottom of the fixed height.
        std::vector<LayoutViewPtr> column{platform::Frame(
            platform::Frame(platform::VStack(std::move(upper), 0), FrameView::Options{.padding = {34, 78, 0, 78}}),
            FrameView::Options{.maxWidth = platform::unbounded, .maxHeight = platform::unbounded, .alignment = platform::Alignment::top()})};
        // The page dots are part of the bar, so a card without a primary action shows no page
        // progress either.
        if (p.primary) {
            std::vector<LayoutViewPtr> bar;
            if (content_.pageProgress) bar.push_back(PageDots(*content_.pageProgress));
            // Keeps the button at the trailing edge, with or without dots before it.
            bar.push_back(platform::Spacer(0));
            bar.push_back(actionButton(*p.primary, BrandButtonStyle::footer, onAction_));
            auto footer = platform::Frame(platform::HStack(std::move(bar), 8),
                                          FrameView::Options{.padding = {0, 18, 0, 18}, .height = 56, .maxWidth = platform::unbounded});
            footer->background = [](platform::GraphicsContext& c, Rect r) { c.fillRect(r, Brand::footerBarBg); };
            footer->overlay = [](platform::GraphicsContext& c, Rect r) { drawTopHairline(c, r); };
            column.push_back(platform::Frame(footer, FrameView::Options{.maxWidth = platform::unbounded,
                                                                        .maxHeight = platform::unbounded,
                                                                        .alignment = platform::Alignment::bottom()}));
        }
        // The two parts are layers over the same area, not rows: a long upper part doesn't push
        // the footer down but runs under it. With the bar's 56 points taken off, 370 of the 426
        // remain for the upper part.
        layout = platform::Frame(platform::ZStack(std::move(column)), FrameView::Options{.height = permissionHeight});
    }
    auto card = BrandWindow(width, layout);
    if (!showHelp_) return card;
    // Draws nothing, but grows to the card's full size so that clicks land on it. It comes last in
    // the stack, above the card, and is there only while the bubble is open.
    auto clear = platform::Frame(platform::Shape([](platform::GraphicsContext&, Rect) {}),
                                 FrameView::Options{.maxWidth = platform::unbounded, .maxHeight = platform::unbounded});
    return platform::ZStack({card, std::make_shared<TapArea>(clear, [this] {
                                 showHelp_ = false;
                                 rebuild();
                             })});
}

}  // namespace marlow::ui
