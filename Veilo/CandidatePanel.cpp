/*
 * Passes the panel's key and cancel events on to replaceable callbacks and keeps its right to
 * become key in step with the editing flag.
 */
#include "Veilo/CandidatePanel.hpp"

namespace veilo {

CandidatePanel::CandidatePanel(std::shared_ptr<platform::Panel> panel) : panel_(std::move(panel)) {
    panel_->setCanBecomeKey(false);
    // The hooks refer to this object; its destructor clears them.
    panel_->onBecameKey = [this] {
        if (onAcquireKeyboard) onAcquireKeyboard();
    };
    panel_->onResignedKey = [this] {
        if (onResignKeyboard) onResignKeyboard();
    };
    panel_->onCancelOperation = [this] {
        if (onCancel) onCancel();
    };
}

CandidatePanel::~CandidatePanel() {
    // The panel is shared and may outlive this object, whose address the hooks captured.
    panel_->onBecameKey = nullptr;
    panel_->onResignedKey = nullptr;
    panel_->onCancelOperation = nullptr;
}

void CandidatePanel::setAllowsEditing(bool allows) {
    allowsEditing_ = allows;
    panel_->setCanBecomeKey(allows);
}

}  // namespace veilo
