#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MarlowCore/accessibility/AXSource.hpp"
#include "MarlowCore/accessibility/CaretRead.hpp"
#include "Veilo/AXFixture.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace marlow::context {
class CodaCaretTracker;
}  // namespace marlow::context

namespace marlow::accessibility {

// The element source over one recorded fixture: the live readers run on a recorded tree, and what
// a reader would fetch outside the tree (recognised text, the chat header, the reply preview, the
// signed-in e-mail address) comes from the fixture. Replaying writes process-wide reader state
// (the Coda caret tracker, the Telegram header cache, the mail readers' e-mail address), so
// replays run one at a time and never beside live reading.
class RecordedAXSource final : public AXSource {
public:
    // Resets the Coda caret tracker the readers use, so no caret state of an earlier read carries
    // into the replay.
    RecordedAXSource(veilo::AXFixture fixture, context::CodaCaretTracker& codaCaret);
    static std::expected<std::unique_ptr<RecordedAXSource>, veilo::AXFixtureError> load(const std::filesystem::path& file,
                                                                                        context::CodaCaretTracker& codaCaret);

    const veilo::AXFixture& fixture() const { return fixture_; }

    // Receives every identity the window-text readers learn (handle, then scope); does nothing
    // until set.
    AccessibilityReader::IdentityRecorder learnIdentity = [](std::optional<std::string>, std::optional<std::string>) {};

    std::string activeAppName() override { return fixture_.app; }
    std::optional<std::string> activeBundleID() override { return fixture_.bundleID; }
    veilo::AXSourceElementPtr systemWideFocusedElement() override { return focusedElement_; }
    std::string getVisibleWindowText() override;
    std::optional<bool> isScrolledAwayFromLatest() override;

    CaretRead caretSplit();

    // The root of the recorded tree (the window).
    const std::shared_ptr<veilo::RecordedAXElement>& root() const { return root_; }

private:
    veilo::AXFixture fixture_;
    std::shared_ptr<veilo::RecordedAXElement> root_;
    std::shared_ptr<veilo::RecordedAXElement> focusedElement_;
};

}  // namespace marlow::accessibility
