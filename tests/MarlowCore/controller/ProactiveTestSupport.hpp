#pragma once
// A recorded window that a test can change between ticks (new messages, a draft, another title)
// while the focused composer stays the same element, as it does in a live application.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "Veilo/AXFixture.hpp"

namespace proactive_test {

// The focused element as the application keeps it: one identity, whatever recording answers.
class FocusProxy final : public veilo::AXSourceElement {
public:
    veilo::AXSourceElementPtr target;
    mutable int valueReads = 0;

    std::optional<std::string> role() const override { return target->role(); }
    std::optional<std::string> subrole() const override { return target->subrole(); }
    std::optional<std::string> stringValue() const override {
        ++valueReads;
        return target->stringValue();
    }
    std::optional<std::string> axDescription() const override { return target->axDescription(); }
    std::optional<std::string> placeholderValue() const override { return target->placeholderValue(); }
    std::optional<platform::Range> selectedTextRange() const override { return target->selectedTextRange(); }
    std::optional<std::string> title() const override { return target->title(); }
    std::optional<std::string> linkURL() const override { return target->linkURL(); }
    std::optional<std::string> identifier() const override { return target->identifier(); }
    std::optional<std::string> domIdentifier() const override { return target->domIdentifier(); }
    std::optional<platform::Rect> frame() const override { return target->frame(); }
    std::optional<platform::Size> size() const override { return target->size(); }
    std::vector<veilo::AXSourceElementPtr> children() const override { return target->children(); }
    veilo::AXSourceElementPtr parent() const override { return target->parent(); }
    veilo::AXSourceElementPtr window() const override { return target->window(); }
    std::optional<std::string> browserHost() const override { return target->browserHost(); }
    bool isValueSettable() const override { return target->isValueSettable(); }
    std::optional<std::string> string(platform::Range range) const override { return target->string(range); }
    bool isSameElement(const veilo::AXSourceElement& other) const override {
        return &other == this || target->isSameElement(other);
    }
};

class ReplayedWindow final : public marlow::accessibility::AXSource {
public:
    veilo::AXFixture fixture;
    // When set, answers the scrolled-away question instead of the recording.
    std::optional<std::optional<bool>> scrolledAway;
    int windowTextReads = 0;

    explicit ReplayedWindow(veilo::AXFixture recorded) : fixture(std::move(recorded)) { reload(); }

    static std::shared_ptr<ReplayedWindow> load(const std::string& relativePath) {
        auto loaded = veilo::AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/" + relativePath);
        if (!loaded) throw std::runtime_error(loaded.error().describe());
        return std::make_shared<ReplayedWindow>(std::move(*loaded));
    }

    // Replays the (edited) fixture; the focused element keeps its identity.
    void reload() {
        source_ = std::make_unique<marlow::accessibility::RecordedAXSource>(fixture, coda_);
        if (!proxy_) proxy_ = std::make_shared<FocusProxy>();
        proxy_->target = source_->systemWideFocusedElement();
    }
    // The user clicked into another element (a new identity for the same recorded node).
    void refocus() {
        proxy_ = std::make_shared<FocusProxy>();
        proxy_->target = source_->systemWideFocusedElement();
    }
    const std::shared_ptr<FocusProxy>& focus() const { return proxy_; }
    marlow::accessibility::RecordedAXSource& recorded() { return *source_; }

    // The recorded node at a child-index path from the window.
    veilo::AXFixture::Node& node(const std::vector<std::size_t>& path) {
        veilo::AXFixture::Node* at = &fixture.axTree;
        for (std::size_t index : path) at = &at->children->at(index);
        return *at;
    }

    std::string activeAppName() override { return source_->activeAppName(); }
    std::optional<std::string> activeBundleID() override { return source_->activeBundleID(); }
    veilo::AXSourceElementPtr systemWideFocusedElement() override { return proxy_->target ? proxy_ : nullptr; }
    // The recorded window's text as the readers give it; where they read less from a hand-made
    // recording than it holds, the recording's texts in tree order (static texts and text areas
    // other than the focused one), one per line, and the reply target the test set as the marker
    // line.
    std::string getVisibleWindowText() override {
        ++windowTextReads;
        const std::string read = source_->getVisibleWindowText();
        std::string text;
        std::vector<std::int64_t> path;
        collectTexts(fixture.axTree, path, text);
        if (read.size() >= text.size()) return read;
        if (replyTarget) text += "\nREPLY_TARGET|" + *replyTarget;
        return text;
    }
    std::optional<std::string> replyTarget;
    std::optional<bool> isScrolledAwayFromLatest() override {
        if (scrolledAway) return *scrolledAway;
        return source_->isScrolledAwayFromLatest();
    }

private:
    void collectTexts(const veilo::AXFixture::Node& node, std::vector<std::int64_t>& path, std::string& into) const {
        const bool focused = fixture.focused && fixture.focused->path == path;
        if ((node.role == "AXStaticText" || (node.role == "AXTextArea" && !focused)) && node.value && !node.value->empty()) {
            if (!into.empty()) into += "\n";
            into += *node.value;
        }
        if (!node.children) return;
        for (std::size_t i = 0; i < node.children->size(); ++i) {
            path.push_back(static_cast<std::int64_t>(i));
            collectTexts((*node.children)[i], path, into);
            path.pop_back();
        }
    }

    marlow::context::CodaCaretTracker coda_;
    std::unique_ptr<marlow::accessibility::RecordedAXSource> source_;
    std::shared_ptr<FocusProxy> proxy_;
};

}  // namespace proactive_test
