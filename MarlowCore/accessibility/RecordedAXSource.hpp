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

// The element source over one recorded fixture: the live readers run on a recorded tree, and what
// a reader would fetch outside the tree (recognised text, the chat header, the reply preview, the
// signed-in e-mail address) comes from the fixture. Replaying writes process-wide reader state
// (the Coda caret tracker, the Telegram header cache, the mail readers' e-mail address), so
// replays run one at a time and never beside live reading.
class RecordedAXSource final : public AXSource {
public:
    explicit RecordedAXSource(AXFixture fixture);
    static std::expected<std::unique_ptr<RecordedAXSource>, AXFixtureError> load(const std::filesystem::path& file);

    const AXFixture& fixture() const { return fixture_; }

    // Receives every identity the window-text readers learn (handle, then scope); does nothing
    // until set.
    AccessibilityReader::IdentityRecorder learnIdentity = [](std::optional<std::string>, std::optional<std::string>) {};

    std::string activeAppName() override { return fixture_.app; }
    std::optional<std::string> activeBundleID() override { return fixture_.bundleID; }
    AXSourceElementPtr systemWideFocusedElement() override { return focusedElement_; }
    std::string getVisibleWindowText() override;
    std::optional<bool> isScrolledAwayFromLatest() override;

    CaretRead caretSplit();

    // The root of the recorded tree (the window).
    const std::shared_ptr<RecordedAXElement>& root() const { return root_; }

private:
    AXFixture fixture_;
    std::shared_ptr<RecordedAXElement> root_;
    std::shared_ptr<RecordedAXElement> focusedElement_;
};
