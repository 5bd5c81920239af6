#pragma once
#include <functional>

#include "MarlowCore/ui/AttentionPresentation.hpp"

namespace marlow::ui {

// The window that shows attention cards.
class AttentionWindowPresenting {
public:
    virtual ~AttentionWindowPresenting() = default;
    // Told the kind of the button pressed, and `dismiss` when the user closes the window.
    std::function<void(AttentionActionKind)> onAction;
    // Puts the card on screen (making the window when needed), replacing any card before it.
    virtual void show(const AttentionContent& content) = 0;
    // Replaces the card on screen; nothing when none is visible.
    virtual void update(const AttentionContent& content) = 0;
    virtual void hide() = 0;
};

}  // namespace marlow::ui
