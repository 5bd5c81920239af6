#pragma once
// A desktop that answers as another one does, with its text recognition replaced: for tests that
// decide what a window capture reads as.
#include <memory>
#include <utility>

#include "platform/desktop/TextRecognition.hpp"
#include "tests/support/ForwardingDesktop.hpp"

namespace testsupport {

class RecognizerDesktop final : public ForwardingDesktop {
public:
    RecognizerDesktop(std::shared_ptr<platform::Desktop> base, platform::TextRecognizer& recognizer)
        : ForwardingDesktop(std::move(base)), recognizer_(recognizer) {}
    platform::TextRecognizer& textRecognizer() override { return recognizer_; }

private:
    platform::TextRecognizer& recognizer_;
};

}  // namespace testsupport
