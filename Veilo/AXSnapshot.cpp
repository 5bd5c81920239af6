#include "Veilo/AXSnapshot.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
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
// the snapshot's table, so that no element holds its ancestors. A window holds thousands of these:
// what only some elements need lives apart, made on first use.
class SnapshotElement final : public LiveAXElement {
public:
    SnapshotElement(AX::Element element, std::weak_ptr<AXSnapshot::Nodes> nodes) : LiveAXElement(element), nodes_(std::move(nodes)) {}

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

    std::vector<AXSourceElementPtr> children() const override;
    AXSourceElementPtr parent() const override;
    AXSourceElementPtr window() const override { return related(own().window, Attr::window); }

    // The answers of a read of many elements for this element (its place in `read`), where it has
    // none yet; its children are taken from them only when the read went on below it.
    void attach(const SubtreeAnswers& read, std::size_t index, bool withChildren) const {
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

    std::weak_ptr<AXSnapshot::Nodes> nodes_;
    mutable SubtreeAnswers read_;
    mutable std::uint32_t index_ = 0;
    mutable bool childrenAnswered_ = false;
    mutable std::optional<std::vector<AXSourceElementPtr>> children_;
    mutable std::unique_ptr<Own> own_;
};

// Memory for a snapshot's elements, taken in large blocks: a window's read makes thousands of
// elements at once and lets them all go together, which one allocation each made a good part of
// the read's cost. The blocks are freed once the last element made in them is gone (every
// element's control block holds the arena), so an element kept past its snapshot stays valid.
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

// Hands out an arena's memory; giving it back is a no-op (the arena frees it all at once). Used
// on the snapshot's own thread only.
template <class T>
struct ArenaAllocator {
    using value_type = T;
    explicit ArenaAllocator(std::shared_ptr<ElementArena> a) : arena(std::move(a)) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (n > ElementArena::blockSize / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T*, std::size_t) noexcept {}
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return arena == other.arena;
    }
    std::shared_ptr<ElementArena> arena;
};

}  // namespace

struct AXSnapshot::Nodes {
    std::shared_ptr<ElementArena> arena = std::make_shared<ElementArena>();
    std::weak_ptr<Nodes> self;
    // Set once a read of many elements failed (a host that does not answer): every later answer
    // is read on its own, as without a snapshot.
    bool readsOneByOne = false;

    // The element for `handle`, made on first use. The reference is good until the next call.
    const std::shared_ptr<const SnapshotElement>& node(const AX::Element& handle) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        Slot& slot = slotFor(handle);
        if (!slot.element) {
            slot.handle = handle;
            slot.element = std::allocate_shared<const SnapshotElement>(ArenaAllocator<SnapshotElement>(arena), handle, self);
            ++count_;
        }
        return slot.element;
    }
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
        std::shared_ptr<const SnapshotElement> element;
    };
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
        for (auto& slot : old) {
            if (slot.element) slotFor(slot.handle) = std::move(slot);
        }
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
    nodes->reserve(read->size());
    for (std::size_t i = 0; i < read->size(); ++i) nodes->node(read->elements[i].element)->attach(read, i, limit > 1);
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
    if (!children_) {
        if (!childrenAnswered_) fetch(subtreeLimit);
        std::vector<AXSourceElementPtr> kids;
        if (childrenAnswered_) {
            const auto handles = read_->childrenOf(index_);
            kids.reserve(handles.size());
            for (const auto& handle : handles) kids.push_back(node(handle));
        } else {
            for (const auto& handle : AX::copyElements(element(), Attr::children)) kids.push_back(node(handle));
        }
        children_.emplace(std::move(kids));
    }
    return *children_;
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
