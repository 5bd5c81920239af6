#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Veilo/AXFixture.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace veilo {

// The element interface answered from one node of a recorded fixture. A parent owns its children
// and each child refers back to its parent weakly, so a recorded tree lives as long as its root is
// held. Identity is the object's: two elements built from equal nodes are different elements.
// Like the accessibility interface, an element whose subrole is "AXSecureTextField" gives no value
// and no text for a range.
class RecordedAXElement final : public AXSourceElement, public std::enable_shared_from_this<RecordedAXElement> {
public:
    // Builds the element and, eagerly, its whole subtree.
    static std::shared_ptr<RecordedAXElement> make(const AXFixture::Node& node,
                                                   const std::shared_ptr<RecordedAXElement>& parent = nullptr);

    const AXFixture::Node& node() const { return *node_; }
    std::shared_ptr<RecordedAXElement> parentElement() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<RecordedAXElement>>& childElements() const { return children_; }

    // Caret location in this element's value, in UTF-16 units; set on the focused element.
    std::optional<std::int64_t> caret() const { return caret_; }
    void setCaret(std::optional<std::int64_t> caret) { caret_ = caret; }

    std::optional<std::string> role() const override { return node_->role; }
    std::optional<std::string> subrole() const override { return node_->subrole; }
    // A secure (password) field never answers its value, even from a recording that holds one.
    std::optional<std::string> stringValue() const override;
    std::optional<std::string> axDescription() const override { return node_->description; }
    std::optional<std::string> placeholderValue() const override { return node_->placeholder; }
    std::optional<platform::Range> selectedTextRange() const override;
    std::optional<std::string> title() const override { return node_->title; }
    std::optional<std::string> linkURL() const override { return node_->url; }
    std::optional<std::string> identifier() const override { return node_->identifier; }
    std::optional<std::string> domIdentifier() const override { return node_->domIdentifier; }
    std::optional<platform::Rect> frame() const override { return node_->cgFrame(); }
    std::optional<platform::Size> size() const override;
    std::vector<AXSourceElementPtr> children() const override;
    AXSourceElementPtr parent() const override { return parent_.lock(); }
    AXSourceElementPtr window() const override;
    std::optional<std::string> browserHost() const override;
    bool isValueSettable() const override { return node_->settable.value_or(true); }
    std::optional<std::string> string(platform::Range range) const override;
    std::optional<platform::Rect> boundsForRange(platform::Range range) const override { return node_->recordedBounds(range); }
    std::optional<AXFontDescriptor> font(platform::Range range) const override;
    bool isSameElement(const AXSourceElement& other) const override;

private:
    struct Token {};

public:
    RecordedAXElement(Token, std::shared_ptr<const AXFixture::Node> node);

private:
    static std::shared_ptr<RecordedAXElement> build(std::shared_ptr<const AXFixture::Node> node);

    // Points into one shared copy of the recorded tree, so children do not copy their subtrees.
    std::shared_ptr<const AXFixture::Node> node_;
    std::weak_ptr<RecordedAXElement> parent_;
    std::vector<std::shared_ptr<RecordedAXElement>> children_;
    std::optional<std::int64_t> caret_;
};

}  // namespace veilo
