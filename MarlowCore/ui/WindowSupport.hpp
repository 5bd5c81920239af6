#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/ui/BrandTheme.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/desktop/Layout.hpp"
#include "platform/desktop/ScrollView.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Window.hpp"

namespace marlow::ui {

// A root that rebuilds its content from a builder whenever told to, at a fixed or fitted size.
class HostingView : public platform::LayoutView {
public:
    explicit HostingView(std::function<platform::LayoutViewPtr()> build);
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void placeChildren() override;
    // Builds the content anew and lays it out in the current bounds.
    void rebuild();
    const platform::LayoutViewPtr& content() const { return content_; }

private:
    std::function<platform::LayoutViewPtr()> build_;
    platform::LayoutViewPtr content_;
};

// A view that takes every click in its rectangle (its content gets none) and runs the action on
// release; optionally tells its hover.
class TapArea : public platform::LayoutView, public platform::HoverTracking {
public:
    TapArea(platform::LayoutViewPtr content, std::function<void()> action, std::function<void(bool)> onHover = {});
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void placeChildren() override;
    bool isFlexible(bool horizontal) override { return content_->isFlexible(horizontal); }
    std::shared_ptr<platform::View> hitTest(platform::Point pointInSuperview) override;
    void mouseUp(platform::Point point) override;
    void setHovering(bool hovering) override;

private:
    platform::LayoutViewPtr content_;
    std::function<void()> action_;
    std::function<void(bool)> onHover_;
    bool hovering_ = false;
};

// A text the user can select, as the platform's selectable labels are: a click gives it the
// keyboard and puts the insertion point where it lands (nothing selected), Command-A while it has
// the keyboard selects all of it, and so does moving the keyboard focus into it; Command-C copies
// the selection as plain text to the desktop's pasteboard. The selection is drawn behind the lines
// it covers. A screen reader hears a static text that tells its selection.
class SelectableText : public platform::LayoutView {
public:
    explicit SelectableText(std::shared_ptr<platform::LayoutView> text, std::string copyText);
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void placeChildren() override;
    void draw(platform::GraphicsContext& context) override;
    bool acceptsFirstResponder() const override { return true; }
    void becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool keyDown(const platform::InputEvent& event) override;
    void mouseDown(platform::Point point) override;
    std::shared_ptr<platform::View> hitTest(platform::Point pointInSuperview) override;
    std::string defaultAccessibilityRole() const override { return "AXStaticText"; }
    std::optional<std::string> accessibilityValue() const override { return View::accessibilityValue().value_or(copyText_); }
    std::optional<platform::Range> accessibilitySelectedTextRange() const override { return selection_; }
    // The selection: a UTF-16 range of the copy text.
    platform::Range selection() const { return selection_; }
    bool isSelected() const { return selection_.length > 0; }
    const std::string& copyText() const { return copyText_; }

private:
    void select(platform::Range range);
    // The text view that draws exactly the copy text, whose lines the selection follows; null
    // when the content draws something else (the selection then covers its bounds).
    platform::TextView* lines() const;

    std::shared_ptr<platform::LayoutView> text_;
    std::string copyText_;
    platform::Range selection_{0, 0};
};

// A vertical scroll view of a stack: the document keeps its fitting height at the area's width and
// starts at its top; the wheel scrolls one taller than the area, and a new layout keeps how far it
// was scrolled (within the document's new extent).
class ScrollArea : public platform::LayoutView {
public:
    explicit ScrollArea(platform::LayoutViewPtr document);
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    bool isFlexible(bool) override { return true; }
    void placeChildren() override;
    platform::ScrollView& scrollView() const { return *scroll_; }
    const platform::LayoutViewPtr& document() const { return document_; }

private:
    struct Placed {
        double documentHeight;
        double visibleHeight;
    };
    std::shared_ptr<platform::ScrollView> scroll_;
    platform::LayoutViewPtr document_;
    std::optional<Placed> placed_;
};

// The help bubble of the permission screens and cards: the managed-Mac explanation with the
// support address in the link colour, ending with `trail`.
struct StyledText;
StyledText supportHelpText(const char* trail);

// Layout shorthands.
// The view with empty space above it.
platform::LayoutViewPtr spaced(double above, platform::LayoutViewPtr view);
// A paragraph whose lines, wrapped or broken, are each centred under the other; `tracking` adds
// (or, negative, takes) space after every character.
platform::LayoutViewPtr centredText(const std::string& text, platform::Font font, platform::Color color,
                                    double lineSpacing = 0, std::optional<double> width = std::nullopt,
                                    double tracking = 0);
// A filled capsule or circle.
platform::LayoutViewPtr filledCircle(double diameter, platform::Color color);
// A hairline of black at 8 % along the top edge of a bar.
void drawTopHairline(platform::GraphicsContext& context, platform::Rect rect);

// Titled, closable, miniaturisable, with the content under the title bar: every window of the app.
inline constexpr std::uint32_t titledWindowMask = platform::WindowStyleMask::titled | platform::WindowStyleMask::closable |
                                                  platform::WindowStyleMask::miniaturizable |
                                                  platform::WindowStyleMask::fullSizeContentView;
// The brand's window chrome: a transparent title bar without its title, movable by the background;
// a background colour, or (absent) a clear, non-opaque window whose view draws the surface and
// which is kept when closed.
void styleTitlelessWindow(platform::Window& window, std::optional<platform::Color> background);

// The window's content area: a hosting view laid out at its fitting size, set as the content and
// the window's content size.
void hostFitting(platform::Window& window, HostingView& hosting);
// The window's origin: horizontally centred on the main screen's visible frame, vertically centred
// and raised by `raise` of the visible height; the platform's centring without a main screen.
void positionRaised(platform::Window& window, double raise);

// Lays out again, in the frames they have, the layout views the view is in, from the outermost
// one down: for a view whose wanted size changed on its own (its content grew), so that what
// holds it gives it room and moves what follows. A view outside any layout is laid out at its
// fitting size where it stands.
void layOutAround(platform::LayoutView& view);

// Every view of a tree (depth first), for tests and focus rings.
void forEachView(platform::View& root, const std::function<void(platform::View&)>& visit);
// The first text view of a tree that reads exactly `text`.
std::shared_ptr<platform::View> findText(platform::View& root, const std::string& text);

// The shared count of shown windows that keep the application in the regular activation policy
// (its Dock icon and main menu while one of them shows, the menu-bar app's accessory policy after).
class WindowActivation {
public:
    explicit WindowActivation(platform::Application& application) : application_(application) {}
    // One claim more; the first switches to the regular policy.
    void claim();
    // One claim less, never below zero; at zero the accessory policy.
    void release();
    int count() const { return count_; }
    platform::Application& application() const { return application_; }

private:
    platform::Application& application_;
    int count_ = 0;
};

}  // namespace marlow::ui
