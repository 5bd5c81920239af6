/*
 * Interface of the rephrase controls, which do no rewriting themselves and pass each request to
 * their owner through callbacks. The owner must hold the view in a shared_ptr before calling
 * build(), and can then size it from preferredWidth() and height(). Callbacks are looked up when
 * an event arrives, so they may be set before or after build(). Hover does not come from the
 * buttons' own mouse events: the owner feeds pointer positions to updateHover().
 */
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Veilo/RephraseMode.hpp"
#include "platform/desktop/SystemColors.hpp"
#include "platform/desktop/TextField.hpp"
#include "platform/desktop/View.hpp"

namespace veilo {

// One mode button ("Shorten ⇧1"): never takes the keyboard; clicking reports its mode.
class RephraseModeButton final : public platform::View {
public:
    RephraseModeButton(RephraseMode mode, std::string title);
    RephraseMode mode() const { return mode_; }
    const std::string& title() const { return title_; }
    const std::string& toolTip() const { return toolTip_; }
    platform::Font font() const;
    double titleWidth() const;
    bool isHovered() const { return hovered_; }
    void setHovered(bool hovered);
    const platform::DynamicColor& tint() const { return tint_; }
    std::function<void(RephraseMode)> onPress;

    void draw(platform::GraphicsContext& context) override;
    void mouseUp(platform::Point point) override;
    std::string defaultAccessibilityRole() const override { return "AXButton"; }
    std::optional<std::string> accessibilityTitle() const override { return title_; }

private:
    RephraseMode mode_;
    std::string title_;
    std::string toolTip_;
    bool hovered_ = false;
    // Kept unresolved; draw() resolves it for the current appearance, so a switch between light
    // and dark needs only a redraw.
    platform::DynamicColor tint_;
};

// The rephrase dialog's controls: the five mode buttons on as many rows as the width needs, and in
// the custom mode a one-line instructions editor with a send button.
class RephraseControlsView final : public platform::View {
public:
    RephraseControlsView();
    void build();

    // Reports the clicked mode and changes nothing here: mode() keeps its value until configure()
    // is called.
    std::function<void(RephraseMode)> onMode;
    std::function<void(std::string)> onSubmit;
    std::function<void()> onAccept;
    std::function<void()> onCancel;
    // Called when typed text needs a different field height; height() then gives the new total.
    std::function<void()> onPreferredHeightChange;

    static constexpr double rowHeight = 22;
    static constexpr double delimiterWidth = 10;
    static constexpr double minimumInputHeight = 19;

    RephraseMode mode() const { return mode_; }
    void configure(RephraseMode mode);
    double preferredWidth() const;
    double height(double width) const;
    double inputHeight(double width) const;
    // One button's place: left edge, row counted from 0 at the top, and title width.
    struct ActionPosition {
        double x;
        int row;
        double width;
    };
    std::vector<ActionPosition> actionPositions(double width) const;
    void layout();
    // The pointer in screen coordinates, or nothing.
    void updateHover(std::optional<platform::Point> screenPoint, std::function<platform::Rect(const platform::View&)> screenFrameOf);

    const std::vector<std::shared_ptr<RephraseModeButton>>& buttons() const { return buttons_; }
    const std::vector<std::shared_ptr<platform::View>>& delimiters() const { return delimiters_; }
    const std::shared_ptr<platform::TextField>& input() const { return input_; }
    bool isSubmitEnabled() const { return submitEnabled_; }
    const std::shared_ptr<platform::View>& submit() const { return submit_; }

    void updateSubmit();
    void submitInstructions();
    // The field's delegate.
    void controlTextDidChange();
    bool doCommand(platform::TextField::Command command);

private:
    std::vector<std::shared_ptr<RephraseModeButton>> buttons_;
    std::vector<std::shared_ptr<platform::View>> delimiters_;
    std::shared_ptr<platform::TextField> input_;
    std::shared_ptr<platform::View> submit_;
    std::shared_ptr<platform::View> rule_;
    RephraseMode mode_ = RephraseMode::improve;
    // Written only by updateSubmit() and read by submitInstructions(), so it has to be refreshed
    // whenever the text changes.
    bool submitEnabled_ = false;
};

}  // namespace veilo
