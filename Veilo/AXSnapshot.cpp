#include "Veilo/AXSnapshot.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/AccessibilitySubtree.hpp"

namespace veilo {

namespace Attr = platform::AXAttribute;

namespace {

// The attributes one read of many elements answers for each of them, in the order of `Answer`.
constexpr std::array<std::string_view, 8> subtreeAttributes{Attr::role,  Attr::subrole,  Attr::value, Attr::description,
                                                            Attr::title, Attr::position, Attr::size,  Attr::parent};
enum Answer : std::size_t { roleAnswer, subroleAnswer, valueAnswer, descriptionAnswer, titleAnswer, positionAnswer, sizeAnswer, parentAnswer };
// How many elements one read answers at most: the whole window of a long conversation.
constexpr std::size_t subtreeLimit = 20000;

// A subtree read is shared, not copied, out of a batch's record of its reads.
using SubtreeAnswers = std::shared_ptr<const platform::AXSubtreeRead>;

// One guarded read of `root`'s subtree (booked like any other read); null when it failed.
SubtreeAnswers readSubtree(const AX::Element& root, std::size_t limit) {
    const auto read = [root, limit](platform::AccessibilityAPI& api) -> SubtreeAnswers {
        auto answers = platform::copySubtreeAttributeValues(api, root, subtreeAttributes, limit);
        if (!answers) return nullptr;
        // As every single read is: the answers' text made well formed before anything reads it.
        for (auto& answer : answers->answers)
            if (answer) answer->makeTextWellFormed();
        return std::make_shared<const platform::AXSubtreeRead>(std::move(*answers));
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
// for), kept as that read answered them. Its parent and window are kept as handles and found in
// the snapshot's table. A window holds thousands of these, all owned by the snapshot's table and
// handed out as pointers that share the table's ownership: an element holds no count on anything,
// and what only some elements need lives apart, made on first use.
class SnapshotElement final : public LiveAXElement {
public:
    SnapshotElement(AX::Element element, AXSnapshot::Nodes* nodes) : LiveAXElement(element), nodes_(nodes) {}

    std::optional<std::string> role() const override { return common<std::string>(&Own::role, roleAnswer, [this] { return LiveAXElement::role(); }); }
    std::optional<std::string> subrole() const override {
        return common<std::string>(&Own::subrole, subroleAnswer, [this] { return LiveAXElement::subrole(); });
    }
    std::optional<std::string> stringValue() const override;
    std::optional<std::string> axDescription() const override {
        return common<std::string>(&Own::description, descriptionAnswer, [this] { return LiveAXElement::axDescription(); });
    }
    std::optional<std::string> placeholderValue() const override {
        return kept(own().placeholder, [this] { return LiveAXElement::placeholderValue(); });
    }
    std::optional<std::string> title() const override {
        return common<std::string>(&Own::title, titleAnswer, [this] { return LiveAXElement::title(); });
    }
    std::optional<std::string> linkURL() const override { return kept(own().url, [this] { return LiveAXElement::linkURL(); }); }
    std::optional<std::string> identifier() const override { return kept(own().identifier, [this] { return LiveAXElement::identifier(); }); }
    std::optional<std::string> domIdentifier() const override {
        return kept(own().domIdentifier, [this] { return LiveAXElement::domIdentifier(); });
    }
    std::optional<std::string> browserHost() const override { return kept(own().host, [this] { return LiveAXElement::browserHost(); }); }
    bool isValueSettable() const override;

    std::optional<platform::Rect> frame() const override {
        // The position first and the size only with one, as the live frame reads them.
        const auto origin = common<platform::Point>(&Own::position, positionAnswer, [this] { return AX::position(element()); });
        if (!origin) return std::nullopt;
        const auto extent = size();
        if (!extent) return std::nullopt;
        return platform::Rect{*origin, *extent};
    }
    std::optional<platform::Size> size() const override {
        return common<platform::Size>(&Own::size, sizeAnswer, [this] { return LiveAXElement::size(); });
    }

    std::shared_ptr<void>* derived(const void* key) const override { return &own().derived[key]; }
    // Readers compare the elements of one snapshot with each other most: those by their handles,
    // without the general cast.
    bool isSameElement(const AXSourceElement& other) const override {
        if (typeid(other) == typeid(SnapshotElement)) return static_cast<const SnapshotElement&>(other).element() == element();
        return LiveAXElement::isSameElement(other);
    }

    std::vector<AXSourceElementPtr> children() const override;
    AXSourceElementPtr parent() const override;
    AXSourceElementPtr window() const override { return related(own().window, Attr::window); }

    // The answers of a read of many elements for this element (its place in `read`), where it has
    // none yet; its children are taken from them only when the read went on below it. The read is
    // kept by the snapshot's table.
    void attach(const platform::AXSubtreeRead* read, std::size_t index, bool withChildren) const {
        if (read_ && (childrenAnswered_ || !withChildren)) return;
        read_ = read;
        index_ = static_cast<std::uint32_t>(index);
        childrenAnswered_ = withChildren;
    }

private:
    // What the element read on its own: the common attributes when no read of many answered them,
    // the others always.
    struct Own {
        std::optional<std::optional<std::string>> role, subrole, value, description, title, placeholder, url, identifier, domIdentifier, host;
        std::optional<bool> settable;
        std::optional<std::optional<platform::Point>> position;
        std::optional<std::optional<platform::Size>> size;
        std::optional<std::optional<AX::Element>> parent, window;
        std::map<const void*, std::shared_ptr<void>> derived;
    };
    Own& own() const {
        if (!own_) own_ = std::make_unique<Own>();
        return *own_;
    }

    template <class T, class Read>
    static const T& kept(std::optional<T>& slot, Read read) {
        if (!slot) slot.emplace(read());
        return *slot;
    }
    // This element's answers in a read of many elements, read for this element alone when it has
    // none yet; null when such reads fail.
    const platform::AXResult<platform::AXValue>* answers() const {
        if (!read_) fetch(1);
        return read_ ? read_->answersOf(index_).data() : nullptr;
    }
    // A common attribute: from the element's answers, else read on its own.
    template <class T, class Read>
    std::optional<T> common(std::optional<std::optional<T>> Own::*slot, Answer index, Read read) const {
        if (own_ && (*own_).*slot) return *((*own_).*slot);
        if (const auto* a = answers()) return answerAs<T>(a[index]);
        return kept((own().*slot), read);
    }
    // Reads this element and up to `limit` - 1 of its descendants in one call.
    void fetch(std::size_t limit) const;
    AXSourceElementPtr related(std::optional<std::optional<AX::Element>>& slot, std::string_view attribute) const;
    AXSourceElementPtr node(const AX::Element& handle) const;

    // The table that owns this element; it lives as long as any element handed out of it.
    AXSnapshot::Nodes* const nodes_;
    mutable const platform::AXSubtreeRead* read_ = nullptr;
    mutable std::uint32_t index_ = 0;
    // The element's children, once asked for: a run of the table's list of children.
    mutable std::uint32_t firstChild_ = 0;
    mutable std::uint32_t childCount_ = 0;
    mutable bool childrenAnswered_ = false;
    mutable bool childrenKnown_ = false;
    mutable std::unique_ptr<Own> own_;
};

// Memory for a snapshot's elements, taken in large blocks: a window's read makes thousands of
// elements at once and lets them all go together, which one allocation each made a good part of
// the read's cost.
class ElementArena {
public:
    static constexpr std::size_t blockSize = 64 * 1024;

    ElementArena() = default;
    ElementArena(const ElementArena&) = delete;
    ElementArena& operator=(const ElementArena&) = delete;

    // `bytes` is at most a block.
    void* allocate(std::size_t bytes, std::size_t alignment) {
        std::size_t at = (used_ + alignment - 1) / alignment * alignment;
        if (blocks_.empty() || at + bytes > blockSize) {
            blocks_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(blockSize / sizeof(std::max_align_t)));
            at = 0;
        }
        used_ = at + bytes;
        return reinterpret_cast<std::byte*>(blocks_.back().get()) + at;
    }

private:
    std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
    std::size_t used_ = 0;
};

}  // namespace

// The snapshot's elements by handle. Every element handed out shares the ownership of this table
// (an aliasing pointer), so an element kept past its snapshot stays valid, and so do the reads and
// the other elements it answers from.
struct AXSnapshot::Nodes : std::enable_shared_from_this<AXSnapshot::Nodes> {
    Nodes() = default;
    Nodes(const Nodes&) = delete;
    Nodes& operator=(const Nodes&) = delete;
    ~Nodes() {
        for (const Slot& slot : slots_) {
            if (slot.element) slot.element->~SnapshotElement();
        }
    }

    // Cleared when the snapshot is let go: an element kept past it reads on without one.
    std::atomic<bool> open{true};
    // Set once a read of many elements failed (a host that does not answer): every later answer
    // is read on its own, as without a snapshot.
    bool readsOneByOne = false;
    // The reads of many elements made so far; elements point into them.
    std::vector<SubtreeAnswers> reads;
    // The children of the elements whose children were asked for, each element's in a run.
    std::vector<const SnapshotElement*> children;

    // The element for `handle`, made on first use.
    const SnapshotElement* node(const AX::Element& handle) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        Slot& slot = slotFor(handle);
        if (!slot.element) {
            slot.handle = handle;
            slot.element = new (arena_.allocate(sizeof(SnapshotElement), alignof(SnapshotElement))) SnapshotElement(handle, this);
            ++count_;
        }
        return slot.element;
    }
    // `element` handed out: it keeps the table alive.
    AXSourceElementPtr share(const SnapshotElement* element) { return AXSourceElementPtr(shared_from_this(), element); }
    // Room for `more` elements beyond those made.
    void reserve(std::size_t more) {
        std::size_t size = slots_.size();
        while ((count_ + more) * 2 > size) size *= 2;
        if (size != slots_.size()) rehash(size);
    }

private:
    // The elements by handle, in a table open at most half full and probed in turn: a window's
    // read makes thousands at once, and a node apiece in a hash map cost more than the elements.
    struct Slot {
        AX::Element handle;
        SnapshotElement* element = nullptr;
    };
    ElementArena arena_;
    std::vector<Slot> slots_ = std::vector<Slot>(64);
    std::size_t count_ = 0;

    Slot& slotFor(const AX::Element& handle) {
        // The high bits of a multiplicative hash: tokens in steps of any power of two (pointers,
        // say) still spread over the whole table.
        const std::uint64_t h = (handle.token ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(handle.owner)) << 32) * 0x9E3779B97F4A7C15ULL;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h >> (64 - std::countr_zero(slots_.size())));; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.element || slot.handle == handle) return slot;
        }
    }
    void rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const auto& slot : old) {
            if (slot.element) slotFor(slot.handle) = slot;
        }
    }
};

namespace {

AXSourceElementPtr SnapshotElement::node(const AX::Element& handle) const {
    // An element kept past its snapshot reads on without one.
    if (nodes_->open) return nodes_->share(nodes_->node(handle));
    return liveAXElement(handle);
}

void SnapshotElement::fetch(std::size_t limit) const {
    if (!nodes_->open || nodes_->readsOneByOne) return;
    auto read = readSubtree(element(), limit);
    if (!read || read->empty()) {
        nodes_->readsOneByOne = true;
        return;
    }
    const platform::AXSubtreeRead* const answers = read.get();
    nodes_->reads.push_back(std::move(read));
    nodes_->reserve(answers->size());
    for (std::size_t i = 0; i < answers->size(); ++i) nodes_->node(answers->elements[i].element)->attach(answers, i, limit > 1);
}

std::optional<std::string> SnapshotElement::stringValue() const {
    if (own_ && own_->value) return *own_->value;
    // The live value's own rule over the read's answers: the text, else an attributed text's
    // string; only an empty answer that the live value would look at further is read live.
    if (const auto* a = answers()) {
        std::optional<std::string> value = answerAs<std::string>(a[valueAnswer]);
        if (!value) {
            if (auto rich = answerAs<platform::AXAttributedString>(a[valueAnswer])) value = std::move(rich->string);
        }
        if ((value && !value->empty()) || !isValueSettable()) return value;
        const auto role = answerAs<std::string>(a[roleAnswer]);
        if (!role || !AX::valueLooksFurther(*role)) return value;
    }
    return kept(own().value, [this] { return LiveAXElement::stringValue(); });
}

bool SnapshotElement::isValueSettable() const {
    if (own_ && own_->settable) return *own_->settable;
    if (answers()) {
        const auto& settable = read_->elements[index_].valueSettable;
        return settable && *settable;
    }
    return kept(own().settable, [this] { return LiveAXElement::isValueSettable(); });
}

std::vector<AXSourceElementPtr> SnapshotElement::children() const {
    if (!childrenKnown_) {
        if (!childrenAnswered_) fetch(subtreeLimit);
        // Past its snapshot the children are read live, and not kept in the table.
        if (!nodes_->open) {
            std::vector<AXSourceElementPtr> kids;
            for (const auto& handle : AX::copyElements(element(), Attr::children)) kids.push_back(liveAXElement(handle));
            return kids;
        }
        auto& list = nodes_->children;
        firstChild_ = static_cast<std::uint32_t>(list.size());
        if (childrenAnswered_) {
            for (const auto& handle : read_->childrenOf(index_)) list.push_back(nodes_->node(handle));
        } else {
            for (const auto& handle : AX::copyElements(element(), Attr::children)) list.push_back(nodes_->node(handle));
        }
        childCount_ = static_cast<std::uint32_t>(list.size()) - firstChild_;
        childrenKnown_ = true;
    }
    std::vector<AXSourceElementPtr> kids;
    if (childCount_ == 0) return kids;
    kids.reserve(childCount_);
    const auto owner = nodes_->shared_from_this();
    const auto* const run = nodes_->children.data() + firstChild_;
    for (std::uint32_t i = 0; i < childCount_; ++i) kids.emplace_back(owner, run[i]);
    return kids;
}

AXSourceElementPtr SnapshotElement::parent() const {
    if (!(own_ && own_->parent)) {
        if (const auto* a = answers()) {
            const auto handle = answerAs<AX::Element>(a[parentAnswer]);
            return handle ? node(*handle) : nullptr;
        }
    }
    return related(own().parent, Attr::parent);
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

AXSnapshot::AXSnapshot() : nodes_(std::make_shared<Nodes>()) {}

AXSnapshot::~AXSnapshot() { nodes_->open = false; }

AXSourceElementPtr AXSnapshot::element(const AXSourceElementPtr& element) {
    // An element of a snapshot already (an outer read's) keeps what that one has read.
    if (dynamic_cast<const SnapshotElement*>(element.get())) return element;
    const auto* live = dynamic_cast<const LiveAXElement*>(element.get());
    return live ? nodes_->share(nodes_->node(live->element())) : element;
}

AXSourceElementPtr AXSnapshot::element(const AX::Element& handle) { return nodes_->share(nodes_->node(handle)); }

}  // namespace veilo
