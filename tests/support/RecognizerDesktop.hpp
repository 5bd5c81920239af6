#pragma once
// A desktop that answers as another one does, with its text recognition replaced: for tests that
// decide what a window capture reads as.
#include <memory>
#include <utility>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/desktop/TextRecognition.hpp"

namespace testsupport {

class RecognizerDesktop final : public platform::Desktop {
public:
    RecognizerDesktop(std::shared_ptr<platform::Desktop> base, platform::TextRecognizer& recognizer)
        : base_(std::move(base)), recognizer_(recognizer) {}
    platform::AccessibilityAPI& accessibility() override { return base_->accessibility(); }
    platform::Workspace& workspace() override { return base_->workspace(); }
    std::unique_ptr<platform::NetworkPathMonitor> makeNetworkPathMonitor() override { return base_->makeNetworkPathMonitor(); }
    platform::Keyboard& keyboard() override { return base_->keyboard(); }
    platform::Pasteboard& pasteboard() override { return base_->pasteboard(); }
    platform::WindowServer& windowServer() override { return base_->windowServer(); }
    platform::TextRecognizer& textRecognizer() override { return recognizer_; }
    platform::FontSystem& fonts() override { return base_->fonts(); }
    platform::SpellChecker& spellChecker() override { return base_->spellChecker(); }
    platform::LanguageIdentifier& languageIdentifier() override { return base_->languageIdentifier(); }
    platform::Appearance& appearance() override { return base_->appearance(); }

private:
    std::shared_ptr<platform::Desktop> base_;
    platform::TextRecognizer& recognizer_;
};

}  // namespace testsupport
