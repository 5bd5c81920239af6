#pragma once
#include <functional>
#include <memory>

#include "MarlowCore/ui/AttentionPresentation.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// The step dots of a permission card's footer: one per page (at least one), solid up to the index.
platform::LayoutViewPtr PageDots(PermissionPage page);
// How many dots, and how many of them solid.
struct PageDotCount {
    int dots;
    int solid;
};
PageDotCount pageDots(PermissionPage page);

// One attention card in the brand window frame, 588 points wide: the hero layout (header, buttons,
// caption) or the permission layout (header with eyebrow, status box, help link, footer bar; 426
// points under the title bar). Its only state is the help bubble, which a click anywhere closes.
class AttentionCardView : public platform::LayoutView {
public:
    static constexpr double width = 588;
    static constexpr double permissionHeight = 426;

    AttentionCardView(AttentionContent content, std::function<void(AttentionActionKind)> onAction, bool showingHelp);
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void placeChildren() override;
    void setContent(AttentionContent content);
    const AttentionContent& content() const { return content_; }
    bool showHelp() const { return showHelp_; }

private:
    platform::LayoutViewPtr build();
    void rebuild();

    AttentionContent content_;
    std::function<void(AttentionActionKind)> onAction_;
    bool showHelp_;
    platform::LayoutViewPtr body_;
};

}  // namespace marlow::ui
