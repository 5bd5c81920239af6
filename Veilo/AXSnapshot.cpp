#include "Veilo/AXSnapshot.hpp"

#include <map>

namespace veilo {

namespace Attr = platform::AXAttribute;

namespace {

// A live element that keeps every answer of its own attribute reads. Its parent and window are
// kept as handles and found in the snapshot's table, so that no element holds its ancestors.
class SnapshotElement final : public LiveAXElement {
public:
    SnapshotElement(AX::Element element, std::weak_ptr<AXSnapshot::Nodes> nodes) : LiveAXElement(element), nodes_(std::move(nodes)) {}

    std::optional<std::string> role() const override { return kept(role_, [this] { return LiveAXElement::role(); }); }
    std::optional<std::string> subrole() const override { return kept(subrole_, [this] { return LiveAXElement::subrole(); }); }
    std::optional<std::string> stringValue() const override { return kept(value_, [this] { return LiveAXElement::stringValue(); }); }
    std::optional<std::string> axDescription() const override {
        return kept(description_, [this] { return LiveAXElement::axDescription(); });
    }
    std::optional<std::string> placeholderValue() const override {
        return kept(placeholder_, [this] { return LiveAXElement::placeholderValue(); });
    }
    std::optional<std::string> title() const override { return kept(title_, [this] { return LiveAXElement::title(); }); }
    std::optional<std::string> linkURL() const override { return kept(url_, [this] { return LiveAXElement::linkURL(); }); }
    std::optional<std::string> identifier() const override { return kept(identifier_, [this] { return LiveAXElement::identifier(); }); }
    std::optional<std::string> domIdentifier() const override {
        return kept(domIdentifier_, [this] { return LiveAXElement::domIdentifier(); });
    }
    std::optional<std::string> browserHost() const override { return kept(host_, [this] { return LiveAXElement::browserHost(); }); }
    bool isValueSettable() const override { return kept(settable_, [this] { return LiveAXElement::isValueSettable(); }); }

    std::optional<platform::Rect> frame() const override {
        // The position first and the size only with one, as the live frame reads them.
        const auto& origin = kept(position_, [this] { return AX::position(element()); });
        if (!origin) return std::nullopt;
        const auto extent = size();
        if (!extent) return std::nullopt;
        return platform::Rect{*origin, *extent};
    }
    std::optional<platform::Size> size() const override { return kept(size_, [this] { return LiveAXElement::size(); }); }

    std::vector<AXSourceElementPtr> children() const override;
    AXSourceElementPtr parent() const override { return related(parent_, Attr::parent); }
    AXSourceElementPtr window() const override { return related(window_, Attr::window); }

private:
    template <class T, class Read>
    static const T& kept(std::optional<T>& slot, Read read) {
        if (!slot) slot.emplace(read());
        return *slot;
    }
    AXSourceElementPtr related(std::optional<std::optional<AX::Element>>& slot, std::string_view attribute) const;
    AXSourceElementPtr node(const AX::Element& handle) const;

    std::weak_ptr<AXSnapshot::Nodes> nodes_;
    mutable std::optional<std::optional<std::string>> role_, subrole_, value_, description_, placeholder_, title_, url_, identifier_,
        domIdentifier_, host_;
    mutable std::optional<bool> settable_;
    mutable std::optional<std::optional<platform::Point>> position_;
    mutable std::optional<std::optional<platform::Size>> size_;
    mutable std::optional<std::vector<AXSourceElementPtr>> children_;
    mutable std::optional<std::optional<AX::Element>> parent_, window_;
};

}  // namespace

struct AXSnapshot::Nodes {
    std::map<AX::Element, AXSourceElementPtr> byHandle;
    std::weak_ptr<Nodes> self;

    AXSourceElementPtr node(const AX::Element& handle) {
        auto& slot = byHandle[handle];
        if (!slot) slot = std::make_shared<const SnapshotElement>(handle, self);
        return slot;
    }
};

namespace {

AXSourceElementPtr SnapshotElement::node(const AX::Element& handle) const {
    // An element kept past its snapshot reads on without one.
    if (auto nodes = nodes_.lock()) return nodes->node(handle);
    return liveAXElement(handle);
}

std::vector<AXSourceElementPtr> SnapshotElement::children() const {
    if (!children_) {
        std::vector<AXSourceElementPtr> kids;
        for (const auto& handle : AX::copyElements(element(), Attr::children)) kids.push_back(node(handle));
        children_.emplace(std::move(kids));
    }
    return *children_;
}

AXSourceElementPtr SnapshotElement::related(std::optional<std::optional<AX::Element>>& slot, std::string_view attribute) const {
    if (!slot) {
        std::optional<AX::Element> handle;
        if (auto raw = AX::detail::rawCopyAttribute(element(), attribute); raw && raw->is<AX::Element>()) handle = *raw->get<AX::Element>();
        slot.emplace(handle);
    }
    return *slot ? node(**slot) : nullptr;
}

}  // namespace

AXSnapshot::AXSnapshot() : nodes_(std::make_shared<Nodes>()) { nodes_->self = nodes_; }

AXSnapshot::~AXSnapshot() = default;

AXSourceElementPtr AXSnapshot::element(const AXSourceElementPtr& element) {
    const auto* live = dynamic_cast<const LiveAXElement*>(element.get());
    return live ? nodes_->node(live->element()) : element;
}

AXSourceElementPtr AXSnapshot::element(const AX::Element& handle) { return nodes_->node(handle); }

}  // namespace veilo
