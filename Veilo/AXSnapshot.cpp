#include "Veilo/AXSnapshot.hpp"

#include <array>
#include <map>
#include <unordered_map>

#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/AccessibilitySubtree.hpp"

namespace veilo {

namespace Attr = platform::AXAttribute;

namespace {

// The attributes one read of many elements answers for each of them, in the order of `Answer`.
constexpr std::array<std::string_view, 7> subtreeAttributes{Attr::role,  Attr::subrole,  Attr::value, Attr::description,
                                                            Attr::title, Attr::position, Attr::size};
enum Answer : std::size_t { roleAnswer, subroleAnswer, valueAnswer, descriptionAnswer, titleAnswer, positionAnswer, sizeAnswer };
// How many elements one read answers at most: the whole window of a long conversation.
constexpr std::size_t subtreeLimit = 20000;

// A subtree read is shared, not copied, out of a batch's record of its reads.
using SubtreeAnswers = std::shared_ptr<const std::vector<platform::AXSubtreeElement>>;

// One guarded read of `root`'s subtree (booked like any other read); null when it failed.
SubtreeAnswers readSubtree(const AX::Element& root, std::size_t limit) {
    const auto read = [root, limit](platform::AccessibilityAPI& api) -> SubtreeAnswers {
        auto answers = platform::copySubtreeAttributeValues(api, root, subtreeAttributes, limit);
        if (!answers) return nullptr;
        return std::make_shared<const std::vector<platform::AXSubtreeElement>>(std::move(*answers));
    };
    if (auto* const api = AX::detail::batchAPI()) {
        return AX::guarded<SubtreeAnswers>(nullptr, AX::readTimeout, true, [api, &read] { return read(*api); });
    }
    return AX::guarded<SubtreeAnswers>(nullptr, AX::readTimeout, true, [api = platform::Accessibility::api(), read] { return read(*api); });
}

template <class T>
std::optional<T> answerAs(const platform::AXResult<platform::AXValue>& answer) {
    if (!answer) return std::nullopt;
    if (const T* value = answer->get<T>()) return *value;
    return std::nullopt;
}

// A live element that keeps every answer of its own attribute reads. The common attributes come
// from a read of many elements at once (the element's whole subtree when its children are asked
// for), decoded when first asked. Its parent and window are kept as handles and found in the
// snapshot's table, so that no element holds its ancestors.
class SnapshotElement final : public LiveAXElement {
public:
    SnapshotElement(AX::Element element, std::weak_ptr<AXSnapshot::Nodes> nodes) : LiveAXElement(element), nodes_(std::move(nodes)) {}

    std::optional<std::string> role() const override { return common(role_, roleAnswer, [this] { return LiveAXElement::role(); }); }
    std::optional<std::string> subrole() const override {
        return common(subrole_, subroleAnswer, [this] { return LiveAXElement::subrole(); });
    }
    std::optional<std::string> stringValue() const override;
    std::optional<std::string> axDescription() const override {
        return common(description_, descriptionAnswer, [this] { return LiveAXElement::axDescription(); });
    }
    std::optional<std::string> placeholderValue() const override {
        return kept(placeholder_, [this] { return LiveAXElement::placeholderValue(); });
    }
    std::optional<std::string> title() const override { return common(title_, titleAnswer, [this] { return LiveAXElement::title(); }); }
    std::optional<std::string> linkURL() const override { return kept(url_, [this] { return LiveAXElement::linkURL(); }); }
    std::optional<std::string> identifier() const override { return kept(identifier_, [this] { return LiveAXElement::identifier(); }); }
    std::optional<std::string> domIdentifier() const override {
        return kept(domIdentifier_, [this] { return LiveAXElement::domIdentifier(); });
    }
    std::optional<std::string> browserHost() const override { return kept(host_, [this] { return LiveAXElement::browserHost(); }); }
    bool isValueSettable() const override;

    std::optional<platform::Rect> frame() const override {
        // The position first and the size only with one, as the live frame reads them.
        const auto& origin = common(position_, positionAnswer, [this] { return AX::position(element()); });
        if (!origin) return std::nullopt;
        const auto extent = size();
        if (!extent) return std::nullopt;
        return platform::Rect{*origin, *extent};
    }
    std::optional<platform::Size> size() const override {
        return common(size_, sizeAnswer, [this] { return LiveAXElement::size(); });
    }

    std::shared_ptr<void>* derived(const void* key) const override { return &derived_[key]; }

    std::vector<AXSourceElementPtr> children() const override;
    AXSourceElementPtr parent() const override { return related(parent_, Attr::parent); }
    AXSourceElementPtr window() const override { return related(window_, Attr::window); }

    // The answers of a read of many elements for this element, where it has none yet; its children
    // are taken from them only when the read went on below it.
    void attach(std::shared_ptr<const platform::AXSubtreeElement> answers, bool withChildren) const {
        if (answers_ && (childrenAnswered_ || !withChildren)) return;
        answers_ = std::move(answers);
        childrenAnswered_ = withChildren;
    }

private:
    template <class T, class Read>
    static const T& kept(std::optional<T>& slot, Read read) {
        if (!slot) slot.emplace(read());
        return *slot;
    }
    // The answers of a read of many elements, read for this element alone when it has none yet.
    const platform::AXSubtreeElement* answers() const {
        if (!answers_) fetch(1);
        return answers_.get();
    }
    // A common attribute: from the element's answers, else read on its own.
    template <class T, class Read>
    const std::optional<T>& common(std::optional<std::optional<T>>& slot, Answer index, Read read) const {
        if (!slot) {
            if (const auto* a = answers()) slot.emplace(answerAs<T>(a->values[index]));
            else slot.emplace(read());
        }
        return *slot;
    }
    // Reads this element and up to `limit` - 1 of its descendants in one call.
    void fetch(std::size_t limit) const;
    AXSourceElementPtr related(std::optional<std::optional<AX::Element>>& slot, std::string_view attribute) const;
    AXSourceElementPtr node(const AX::Element& handle) const;

    std::weak_ptr<AXSnapshot::Nodes> nodes_;
    mutable std::shared_ptr<const platform::AXSubtreeElement> answers_;
    mutable bool childrenAnswered_ = false;
    mutable std::optional<std::optional<std::string>> role_, subrole_, value_, description_, placeholder_, title_, url_, identifier_,
        domIdentifier_, host_;
    mutable std::optional<bool> settable_;
    mutable std::optional<std::optional<platform::Point>> position_;
    mutable std::optional<std::optional<platform::Size>> size_;
    mutable std::optional<std::vector<AXSourceElementPtr>> children_;
    mutable std::optional<std::optional<AX::Element>> parent_, window_;
    mutable std::map<const void*, std::shared_ptr<void>> derived_;
};

struct ElementHash {
    std::size_t operator()(const AX::Element& e) const noexcept {
        return std::hash<std::uint64_t>{}(e.token) ^ (std::hash<std::int32_t>{}(e.owner) << 1);
    }
};

}  // namespace

struct AXSnapshot::Nodes {
    std::unordered_map<AX::Element, std::shared_ptr<const SnapshotElement>, ElementHash> byHandle;
    std::weak_ptr<Nodes> self;
    // Set once a read of many elements failed (a host that does not answer): every later answer
    // is read on its own, as without a snapshot.
    bool readsOneByOne = false;

    const std::shared_ptr<const SnapshotElement>& node(const AX::Element& handle) {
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

void SnapshotElement::fetch(std::size_t limit) const {
    const auto nodes = nodes_.lock();
    if (!nodes || nodes->readsOneByOne) return;
    auto read = readSubtree(element(), limit);
    if (!read || read->empty()) {
        nodes->readsOneByOne = true;
        return;
    }
    nodes->byHandle.reserve(nodes->byHandle.size() + read->size());
    for (const auto& answers : *read) nodes->node(answers.element)->attach(std::shared_ptr<const platform::AXSubtreeElement>(read, &answers), limit > 1);
}

std::optional<std::string> SnapshotElement::stringValue() const {
    if (!value_) {
        // The live value's own rule: the text, else an attributed text's string; an empty answer of
        // an editable element is looked at further, live.
        if (const auto* a = answers()) {
            std::optional<std::string> value = answerAs<std::string>(a->values[valueAnswer]);
            if (!value) {
                if (auto rich = answerAs<platform::AXAttributedString>(a->values[valueAnswer])) value = std::move(rich->string);
            }
            if ((value && !value->empty()) || !isValueSettable()) value_.emplace(std::move(value));
        }
        if (!value_) value_.emplace(LiveAXElement::stringValue());
    }
    return *value_;
}

bool SnapshotElement::isValueSettable() const {
    if (!settable_) {
        if (const auto* a = answers()) settable_.emplace(a->valueSettable && *a->valueSettable);
        else settable_.emplace(LiveAXElement::isValueSettable());
    }
    return *settable_;
}

std::vector<AXSourceElementPtr> SnapshotElement::children() const {
    if (!children_) {
        if (!childrenAnswered_) fetch(subtreeLimit);
        std::vector<AXSourceElementPtr> kids;
        if (childrenAnswered_) {
            kids.reserve(answers_->children.size());
            for (const auto& handle : answers_->children) kids.push_back(node(handle));
        } else {
            for (const auto& handle : AX::copyElements(element(), Attr::children)) kids.push_back(node(handle));
        }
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
    // An element of a snapshot already (an outer read's) keeps what that one has read.
    if (dynamic_cast<const SnapshotElement*>(element.get())) return element;
    const auto* live = dynamic_cast<const LiveAXElement*>(element.get());
    return live ? nodes_->node(live->element()) : element;
}

AXSourceElementPtr AXSnapshot::element(const AX::Element& handle) { return nodes_->node(handle); }

}  // namespace veilo
