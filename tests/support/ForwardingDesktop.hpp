/*
 * Passes each request for a service straight to another desktop. A derived class overrides the
 * accessor it cares about, and the remaining ones keep giving the wrapped desktop's own objects,
 * so state changed through this class shows there too.
 */
#pragma once
// A desktop that answers as another one does: tests derive from it and replace the one service
// their case is about.
#include <memory>
#include <utility>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/NetworkPathMonitor.hpp"

namespace testsupport {

class ForwardingDesktop : public platform::Desktop {
public:
    // `base` must not be null: the accessors use it without a check.
    explicit ForwardingDesktop(std::shared_ptr<platform::Desktop> base) : base_(std::move(base)) {}
    platform::AccessibilityAPI& accessibility() override { return base_->accessibility(); }
    platform::Workspace& workspace() override { return base_->workspace(); }
    std::unique_ptr<platform::NetworkPathMonitor> makeNetworkPathMonitor() override { return base_->makeNetworkPathMonitor(); }
    platform::Keyboard& keyboard() override { return base_->keyboard(); }
    platform::Pasteboard& pasteboard() override { return base_->pasteboard(); }
    platform::WindowServer& windowServer() override { return base_->windowServer(); }
    platform::TextRecognizer& textRecognizer() override { return base_->textRecognizer(); }
    platform::FontSystem& fonts() override { return base_->fonts(); }
    platform::SpellChecker& spellChecker() override { return base_->spellChecker(); }
    platform::LanguageIdentifier& languageIdentifier() override { return base_->languageIdentifier(); }
    platform::Appearance& appearance() override { return base_->appearance(); }

private:
    // Shared ownership keeps the wrapped desktop alive for as long as this one, and with it the
    // services handed out by reference.
    std::shared_ptr<platform::Desktop> base_;
};

}  // namespace testsupport
