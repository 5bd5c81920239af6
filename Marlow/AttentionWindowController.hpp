#pragma once
#include <memory>
#include <optional>

#include "MarlowCore/ui/AttentionWindowPresenting.hpp"

namespace platform {
class Application;
}
class AppWindowShell;

// The window of the attention cards; made hidden. Closing it dismisses the card.
class AttentionWindowController final : public marlow::ui::AttentionWindowPresenting,
                                        public std::enable_shared_from_this<AttentionWindowController> {
public:
    explicit AttentionWindowController(platform::Application& application);
    void show(const marlow::ui::AttentionContent& content) override;
    void update(const marlow::ui::AttentionContent& content) override;
    void hide() override;
    bool isVisible() const;
    const std::optional<marlow::ui::AttentionContent>& content() const { return content_; }

private:
    platform::Application& application_;
    std::shared_ptr<AppWindowShell> window_;
    std::optional<marlow::ui::AttentionContent> content_;
    bool hiding_ = false;
};
