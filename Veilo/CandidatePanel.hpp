#pragma once
#include <functional>
#include <memory>

#include "platform/desktop/WindowServer.hpp"

namespace veilo {

// The candidate popup's panel: it may become key only while editing is allowed (the custom
// instructions editor), never becomes main, and reports Escape and the key edges.
class CandidatePanel {
public:
    explicit CandidatePanel(std::shared_ptr<platform::Panel> panel);
    ~CandidatePanel();
    CandidatePanel(const CandidatePanel&) = delete;
    CandidatePanel& operator=(const CandidatePanel&) = delete;
    const std::shared_ptr<platform::Panel>& panel() const { return panel_; }

    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows);
    bool canBecomeKey() const { return allowsEditing_; }
    bool canBecomeMain() const { return false; }

    std::function<void()> onResignKeyboard;
    std::function<void()> onAcquireKeyboard;
    std::function<void()> onCancel;

private:
    std::shared_ptr<platform::Panel> panel_;
    bool allowsEditing_ = false;
};

}  // namespace veilo
