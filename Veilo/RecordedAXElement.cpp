/*
 * Turns a recorded node tree into linked elements and answers queries from the recorded data. make
 * copies the tree once, and build wraps it node by node, holding children strongly and parents
 * weakly. Upward walks such as window and browserHost follow those weak links, so they reach only
 * ancestors that something still holds.
 */
#include "Veilo/RecordedAXElement.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"
#include "Veilo/WebPageHost.hpp"

namespace veilo {

// Sets the node only; build and make add the links to children and parent afterwards.
RecordedAXElement::RecordedAXElement(Token, std::shared_ptr<const AXFixture::Node> node) : node_(std::move(node)) {}

std::shared_ptr<RecordedAXElement> RecordedAXElement::make(const AXFixture::Node& node, const std::shared_ptr<RecordedAXElement>& parent) {
    auto element = build(std::make_shared<const AXFixture::Node>(node));
    // Links upwards only: the given parent's own list of children is not changed, and the caller
    // must keep that parent alive.
    element->parent_ = parent;
    return element;
}

std::shared_ptr<RecordedAXElement> RecordedAXElement::build(std::shared_ptr<const AXFixture::Node> node) {
    auto element = std::make_shared<RecordedAXElement>(Token{}, node);
    if (node->children) {
        element->children_.reserve(node->children->size());
        for (const auto& child : *node->children) {
            // Each child shares ownership of the one copy of the tree.
            element->children_.push_back(build(std::shared_ptr<const AXFixture::Node>(node, &child)));
        }
        // The back links need a shared pointer to the finished element, which does not exist yet
        // inside the constructor.
        for (auto& child : element->children_) child->parent_ = element;
    }
    return element;
}

namespace {
bool isSecure(const AXFixture::Node& node) { return node.subrole == "AXSecureTextField"; }
}  // namespace

std::optional<std::string> RecordedAXElement::stringValue() const {
    if (isSecure(*node_)) return std::nullopt;
    return node_->value;
}

// The selection is an empty range at the caret, and absent until setCaret has given one.
std::optional<platform::Range> RecordedAXElement::selectedTextRange() const {
    if (!caret_) return std::nullopt;
    return platform::Range{*caret_, 0};
}

std::optional<platform::Size> RecordedAXElement::size() const {
    if (auto f = node_->cgFrame()) return f->size;
    return std::nullopt;
}

std::vector<AXSourceElementPtr> RecordedAXElement::children() const {
    return std::vector<AXSourceElementPtr>(children_.begin(), children_.end());
}

// The topmost reachable ancestor stands for the window, whatever its role; an element without a
// parent returns itself.
AXSourceElementPtr RecordedAXElement::window() const {
    std::shared_ptr<const RecordedAXElement> top = shared_from_this();
    while (auto up = top->parent_.lock()) top = up;
    return top;
}

std::optional<std::string> RecordedAXElement::browserHost() const {
    // The element itself counts, so at most five ancestors are looked at. A URL that yields no
    // host does not end the walk.
    constexpr int maxElementsExamined = 6;
    std::shared_ptr<const RecordedAXElement> current = shared_from_this();
    for (int examined = 0; current && examined < maxElementsExamined; ++examined) {
        if (current->node_->url) {
            if (auto host = webPageHost(*current->node_->url)) return host;
        }
        current = current->parent_.lock();
    }
    return std::nullopt;
}

std::optional<std::string> RecordedAXElement::string(platform::Range range) const {
    if (isSecure(*node_)) return std::nullopt;
    // An answer recorded for this range wins over one cut from the value.
    if (auto recorded = node_->recordedString(range)) return recorded;
    if (!node_->value) return std::nullopt;
    const std::string& value = *node_->value;
    const auto total = static_cast<std::int64_t>(platform::Text::utf16Length(value));
    // A location equal to the length is allowed and gives an empty string. For "hello" and a range
    // at 3 of length 10, the length is clamped to 2 and the answer is "lo"; a negative length is
    // clamped to 0.
    if (range.location < 0 || range.location > total) return std::nullopt;
    // Clamped before adding: a huge length must not overflow past the end of the value.
    const std::int64_t end = range.location + std::clamp<std::int64_t>(range.length, 0, total - range.location);
    return std::string(platform::Text::slice16(value, static_cast<std::size_t>(range.location), static_cast<std::size_t>(end)));
}

// The range is ignored because a node records one font for all its text; name and size must both
// be present.
std::optional<AXFontDescriptor> RecordedAXElement::font(platform::Range) const {
    if (!node_->fontName || !node_->fontSize) return std::nullopt;
    return AXFontDescriptor{*node_->fontName, *node_->fontSize};
}

bool RecordedAXElement::isSameElement(const AXSourceElement& other) const { return &other == this; }

}  // namespace veilo
