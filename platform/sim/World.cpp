/*
 * Answers accessibility calls from an in-memory tree of applications, windows and elements. A call
 * brings a handle made of a process number and a token; the world resolves it under one shared
 * lock, charges the simulated latency, and then reads or writes the element, the application or
 * the system-wide target. An element answers from its table of plain attributes first and computes
 * text, selection, marker and bounds answers from its own state. The lock is a plain mutex that
 * its holder cannot take again, so notifications go out only after it is released. Elements and
 * applications refer to their owners weakly, and an element taken out of its application stops
 * resolving even while somebody still holds it.
 */
#include "platform/sim/World.hpp"
#include "platform/sim/ProgramAccessibility.hpp"
#include "platform/sim/SimWindowServer.hpp"

#include "platform/sim/SimWindowServer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/desktop/FontSystem.hpp"
#include "platform/foundation/BlockingCall.hpp"
#include "platform/desktop/DesktopServices.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::sim {

namespace {

// One lock for the whole simulated desktop: its state is small and tests change it from their own
// thread while guarded reads run on workers.
std::mutex& simMutex() {
    static std::mutex m;
    return m;
}
// Paired with simMutex(): pay() waits on it while an application hangs, and setHung() wakes the
// waiters.
std::condition_variable& hangLifted() {
    static std::condition_variable cv;
    return cv;
}

// Elements and applications draw from the same counter, so a token names one or the other. It
// starts at 1, which keeps 0 free for the system-wide element, and is atomic because constructors
// run without the lock.
std::atomic<std::uint64_t> gNextToken{1};

constexpr std::uint64_t systemWideToken = 0;

// The cell size of the plain text grid computedBounds() uses when it does not lay the text out in
// a drawing font.
constexpr double characterWidth = 7;
constexpr double lineHeight = 16;

// Ranges, selections and text markers are all measured in UTF-16 units while the text itself is
// stored as bytes, so lengths must come from here and not from size().
std::int64_t length16(std::string_view text) { return static_cast<std::int64_t>(Text::utf16Length(text)); }

// Both offsets must be zero or more: the casts would turn a negative one into a huge unsigned
// number.
std::string slice16(std::string_view text, std::int64_t from, std::int64_t to) {
    return std::string(Text::slice16(text, static_cast<std::size_t>(from), static_cast<std::size_t>(to)));
}

std::optional<std::int64_t> integerParameter(const AXValue& v) {
    if (auto n = v.get<AXNumber>()) return n->exactInteger();
    return std::nullopt;
}

}  // namespace

// Decides which elements compute their value, length and selection from text_. Web areas hold text
// too but are tested separately, since they compute a selection and markers but no AXValue.
bool isTextRole(std::string_view role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox" || role == "AXSearchField";
}

// ---------------------------------------------------------------------------------------------
// Attribute names

namespace {
// Has its own mutex, which is also taken while simMutex() is held, as in the subtree read. Code
// holding this mutex must therefore never go on to take simMutex().
struct AttributeNames {
    std::mutex mutex;
    std::map<std::string, std::uint32_t, std::less<>> ids;
};
AttributeNames& attributeNames() {
    static AttributeNames names;
    return names;
}
}  // namespace

// Numbers are handed out densely from 0, the map's size before the insertion, and no name is ever
// removed, so a number stays valid for the life of the process. The subtree read relies on the
// density to index a small vector by name number.
std::uint32_t AttributeTable::nameID(std::string_view name) {
    auto& names = attributeNames();
    std::lock_guard lock(names.mutex);
    if (auto it = names.ids.find(name); it != names.ids.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(names.ids.size());
    names.ids.emplace(std::string(name), id);
    return id;
}

// Looks without registering, so asking for a name that was never stored does not grow the table.
std::optional<std::uint32_t> AttributeTable::knownNameID(std::string_view name) {
    auto& names = attributeNames();
    std::lock_guard lock(names.mutex);
    if (auto it = names.ids.find(name); it != names.ids.end()) return it->second;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// SimElement

SimElement::SimElement(std::string role) : token_(gNextToken++) { attributes_.insert_or_assign("AXRole", std::move(role)); }

// The text of a text role goes to text_ and not into the table, because a table entry would win
// over the computed answers and no longer follow later edits. The role must therefore be set
// before the value. Nothing is announced, unlike setText().
SimElement& SimElement::set(std::string_view attribute, AXValue value) {
    std::lock_guard lock(simMutex());
    if (attribute == "AXValue" && isTextRole(roleLocked())) {
        if (auto s = value.get<std::string>()) {
            setTextLocked(*s);
            return *this;
        }
    }
    attributes_.insert_or_assign(attribute, std::move(value));
    return *this;
}

// Takes away only the plain entry. A text role goes on computing its AXValue from text_
// afterwards.
SimElement& SimElement::remove(std::string_view attribute) {
    std::lock_guard lock(simMutex());
    if (auto it = attributes_.find(attribute); it != attributes_.end()) attributes_.erase(it);
    return *this;
}

// AXValue has its own optional flag; other names go into one of two sets, and adding to one
// removes from the other so that they never disagree. A name in neither set follows the default
// rules in settable().
SimElement& SimElement::setSettable(std::string_view attribute, bool settable) {
    std::lock_guard lock(simMutex());
    if (attribute == "AXValue") {
        valueSettable_ = settable;
    } else if (settable) {
        settable_.emplace(attribute);
        if (auto it = notSettable_.find(attribute); it != notSettable_.end()) notSettable_.erase(it);
    } else {
        notSettable_.emplace(attribute);
        if (auto it = settable_.find(attribute); it != settable_.end()) settable_.erase(it);
    }
    return *this;
}

// The owner's direct view of the element: no latency is paid and a secure field gives its real
// text. Relations such as AXParent are worked out by the world, so without a plain entry they come
// back empty here.
std::optional<AXValue> SimElement::attribute(std::string_view attribute) const {
    std::lock_guard lock(simMutex());
    if (auto it = attributes_.find(attribute); it != attributes_.end()) return it->value;
    return computedAttribute(attribute);
}

SimElement& SimElement::setFrame(Rect frame) {
    set("AXPosition", frame.origin);
    // Position and size are stored as two plain attributes, and the bounds computations read them
    // back from there.
    return set("AXSize", frame.size);
}

// The child takes over this element's application together with its whole subtree; resolve()
// refuses elements whose application does not match their handle. A tree may be built before it
// has an application, since addWindow() passes one down later.
SimElementPtr SimElement::addChild(SimElementPtr child) {
    std::lock_guard lock(simMutex());
    child->parent_ = weak_from_this();
    child->adopt(app_);
    children_.push_back(child);
    return child;
}

// Clearing the application for the whole subtree is what makes old handles to it fail, even if the
// caller keeps the child alive. The child must not be null.
void SimElement::removeChild(const SimElementPtr& child) {
    std::lock_guard lock(simMutex());
    std::erase(children_, child);
    child->parent_.reset();
    child->adopt({});
}

std::vector<SimElementPtr> SimElement::children() const {
    std::lock_guard lock(simMutex());
    return children_;
}

SimElementPtr SimElement::parent() const {
    std::lock_guard lock(simMutex());
    return parent_.lock();
}

bool SimElement::hasTextBehaviour() const {
    std::lock_guard lock(simMutex());
    return isTextRole(roleLocked()) || isWebArea();
}

std::string SimElement::text() const {
    std::lock_guard lock(simMutex());
    return textLocked();
}

// The inner block ends the lock before announcing: announce() makes a handle and collects
// observers, and both take the same mutex, so announcing inside it would deadlock.
void SimElement::setText(std::string text) {
    {
        std::lock_guard lock(simMutex());
        setTextLocked(std::move(text));
    }
    announce(AXNotification::valueChanged);
}

Range SimElement::selection() const {
    std::lock_guard lock(simMutex());
    return selection_;
}

// The range is stored as given. It is fitted to the text when the text is next replaced, and
// replaceSelection() clamps it for its own use.
void SimElement::setSelection(Range range) {
    {
        std::lock_guard lock(simMutex());
        selection_ = range;
    }
    announce(AXNotification::selectedTextChanged);
}

// Typing changes both the text and the caret, so observers hear of both, and only once the two are
// in place.
void SimElement::replaceSelection(std::string_view inserted) {
    replaceSelectionLocked(inserted);
    announce(AXNotification::valueChanged);
    announce(AXNotification::selectedTextChanged);
}

// Takes the lock itself, so it must be called without it, and it announces nothing. With the text
// "hello", the selection {1, 3} and "a" inserted, from is 1 and to is 4, the text becomes "hao"
// and the caret lands at 2.
void SimElement::replaceSelectionLocked(std::string_view inserted) {
    std::lock_guard lock(simMutex());
    const std::string current = textLocked();
    const std::int64_t total = length16(current);
    const std::int64_t from = std::clamp<std::int64_t>(selection_.location, 0, total);
    // A negative length counts as a bare caret, and the end can fall neither before the start nor
    // past the text.
    const std::int64_t to = std::clamp<std::int64_t>(selection_.location + std::max<std::int64_t>(selection_.length, 0), from, total);
    std::string next = slice16(current, 0, from);
    next += inserted;
    next += slice16(current, to, total);
    const std::int64_t caret = from + length16(inserted);
    setTextLocked(std::move(next));
    // Set after the text, because setTextLocked() fits the old selection to the new text and would
    // otherwise be free to move the caret.
    selection_ = Range{caret, 0};
}

// Run ranges are in UTF-16 units of the whole text. They stay as they are when the text changes,
// and attributedSlice() cuts them to what is asked.
void SimElement::setTextRuns(std::vector<AXAttributedString::Run> runs) {
    std::lock_guard lock(simMutex());
    runs_ = std::move(runs);
}

// Recorded under the exact location and length: only a question for that very range finds it, not
// one for a part of it. parameterized() looks here before it checks the range, so an answer can be
// recorded even for a range outside the text.
void SimElement::setBoundsForRange(Range range, Rect bounds) {
    std::lock_guard lock(simMutex());
    recordedBounds_[{range.location, range.length}] = bounds;
}

// Matched exactly, as recorded bounds are, but never given out by a secure field or one that
// exposes no text.
void SimElement::setStringForRange(Range range, std::string text) {
    std::lock_guard lock(simMutex());
    recordedStrings_[{range.location, range.length}] = std::move(text);
}

// What is drawn, as opposed to what calls may read. A secure field shows one bullet for each
// grapheme, so a letter with a combining accent gives a single bullet.
std::string SimElement::displayedText() const {
    std::lock_guard lock(simMutex());
    std::string text = textLocked();
    if (!isSecure()) return text;
    std::string bullets;
    for (std::size_t i = 0, n = Text::graphemeCount(text); i < n; ++i) bullets += "\xE2\x80\xA2";
    return bullets;
}

// Adds a link to the child list only: the element's parent and application stay as they are, and
// the link does not keep it alive. Such a link may point back up the tree, which is why the
// subtree read lists it without following it.
void SimElement::addAliasChild(const SimElementPtr& element) {
    std::lock_guard lock(simMutex());
    aliasChildren_.push_back(element);
}

// The text stays in text_, so it can be drawn and its range bounds computed, while reads of the
// value, the selected text and the length find it empty. exposesNoText_ closes the remaining way
// in, the string answers for a range.
void SimElement::setDrawnTextOnly(std::string text) {
    std::lock_guard lock(simMutex());
    setTextLocked(std::move(text));
    exposesNoText_ = true;
    // Plain attributes win over the computed answers of a text role.
    attributes_.insert_or_assign("AXValue", AXValue(std::string()));
    attributes_.insert_or_assign("AXSelectedText", AXValue(std::string()));
    attributes_.insert_or_assign("AXNumberOfCharacters", AXValue(std::int64_t{0}));
}

void SimElement::setMarkersCountGraphemes(bool enabled) {
    std::lock_guard lock(simMutex());
    markersCountGraphemes_ = enabled;
}

// Sets how many reads of the selected text are unsettled after a selection is written. The running
// counter starts at 0, so nothing flickers until the next AXSelectedTextRange write loads it.
void SimElement::setSelectionFlicker(int reads) {
    std::lock_guard lock(simMutex());
    selectionFlicker_ = std::max(reads, 0);
    flickerReadsLeft_ = 0;
}

// Affects only how the selected text is looked up; the reported range and the markers still use
// the stored numbers.
void SimElement::setSelectionOffsetsExcludeNewlines(bool enabled) {
    std::lock_guard lock(simMutex());
    selectionOffsetsExcludeNewlines_ = enabled;
}

// Limits selections written through accessibility calls. setSelection() is not held to it.
void SimElement::setSelectionClamp(std::optional<std::int64_t> maxLength) {
    std::lock_guard lock(simMutex());
    selectionClamp_ = maxLength;
}

// Lets a host claim success for a write of AXSelectedText while its text stays the same.
void SimElement::setSelectedTextWriteIgnored(bool ignored) {
    std::lock_guard lock(simMutex());
    selectedTextWriteIgnored_ = ignored;
}

// In a single call this replaces the application's latency for the attribute; in a subtree read it
// is added to the latency paid once for the element.
void SimElement::setLatency(std::string_view attribute, Seconds latency) {
    std::lock_guard lock(simMutex());
    latency_.insert_or_assign(std::string(attribute), latency);
}

// A number set before addWindow() is kept there, even if that call brings another one.
void SimElement::setWindowNumber(std::uint32_t number) {
    std::lock_guard lock(simMutex());
    windowNumber_ = number;
}

// --- under the lock ---

const std::string& SimElement::roleLocked() const {
    // A static, because the function returns a reference and needs something lasting to refer to
    // when there is no role or the role is not a string. Callers can then compare without testing
    // first.
    static const std::string none;
    auto it = attributes_.find("AXRole");
    if (it == attributes_.end()) return none;
    auto s = it->value.get<std::string>();
    return s ? *s : none;
}

// Web areas hold text but are addressed by markers as well as ranges, so the places that accept
// text roles often ask for this too.
bool SimElement::isWebArea() const { return roleLocked() == "AXWebArea"; }

// Depends on the subrole alone, and a missing or non-string subrole counts as not secure.
bool SimElement::isSecure() const {
    auto it = attributes_.find("AXSubrole");
    if (it == attributes_.end()) return false;
    auto s = it->value.get<std::string>();
    return s && *s == "AXSecureTextField";
}

// Text stored on an element whose role shows none reads as empty, so changing the role changes
// what is readable without touching text_.
std::string SimElement::textLocked() const {
    if (isTextRole(roleLocked()) || isWebArea()) return text_;
    return {};
}

// Keeps the selection inside the new text, location first, since the room left for the length
// depends on it. A selection {4, 3} becomes {4, 1} in a text of 5 units and {2, 0} in one of 2.
void SimElement::setTextLocked(std::string text) {
    const std::int64_t total = length16(text);
    text_ = std::move(text);
    selection_.location = std::clamp<std::int64_t>(selection_.location, 0, total);
    selection_.length = std::clamp<std::int64_t>(selection_.length, 0, total - selection_.location);
}

// Goes down the real children only. Linked children keep the application they belong to.
void SimElement::adopt(const std::weak_ptr<SimApplication>& app) {
    app_ = app;
    for (auto& c : children_) c->adopt(app);
}

std::shared_ptr<SimApplication> SimElement::application() const { return app_.lock(); }

// Starts at the parent, so a window does not find itself; callers that accept the window as its
// own answer test its role first. The lock must be held.
SimElementPtr SimElement::windowAncestor() const {
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
        if (p->roleLocked() == "AXWindow") return p;
    }
    return nullptr;
}

// Called under the lock. The table is consulted first, so an explicitly stored attribute overrides
// the computed one, and an empty result means the element does not have the attribute at all.
// Reading AXSelectedText can count a flicker read down, so even this const function changes state.
std::optional<AXValue> SimElement::computedAttribute(std::string_view attribute) const {
    if (auto it = attributes_.find(attribute); it != attributes_.end()) return it->value;
    const bool textRole = isTextRole(roleLocked());
    if (attribute == "AXValue" && textRole) return AXValue(textLocked());
    if (attribute == "AXNumberOfCharacters" && textRole) return AXValue(length16(textLocked()));
    if (attribute == "AXSelectedTextRange" && (textRole || isWebArea())) return AXValue(selection_);
    if (attribute == "AXSelectedText" && (textRole || isWebArea())) {
        const std::string t = textLocked();
        // With a flicker of 3 the counter goes 3, 2, 1, and the reads are shifted, right, shifted;
        // later reads are all right. The first read after a write is thus shifted whatever the
        // count, and an unshifted one falls through to the ordinary answer.
        if (flickerReadsLeft_ > 0) {
            // Odd reads of the settling selection show it one unit further on.
            const bool shifted = flickerReadsLeft_-- % 2 == selectionFlicker_ % 2;
            if (shifted) {
                const auto total = static_cast<std::int64_t>(Text::utf16Length(t));
                // Capped at the text's end, so a caret or selection sitting there gives an empty
                // string and not a slice out of range.
                const std::int64_t from = std::min(selection_.location + 1, total);
                return AXValue(slice16(t, from, std::min(from + selection_.length, total)));
            }
        }
        if (selectionOffsetsExcludeNewlines_) {
            // Count the line breaks back in to find the characters the host means.
            const std::u16string units = Text::toUTF16(t);
            // Finds the unit before which the given number of non-break units lie. In "ab\ncd" a
            // reported 3 gives index 4, because the break at index 2 is passed without counting,
            // so the selection {3, 1} reads as "d".
            auto withNewlines = [&units](std::int64_t reported) {
                std::int64_t seen = 0;
                for (std::size_t i = 0; i < units.size(); ++i) {
                    if (seen >= reported) return static_cast<std::int64_t>(i);
                    const char16_t u = units[i];
                    if (u != u'\n' && u != u'\r' && u != 0x2028 && u != 0x2029 && u != 0x85) ++seen;
                }
                // A count larger than the text holds ends at the text's end.
                return static_cast<std::int64_t>(units.size());
            };
            return AXValue(slice16(t, withNewlines(selection_.location), withNewlines(selection_.location + selection_.length)));
        }
        return AXValue(slice16(t, selection_.location, selection_.location + selection_.length));
    }
    // Focus is stored once, on the application, and compared by identity here, so two elements of
    // one application cannot both claim it. Without an application the answer is false, not an
    // error.
    if (attribute == "AXFocused") {
        auto app = app_.lock();
        return AXValue(app && app->focused_.lock().get() == this);
    }
    if (isWebArea()) {
        // A marker carries an index into this list, not a text offset; the two differ when markers
        // count graphemes. The last entry is the position after the text.
        const auto offsets = markerOffsets();
        if (attribute == "AXStartTextMarker") return AXValue(marker(0));
        if (attribute == "AXEndTextMarker") return AXValue(marker(static_cast<std::int64_t>(offsets.size()) - 1));
        if (attribute == "AXSelectedTextMarkerRange") {
            return AXValue(AXTextMarkerRange{marker(markerIndexOfOffset(selection_.location)),
                                             marker(markerIndexOfOffset(selection_.location + selection_.length))});
        }
    }
    return std::nullopt;
}

// The order decides: explicit settings first, then the text rules, then whatever can be read. A
// readable attribute with no permission answers false, while an unknown one answers an error, and
// callers can tell the two apart.
AXResult<bool> SimElement::settable(std::string_view attribute) const {
    if (attribute == "AXValue" && valueSettable_) return *valueSettable_;
    if (notSettable_.contains(attribute)) return false;
    if (settable_.contains(attribute)) return true;
    if (isTextRole(roleLocked()) && (attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXSelectedText")) {
        // A secure field lets the caret be moved, but neither its value nor its selected text be
        // written.
        return !isSecure() || attribute == "AXSelectedTextRange";
    }
    if (isWebArea() && attribute == "AXSelectedTextMarkerRange") return true;
    if (attributes_.contains(attribute) || computedAttribute(attribute)) return false;
    return std::unexpected(AXError::attributeUnsupported);
}

// Runs under the lock and announces nothing; setAttributeValue() does that after unlocking. A
// refused write and an unknown attribute both end as attributeUnsupported.
AXError SimElement::write(std::string_view attribute, const AXValue& value) {
    auto can = settable(attribute);
    if (!can) return can.error();
    if (!*can) return AXError::attributeUnsupported;
    const std::string role = roleLocked();
    const std::int64_t total = length16(textLocked());
    // Fits a start and end to the text as it was before the write, then applies the host's limit.
    // In a text of 10 units, asking for 3 to 8 with a limit of 2 selects {3, 2}.
    auto clampSelection = [&](std::int64_t from, std::int64_t to) {
        from = std::clamp<std::int64_t>(from, 0, total);
        to = std::clamp<std::int64_t>(to, from, total);
        std::int64_t length = to - from;
        if (selectionClamp_) length = std::min(length, *selectionClamp_);
        selection_ = Range{from, length};
    };
    if (attribute == "AXSelectedTextRange" && (isTextRole(role) || isWebArea())) {
        auto r = value.get<Range>();
        if (!r) return AXError::illegalArgument;
        clampSelection(r->location, r->location + std::max<std::int64_t>(r->length, 0));
        // Every successful write of the range starts the flicker count afresh.
        flickerReadsLeft_ = selectionFlicker_;
        return AXError::success;
    }
    if (attribute == "AXSelectedText" && isTextRole(role)) {
        auto s = value.get<std::string>();
        if (!s) return AXError::illegalArgument;
        // Replaces the selection as typing would, unless the host only pretends to.
        if (!selectedTextWriteIgnored_) {
            // The edit is written out here because the lock is already held and
            // replaceSelectionLocked() would try to take it again.
            const std::string current = textLocked();
            const std::int64_t from = std::clamp<std::int64_t>(selection_.location, 0, total);
            const std::int64_t to = std::clamp<std::int64_t>(selection_.location + std::max<std::int64_t>(selection_.length, 0), from, total);
            std::string next = slice16(current, 0, from) + *s + slice16(current, to, total);
            setTextLocked(std::move(next));
            selection_ = Range{from + length16(*s), 0};
        }
        return AXError::success;
    }
    if (attribute == "AXValue" && isTextRole(role)) {
        auto s = value.get<std::string>();
        if (!s) return AXError::illegalArgument;
        setTextLocked(*s);
        // After a whole new value the caret stands at its end, replacing the fitted old selection
        // that setTextLocked() left.
        selection_ = Range{length16(*s), 0};
        return AXError::success;
    }
    if (attribute == "AXSelectedTextMarkerRange" && isWebArea()) {
        auto r = value.get<AXTextMarkerRange>();
        if (!r) return AXError::illegalArgument;
        // markerIndex() refuses markers of other elements and indices past the list, which is what
        // makes the two lookups in offsets below valid.
        auto s = markerIndex(r->start);
        auto e = markerIndex(r->end);
        if (!s || !e) return AXError::illegalArgument;
        const auto offsets = markerOffsets();
        // The two markers may come in either order, so the smaller index becomes the start.
        clampSelection(offsets[static_cast<std::size_t>(std::min(*s, *e))], offsets[static_cast<std::size_t>(std::max(*s, *e))]);
        return AXError::success;
    }
    // Reached by attributes that setSettable() opened and that have no behaviour of their own. The
    // value becomes a plain entry and is read back from the table.
    attributes_.insert_or_assign(std::string(attribute), value);
    return AXError::success;
}

// The text offset of each marker position, ascending. For an "e" with a combining accent followed
// by "x" the plain list is 0, 1, 2, 3, while the grapheme list is 0, 2, 3, so no marker falls
// between the letter and its accent.
std::vector<std::int64_t> SimElement::markerOffsets() const {
    const std::string t = textLocked();
    std::vector<std::int64_t> out;
    if (markersCountGraphemes_) {
        Text::UTF16Index index(t);
        for (std::size_t b : Text::graphemeBoundaries(t)) out.push_back(static_cast<std::int64_t>(index.utf16Offset(b)));
    } else {
        const std::int64_t n = length16(t);
        out.reserve(static_cast<std::size_t>(n) + 1);
        // Runs up to and including n: a text of n units has n + 1 positions, and an empty text
        // still has one.
        for (std::int64_t i = 0; i <= n; ++i) out.push_back(i);
    }
    return out;
}

// Packs the element's token into the first 8 bytes and the index into the last 8, in the machine's
// own byte order. markerIndex() must unpack the same layout.
AXTextMarker SimElement::marker(std::int64_t index) const {
    AXTextMarker m;
    m.bytes.resize(16);
    std::memcpy(m.bytes.data(), &token_, 8);
    std::memcpy(m.bytes.data() + 8, &index, 8);
    return m;
}

// Refuses a marker of the wrong size, of another element, or beyond the present text. A marker
// holds no copy of the text, so after an edit the same index means that position in the new text.
std::optional<std::int64_t> SimElement::markerIndex(const AXTextMarker& m) const {
    if (m.bytes.size() != 16) return std::nullopt;
    std::uint64_t token = 0;
    std::int64_t index = 0;
    std::memcpy(&token, m.bytes.data(), 8);
    std::memcpy(&index, m.bytes.data() + 8, 8);
    if (token != token_) return std::nullopt;
    if (index < 0 || index >= static_cast<std::int64_t>(markerOffsets().size())) return std::nullopt;
    return index;
}

// Rounds down to the last marker at or before the offset. With the offsets 0, 2, 3 an offset of 1
// gives index 0, 2 gives index 1, and anything past 3 gives index 2.
std::int64_t SimElement::markerIndexOfOffset(std::int64_t offset) const {
    const auto offsets = markerOffsets();
    auto it = std::upper_bound(offsets.begin(), offsets.end(), offset);
    if (it == offsets.begin()) return 0;
    return static_cast<std::int64_t>(std::distance(offsets.begin(), it)) - 1;
}

// Offsets are in units of the whole text, while the runs returned count from the slice's own
// start.
AXAttributedString SimElement::attributedSlice(std::int64_t from, std::int64_t to) const {
    AXAttributedString out;
    out.string = slice16(textLocked(), from, to);
    // The drawing font is only a fallback: one recorded run anywhere in the text turns it off,
    // even for slices that run does not touch.
    if (runs_.empty() && drawingFont_ && to > from) {
        // A host drawing in one font reports that font for every range.
        AXValue::Dictionary font;
        font.emplace(std::string(AXTextAttribute::axFontName), AXValue(drawingFont_->fontName));
        font.emplace(std::string(AXTextAttribute::axFontSize), AXValue(AXNumber(drawingFont_->pointSize)));
        out.runs.push_back({Range{0, to - from}, {{std::string(AXTextAttribute::axFont), AXValue(std::move(font))}}});
    }
    for (const auto& run : runs_) {
        // Cuts each run to the slice. A run at 2 of length 5 seen through the slice 4 to 10 covers
        // 4 to 7 and is returned as {0, 3}; runs that do not overlap are dropped.
        const std::int64_t s = std::max(run.range.location, from);
        const std::int64_t e = std::min(run.range.end(), to);
        if (e <= s) continue;
        out.runs.push_back({Range{s - from, e - s}, run.attributes});
    }
    return out;
}

// Affects computed bounds only, because bounds recorded for a range are answered before the quirk
// is looked at.
void SimElement::setRangeBoundsQuirk(RangeBoundsQuirk quirk) {
    std::lock_guard lock(simMutex());
    boundsQuirk_ = quirk;
}

// Setting a font switches computed bounds from the cell grid to real text layout; setting none
// switches back.
void SimElement::setDrawingFont(std::optional<Font> font) {
    std::lock_guard lock(simMutex());
    drawingFont_ = std::move(font);
}

// Needs drawingFont_ to be set, since it is used without a check; computedBounds() calls this only
// in that case.
std::optional<Rect> SimElement::layoutBounds(Range range, Point origin) const {
    // The layout width for an element that has no AXSize. Where a size is stored, lines wrap at
    // its width.
    double width = 100000;
    if (auto size = attributes_.find("AXSize"); size != attributes_.end() && size->value.is<Size>())
        width = size->value.get<Size>()->width;
    // The layout the window server draws the text with, so bounds and pixels agree.
    const platform::TextLayout layout = LinuxDesktop::fontSystem().layout(textLocked(), *drawingFont_, width);
    const TextLine* line = layout.lineFor(range.location);
    // No line covers the location, so the answer is a box of the font's height at the element's
    // origin, 1 wide for a caret and 0 for a range.
    if (!line) {
        const FontMetrics m = LinuxDesktop::fontSystem().metrics(*drawingFont_);
        return Rect::make(origin.x, origin.y, range.length > 0 ? 0 : 1, m.ascender - m.descender);
    }
    const double x = line->xOffset(range.location);
    double w = 1;
    // A range running on to further lines is cut at the end of its first line, so the box covers
    // that line's part only.
    if (range.length > 0) w = line->xOffset(std::min(range.end(), line->range.end())) - x;
    return Rect::make(origin.x + x, origin.y + line->top(), w, line->ascent + line->descent);
}

// Gives none when the element has no usable position or its host reports no bounds; the caller
// turns that into noValue. The range must already lie within the text.
std::optional<Rect> SimElement::computedBounds(Range range) const {
    if (boundsQuirk_ == RangeBoundsQuirk::noBounds) return std::nullopt;
    auto pos = attributes_.find("AXPosition");
    if (pos == attributes_.end() || !pos->value.is<Point>()) return std::nullopt;
    const Point origin = *pos->value.get<Point>();
    // A secure field stays on the cell grid even when it has a font, so its real text is not laid
    // out for measuring.
    if (drawingFont_ && !isSecure()) {
        auto bounds = layoutBounds(range, origin);
        if (bounds && boundsQuirk_ == RangeBoundsQuirk::zeroSizeCaret && range.length == 0)
            bounds = Rect::make(bounds->minX(), bounds->minY(), 0, 0);
        return bounds;
    }
    const std::string t = textLocked();
    Text::UTF16Index index(t);
    // Lines break at line feeds; every UTF-16 unit is one cell wide.
    auto locate = [&](std::int64_t offset) {
        const std::size_t byte = index.byteOffset(static_cast<std::size_t>(offset));
        // The search for the preceding line feed starts one byte before the offset, so an offset
        // just after a break belongs to the new line. Byte 0 is handled apart because subtracting
        // from it would wrap round.
        const std::size_t lineStart = byte == 0 ? std::string::npos : t.rfind('\n', byte - 1);
        const std::int64_t line = static_cast<std::int64_t>(std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
        const std::int64_t column =
            offset - (lineStart == std::string::npos ? 0 : static_cast<std::int64_t>(index.utf16Offset(lineStart + 1)));
        return std::pair{line, column};
    };
    const auto [line, column] = locate(range.location);
    double width = 1;
    if (range.length > 0) {
        const auto [endLine, endColumn] = locate(range.location + range.length);
        const std::size_t byte = index.byteOffset(static_cast<std::size_t>(range.location));
        const std::size_t lineEnd = t.find('\n', byte);
        // The column where the first line ends, used when the range goes past it. In "ab\ncd" the
        // range {1, 3} starts at column 1 and its line ends at column 2, so the width is one cell,
        // 7.
        const std::int64_t lineEndColumn =
            column + (static_cast<std::int64_t>(index.utf16Offset(lineEnd == std::string::npos ? t.size() : lineEnd)) - range.location);
        width = static_cast<double>((endLine == line ? endColumn : lineEndColumn) - column) * characterWidth;
    }
    if (boundsQuirk_ == RangeBoundsQuirk::zeroSizeCaret && range.length == 0)
        return Rect::make(origin.x + static_cast<double>(column) * characterWidth, origin.y + static_cast<double>(line) * lineHeight, 0, 0);
    return Rect::make(origin.x + static_cast<double>(column) * characterWidth, origin.y + static_cast<double>(line) * lineHeight,
                      width, lineHeight);
}

// Called under the lock. Only text roles and web areas answer here, and the marker questions
// further down are for web areas alone.
AXResult<AXValue> SimElement::parameterized(std::string_view attribute, const AXValue& parameter) const {
    const std::string role = roleLocked();
    const bool textual = isTextRole(role) || isWebArea();
    if (!textual) return std::unexpected(AXError::parameterizedAttributeUnsupported);
    const std::string t = textLocked();
    const std::int64_t total = length16(t);

    if (attribute == "AXStringForRange" || attribute == "AXBoundsForRange" || attribute == "AXAttributedStringForRange") {
        auto r = parameter.get<Range>();
        if (!r) return std::unexpected(AXError::illegalArgument);
        const std::pair key{r->location, r->length};
        // A secure field gives no text, not even an answer recorded for a range.
        if ((isSecure() || exposesNoText_) && attribute != "AXBoundsForRange") return std::unexpected(AXError::noValue);
        // Recorded answers come before the range check and before anything computed, so they hold
        // whatever the present text is.
        if (attribute == "AXStringForRange") {
            if (auto it = recordedStrings_.find(key); it != recordedStrings_.end()) return AXValue(it->second);
        }
        if (attribute == "AXBoundsForRange") {
            if (auto it = recordedBounds_.find(key); it != recordedBounds_.end()) return AXValue(it->second);
        }
        // A range may end exactly at the text's end, and an empty one may stand there; only what
        // reaches beyond is refused.
        if (r->location < 0 || r->length < 0 || r->location + r->length > total) return std::unexpected(AXError::illegalArgument);
        if (attribute == "AXStringForRange") return AXValue(slice16(t, r->location, r->location + r->length));
        if (attribute == "AXAttributedStringForRange") return AXValue(attributedSlice(r->location, r->location + r->length));
        if (auto b = computedBounds(*r)) return AXValue(*b);
        return std::unexpected(AXError::noValue);
    }

    if (!isWebArea()) return std::unexpected(AXError::parameterizedAttributeUnsupported);
    const auto offsets = markerOffsets();
    // Puts the two ends in order, so a range given backwards means the same as one given forwards.
    // None means the parameter was of another type or a marker was not valid for this element.
    auto markerRange = [&]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        auto r = parameter.get<AXTextMarkerRange>();
        if (!r) return std::nullopt;
        auto s = markerIndex(r->start);
        auto e = markerIndex(r->end);
        if (!s || !e) return std::nullopt;
        return std::pair{std::min(*s, *e), std::max(*s, *e)};
    };
    if (attribute == "AXTextMarkerRangeForUnorderedTextMarkers") {
        auto list = parameter.get<AXValue::Array>();
        // Exactly two entries, both markers. The order of the tests matters, since the entries may
        // be looked at only once the size is known.
        if (!list || list->size() != 2 || !(*list)[0].is<AXTextMarker>() || !(*list)[1].is<AXTextMarker>()) {
            return std::unexpected(AXError::illegalArgument);
        }
        auto a = markerIndex(*(*list)[0].get<AXTextMarker>());
        auto b = markerIndex(*(*list)[1].get<AXTextMarker>());
        if (!a || !b) return std::unexpected(AXError::illegalArgument);
        return AXValue(AXTextMarkerRange{marker(std::min(*a, *b)), marker(std::max(*a, *b))});
    }
    if (attribute == "AXStringForTextMarkerRange" || attribute == "AXAttributedStringForTextMarkerRange" ||
        attribute == "AXLengthForTextMarkerRange") {
        auto r = markerRange();
        if (!r) return std::unexpected(AXError::illegalArgument);
        // Counts marker steps, not UTF-16 units. Where markers count graphemes, an accented letter
        // of two units followed by "x" has length 2 although its string has 3 units.
        if (attribute == "AXLengthForTextMarkerRange") return AXValue(r->second - r->first);
        const std::int64_t from = offsets[static_cast<std::size_t>(r->first)];
        const std::int64_t to = offsets[static_cast<std::size_t>(r->second)];
        if (attribute == "AXStringForTextMarkerRange") return AXValue(slice16(t, from, to));
        return AXValue(attributedSlice(from, to));
    }
    if (attribute == "AXTextMarkerForIndex") {
        auto i = integerParameter(parameter);
        if (!i) return std::unexpected(AXError::illegalArgument);
        // The index equal to the number of graphemes or units is still valid, being the end
        // position. Beyond that there is no marker, which is reported as a missing value and not
        // as a bad argument.
        if (*i < 0 || *i >= static_cast<std::int64_t>(offsets.size())) return std::unexpected(AXError::noValue);
        return AXValue(marker(*i));
    }
    return std::unexpected(AXError::parameterizedAttributeUnsupported);
}

// Must be called without the lock, which handle() and notify() both take. An element outside any
// application or world has nobody to tell, so nothing happens.
void SimElement::announce(std::string_view notification) {
    auto app = application();
    if (!app) return;
    auto world = app->world_.lock();
    if (!world) return;
    world->notify(app->pid(), world->handle(shared_from_this()), notification);
}

// ---------------------------------------------------------------------------------------------
// SimApplication

SimApplication::SimApplication(std::weak_ptr<World> world, Info info)
    : world_(std::move(world)), info_(std::move(info)), token_(gNextToken++) {}

// The number is given once: adding the window again keeps the one it has. The counter moves on
// whenever a number is needed, even if the caller supplies it, because the argument of value_or is
// evaluated either way.
SimElementPtr SimApplication::addWindow(SimElementPtr window, std::optional<std::uint32_t> number) {
    std::lock_guard lock(simMutex());
    if (!window->windowNumber_) window->windowNumber_ = number.value_or(nextWindowNumber_++);
    window->adopt(weak_from_this());
    // A window is the top of its tree. Its AXParent is answered from windows_ as the application
    // itself, so no parent link may remain.
    window->parent_.reset();
    windows_.push_back(window);
    return window;
}

std::vector<SimElementPtr> SimApplication::windows() const {
    std::lock_guard lock(simMutex());
    return windows_;
}

// The window's subtree loses its application, so handles into it no longer resolve. A focus left
// inside it is then filtered out by reachableFocus().
void SimApplication::removeWindow(const SimElementPtr& window) {
    std::lock_guard lock(simMutex());
    std::erase(windows_, window);
    window->adopt({});
}

// The element may belong to another application, such as a panel over this one; the notification
// still carries this application's process number. A null element clears the focus without telling
// anyone.
void SimApplication::focus(SimElementPtr element) {
    {
        std::lock_guard lock(simMutex());
        focused_ = element;
    }
    if (auto world = world_.lock(); world && element) {
        world->notify(pid(), world->handle(element), AXNotification::focusedUIElementChanged);
    }
}

SimElementPtr SimApplication::focusedElement() const {
    std::lock_guard lock(simMutex());
    return focused_.lock();
}

void SimApplication::setLatency(Seconds latency) {
    std::lock_guard lock(simMutex());
    latency_ = latency;
}

// Waiters test hung_ again when woken, so it does no harm that setting a hang wakes them as well
// as lifting one.
void SimApplication::setHung(bool hung) {
    {
        std::lock_guard lock(simMutex());
        hung_ = hung;
    }
    hangLifted().notify_all();
}

// Makes only the system-wide question for the focused element fail; asking the application itself
// still works.
void SimApplication::setSystemWideFocusFails(bool fails) {
    std::lock_guard lock(simMutex());
    systemWideFocusFails_ = fails;
}

// Hides the focused element until a client has written true to AXManualAccessibility on the
// application.
void SimApplication::setFocusNeedsManualAccessibility(bool needs) {
    std::lock_guard lock(simMutex());
    focusNeedsManualAccessibility_ = needs;
}

std::vector<SimApplication::Write> SimApplication::applicationWrites() const {
    std::lock_guard lock(simMutex());
    return writes_;
}

// ---------------------------------------------------------------------------------------------
// World

std::shared_ptr<World> World::make() { return std::shared_ptr<World>(new World()); }

World::~World() = default;

// An application with the same process number is replaced. The frontmost record is published again
// because activate() may have named this process before it was added.
SimApplicationPtr World::addApplication(SimApplication::Info info) {
    auto app = std::shared_ptr<SimApplication>(new SimApplication(weak_from_this(), std::move(info)));
    std::lock_guard lock(simMutex());
    apps_[app->pid()] = app;
    publishFrontmostLocked();
    return app;
}

void World::removeApplication(std::int32_t pid) {
    std::lock_guard lock(simMutex());
    if (auto it = apps_.find(pid); it != apps_.end()) {
        // Others may still hold the windows, so they are detached explicitly; dropping the
        // application alone would not cut the tree from its owner in a lasting way.
        for (auto& w : it->second->windows_) w->adopt({});
        apps_.erase(it);
    }
    if (frontmost_ == pid) frontmost_.reset();
    publishFrontmostLocked();
}

SimApplicationPtr World::application(std::int32_t pid) const {
    std::lock_guard lock(simMutex());
    auto it = apps_.find(pid);
    return it == apps_.end() ? nullptr : it->second;
}

// Activating what is already frontmost does nothing and posts nothing. The window server and the
// notification centre are called after the lock is released, as observers may call back into the
// world. With no process given, the frontmost one is cleared and no notification follows.
void World::activate(std::optional<std::int32_t> pid) {
    {
        std::lock_guard lock(simMutex());
        if (frontmost_ == pid) return;
        frontmost_ = pid;
        publishFrontmostLocked();
    }
    // This program steps back: its key window stops taking the keyboard.
    if (pid != windowServer().currentProcessIdentifier()) windowServer().programResignedActive();
    if (pid) {
        workspaceCenter_.post(Workspace::didActivateApplicationNotification,
                              {{"processIdentifier", PropertyValue(static_cast<std::int64_t>(*pid))}});
    }
}

void World::setTrusted(bool trusted) {
    std::lock_guard lock(simMutex());
    trusted_ = trusted;
}

int World::trustPrompts() const {
    std::lock_guard lock(simMutex());
    return trustPrompts_;
}

// System information
void World::setHardwareModel(std::optional<std::string> model) {
    std::lock_guard lock(simMutex());
    hardwareModel_ = std::move(model);
}

std::optional<std::string> World::hardwareModel() const {
    std::lock_guard lock(simMutex());
    return hardwareModel_;
}

void World::setOperatingSystemVersion(Desktop::SystemVersion version) {
    std::lock_guard lock(simMutex());
    osVersion_ = version;
}

Desktop::SystemVersion World::operatingSystemVersion() const {
    std::lock_guard lock(simMutex());
    return osVersion_;
}

void World::presentAlert(Desktop::Alert alert, std::function<void(int)> answered) {
    std::lock_guard lock(simMutex());
    // The record keeps a copy and must be made first, because the next line moves the alert away.
    // Answering removes it from the pending list only.
    presentedAlerts_.push_back(alert);
    pendingAlerts_.push_back({std::move(alert), std::move(answered)});
}

std::vector<Desktop::Alert> World::pendingAlerts() const {
    std::lock_guard lock(simMutex());
    std::vector<Desktop::Alert> alerts;
    for (const auto& pending : pendingAlerts_) alerts.push_back(pending.alert);
    return alerts;
}

std::vector<Desktop::Alert> World::presentedAlerts() const {
    std::lock_guard lock(simMutex());
    return presentedAlerts_;
}

// Answers the oldest alert and removes it before its callback runs, so an alert presented by the
// callback queues behind the others. The result tells whether there was an alert, not whether
// anyone listened for the answer.
bool World::answerAlert(int button) {
    std::function<void(int)> answered;
    {
        std::lock_guard lock(simMutex());
        if (pendingAlerts_.empty()) return false;
        answered = std::move(pendingAlerts_.front().answered);
        pendingAlerts_.erase(pendingAlerts_.begin());
    }
    // Outside the lock: the answer may present the next alert.
    if (answered) answered(button);
    return true;
}

int World::activations() const {
    std::lock_guard lock(simMutex());
    return activations_;
}

void World::noteActivation() {
    std::lock_guard lock(simMutex());
    ++activations_;
}

// The grant is withdrawn first and the lock taken afterwards, since setTrusted() locks for itself.
// An unknown service changes nothing and is not recorded.
bool World::resetPrivacyGrant(std::string_view service, std::string_view bundleID) {
    if (service == "ScreenCapture") {
        windowServer().setScreenCaptureAllowed(false);
    } else if (service == "Accessibility") {
        setTrusted(false);
    } else {
        return false;
    }
    std::lock_guard lock(simMutex());
    privacyResets_.push_back(std::string(service) + " " + std::string(bundleID));
    return true;
}

std::vector<std::string> World::privacyResets() const {
    std::lock_guard lock(simMutex());
    return privacyResets_;
}

// Shared by all worlds in the process, so no two of them get the same serial and enlist() can tell
// which world an element was last registered in.
std::uint64_t World::nextSerial() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

// Needs the lock. The serial saves a map write each time an element is handed out again, and an
// element last registered in another world is entered anew. The registry holds weak links, so it
// keeps nothing alive.
void World::enlist(const SimElementPtr& element) {
    if (element->registeredIn_ == serial_) return;
    registry_[element->token_] = element;
    element->registeredIn_ = serial_;
}

// Every element handed to a caller passes through here or through enlist(), because resolve() can
// find only registered tokens. For use with the lock held. An element without an application gets
// owner 0.
AXValue World::wrap(const SimElementPtr& element) {
    enlist(element);
    auto app = element->app_.lock();
    return AXValue(AXElement{app ? app->pid() : 0, element->token_});
}

// The locking form of wrap(), for callers that do not hold the lock.
AXElement World::handle(const SimElementPtr& element) {
    std::lock_guard lock(simMutex());
    return *wrap(element).get<AXElement>();
}

// Takes no lock and reads only the process number and token, so unlike the element form it can be
// used while the lock is held.
AXElement World::handle(const SimApplicationPtr& app) { return AXElement{app->pid(), app->token_}; }

// Goes by the token alone. It does not check that the owner in the handle still matches, as
// resolve() does.
SimElementPtr World::element(const AXElement& handle) const {
    std::lock_guard lock(simMutex());
    auto it = registry_.find(handle.token);
    return it == registry_.end() ? nullptr : it->second.lock();
}

std::uint64_t World::callCount() const {
    std::lock_guard lock(simMutex());
    return calls_;
}

// Needs the lock. Turns a handle into strong pointers, so the target stays alive for the whole
// call even if pay() lets the lock go for a while.
AXResult<World::Target> World::resolve(const AXElement& handle) const {
    if (handle.owner == 0 && handle.token == systemWideToken) {
        Target t;
        t.systemWide = true;
        // The system-wide target carries the frontmost application, so that its latency or hang is
        // felt by system-wide questions too. It may be empty.
        if (frontmost_) {
            if (auto it = apps_.find(*frontmost_); it != apps_.end()) t.app = it->second;
        }
        return t;
    }
    auto appIt = apps_.find(handle.owner);
    if (appIt == apps_.end()) return std::unexpected(AXError::invalidUIElement);
    // The application's own token means the application itself, shown by an empty element.
    if (handle.token == appIt->second->token_) return Target{appIt->second, nullptr, false};
    auto it = registry_.find(handle.token);
    if (it == registry_.end()) return std::unexpected(AXError::invalidUIElement);
    auto element = it->second.lock();
    // The element must be alive and still belong to the process in the handle. Handles to elements
    // that were removed or moved to another application fail here.
    if (!element || element->app_.lock() != appIt->second) return std::unexpected(AXError::invalidUIElement);
    return Target{appIt->second, element, false};
}

// Charges a call's latency before it is answered. False means the call must give cannotComplete
// and use nothing it has read, because the wait below releases the lock and the tree may have
// changed meanwhile.
bool World::pay(std::unique_lock<std::mutex>& lock, const Target& target, std::string_view attribute) {
    const auto& app = target.app;
    if (!app) return true;
    if (app->hung_) {
        // A hung application costs endless time. If the simulated clock takes that charge, the
        // call fails at once; otherwise the thread really waits until the hang is lifted, and the
        // call fails even then.
        if (SimulatedCallTime::charge(Seconds(std::numeric_limits<double>::infinity()))) return false;
        hangLifted().wait(lock, [&] { return !app->hung_; });
        return false;
    }
    Seconds cost = app->latency_;
    if (target.element) {
        // The element's own latency for this attribute takes the place of the application's. It
        // may also be zero, which makes that one answer free.
        if (auto it = target.element->latency_.find(attribute); it != target.element->latency_.end()) cost = it->second;
    }
    if (cost.count() > 0) SimulatedCallTime::charge(cost);
    return true;
}

// The focus as the application itself reports it: nothing until manual accessibility is on, where
// that is needed, and nothing for an element that belongs to another application.
SimElementPtr World::reachableFocus(const SimApplicationPtr& app) const {
    if (app->focusNeedsManualAccessibility_ && !app->manualAccessibility_) return nullptr;
    auto f = app->focused_.lock();
    if (!f || f->app_.lock() != app) return nullptr;
    return f;
}

// The fixed names are answered from the application's state. Any other name has an answer only if
// it was written before.
AXResult<AXValue> World::applicationAttribute(const SimApplicationPtr& app, std::string_view attribute) {
    if (attribute == "AXRole") return AXValue("AXApplication");
    if (attribute == "AXTitle") {
        if (app->info_.name) return AXValue(*app->info_.name);
        return std::unexpected(AXError::noValue);
    }
    if (attribute == "AXWindows" || attribute == "AXChildren") {
        AXValue::Array list;
        for (auto& w : app->windows_) list.push_back(wrap(w));
        return AXValue(std::move(list));
    }
    if (attribute == "AXFocusedUIElement") {
        if (auto f = reachableFocus(app)) return wrap(f);
        return std::unexpected(AXError::noValue);
    }
    if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
        // The focused window is the focused element itself if that is a window, else the window
        // around it. Without either, it falls back to the first window in the list, which is also
        // the answer for the main window.
        if (attribute == "AXFocusedWindow") {
            if (auto f = app->focused_.lock(); f && f->app_.lock() == app) {
                if (f->roleLocked() == "AXWindow") return wrap(f);
                if (auto w = f->windowAncestor()) return wrap(w);
            }
        }
        if (!app->windows_.empty()) return wrap(app->windows_.front());
        return std::unexpected(AXError::noValue);
    }
    if (attribute == "AXManualAccessibility") return AXValue(app->manualAccessibility_);
    // Searched from the newest entry, so of several writes to one attribute the last one is read
    // back.
    for (auto it = app->writes_.rbegin(); it != app->writes_.rend(); ++it) {
        if (it->attribute == attribute) return it->value;
    }
    return std::unexpected(AXError::attributeUnsupported);
}

// Answers from the frontmost application. A frontmost process number with no application behind it
// counts as none.
AXResult<AXValue> World::systemWideAttribute(std::string_view attribute) {
    if (attribute == "AXRole") return AXValue("AXSystemWide");
    SimApplicationPtr app;
    if (frontmost_) {
        if (auto it = apps_.find(*frontmost_); it != apps_.end()) app = it->second;
    }
    if (attribute == "AXFocusedApplication") {
        if (!app) return std::unexpected(AXError::noValue);
        return AXValue(handle(app));
    }
    if (attribute == "AXFocusedUIElement") {
        if (!app || app->systemWideFocusFails_) return std::unexpected(AXError::noValue);
        if (auto f = reachableFocus(app)) return wrap(f);
        // Keyboard focus may sit in another process's window (a panel over the frontmost
        // application); the system-wide element reports it all the same.
        if (!(app->focusNeedsManualAccessibility_ && !app->manualAccessibility_)) {
            // The handle carries the process number of the element's real owner, so calls made
            // with it go there and not to the frontmost application.
            if (auto f = app->focused_.lock(); f && f->app_.lock()) return wrap(f);
        }
        return std::unexpected(AXError::noValue);
    }
    return std::unexpected(AXError::attributeUnsupported);
}

bool World::isProcessTrusted(bool prompt) {
    std::lock_guard lock(simMutex());
    // Counts only the requests that would put a question to the user; asking while already trusted
    // shows nothing.
    if (prompt && !trusted_) ++trustPrompts_;
    return trusted_;
}

AXElement World::systemWideElement() { return AXElement{0, systemWideToken}; }

std::optional<AXElement> World::applicationElement(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const bool program = pid == windowServer().currentProcessIdentifier();
    std::lock_guard lock(simMutex());
    auto it = apps_.find(pid);
    // A simulated application registered under the program's own number comes first; the program
    // answers for itself only when there is none.
    if (it == apps_.end() && program) return AXElement{pid, ProgramAccessibility::applicationToken};
    // Like the platform, an element can be made for any process; calls on a missing one fail.
    if (it == apps_.end()) return AXElement{pid, 0};
    return AXElement{pid, it->second->token_};
}

// Made at the first use and exactly once, even when several threads ask together. It gets a weak
// link, so world and program do not keep each other alive.
ProgramAccessibility& World::program() {
    std::call_once(programOnce_, [this] { program_ = std::make_shared<ProgramAccessibility>(weak_from_this()); });
    return *program_;
}

// Must be called before simMutex() is taken, as it takes it too. The tests on the handle alone
// come first, so ordinary elements are turned away without locking.
bool World::isProgramElement(const AXElement& handle) {
    if (handle.owner <= 0 || !ProgramAccessibility::isProgramToken(handle.token)) return false;
    if (handle.owner != windowServer().currentProcessIdentifier()) return false;
    std::lock_guard lock(simMutex());
    ++calls_;
    return apps_.find(handle.owner) == apps_.end();
}

// The pattern the other calls follow: hand program elements on, take the lock, count the call,
// resolve, pay, then answer. The count goes up before resolving, so calls that fail are counted as
// well.
AXResult<AXValue> World::copyAttributeValue(const AXElement& handle, std::string_view attribute) {
    if (isProgramElement(handle)) return program().attribute(handle, attribute);
    std::unique_lock lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return std::unexpected(target.error());
    if (!pay(lock, *target, attribute)) return std::unexpected(AXError::cannotComplete);
    return attributeOf(*target, attribute);
}

// Answers under the lock once the latency is paid, and is shared by single calls and the subtree
// read so that both give the same result. For an element the secure check precedes the table, and
// the table precedes the tree and the computed answers.
AXResult<AXValue> World::attributeOf(const Target& target, std::string_view attribute) {
    if (target.systemWide) return systemWideAttribute(attribute);
    if (!target.element) return applicationAttribute(target.app, attribute);

    const auto& e = target.element;
    // A secure field never gives its text, not even a value set explicitly.
    if (e->isSecure() && (attribute == "AXValue" || attribute == "AXNumberOfCharacters" || attribute == "AXSelectedText")) {
        return std::unexpected(AXError::noValue);
    }
    // An explicitly stored AXChildren, AXParent or AXWindow therefore replaces what the tree would
    // say.
    if (auto it = e->attributes_.find(attribute); it != e->attributes_.end()) {
        return it->value;
    }
    if (attribute == "AXChildren") {
        AXValue::Array list;
        for (auto& c : e->children_) list.push_back(wrap(c));
        for (auto& weak : e->aliasChildren_) {
            // A linked element that no longer exists is left out of the list.
            if (auto c = weak.lock()) list.push_back(wrap(c));
        }
        return AXValue(std::move(list));
    }
    if (attribute == "AXParent") {
        if (auto p = e->parent_.lock()) return wrap(p);
        // Without a parent element, a window listed by the application has the application as
        // parent; a detached top element has none.
        if (std::find(target.app->windows_.begin(), target.app->windows_.end(), e) != target.app->windows_.end()) {
            return AXValue(this->handle(target.app));
        }
        return std::unexpected(AXError::noValue);
    }
    if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
        if (auto w = e->windowAncestor()) return wrap(w);
        return std::unexpected(AXError::noValue);
    }
    if (e->isSecure() && (attribute == "AXValue" || attribute == "AXNumberOfCharacters" || attribute == "AXSelectedText")) {
        return std::unexpected(AXError::noValue);
    }
    if (auto v = e->computedAttribute(attribute)) return *v;
    return std::unexpected(AXError::attributeUnsupported);
}

// Walks the tree with a list of its own instead of recursion. The answers form one flat list with
// attributeCount entries for each element, in the order asked: with 3 attributes, the answer to
// attribute 1 of element 2 is at index 2 * 3 + 1 = 7. Every path that records an element must add
// the full number of answers, or all later ones shift.
AXResult<AXSubtreeRead> World::copySubtreeAttributeValues(const AXElement& root, std::span<const std::string_view> attributes,
                                                          std::size_t maxElements) {
    // One lock for the whole read. Each element pays for each of its answers as a call for it
    // would, and answers what such a call answers.
    std::unique_lock lock(simMutex());
    AXSubtreeRead out;
    out.attributeCount = attributes.size();
    // What kind of answer each asked attribute is, found once for the whole read: a plain element
    // answers from its table, computes only these, and answers "unsupported" for the rest.
    struct Asked {
        std::string_view name;
        // True if the attribute may have an answer without a table entry. A new computed attribute
        // in attributeOf() or computedAttribute() must be added to this test, or the subtree read
        // calls it unsupported.
        bool computed = false;
        bool value = false;
        bool parent = false;
        std::optional<std::uint32_t> id;  // none when no element holds it as a plain attribute
    };
    std::vector<Asked> asked;
    asked.reserve(attributes.size());
    for (const std::string_view attribute : attributes) {
        asked.push_back({attribute,
                         attribute == "AXValue" || attribute == "AXNumberOfCharacters" || attribute == "AXSelectedTextRange" ||
                             attribute == "AXSelectedText" || attribute == "AXFocused" || attribute.ends_with("TextMarker") ||
                             attribute == "AXSelectedTextMarkerRange" || attribute == "AXChildren" || attribute == "AXParent" ||
                             attribute == "AXWindow" || attribute == "AXTopLevelUIElement",
                         attribute == "AXValue", attribute == "AXParent", AttributeTable::knownNameID(attribute)});
    }
    // The asked attribute each name number stands for (the first of equal names), so that an
    // element's entry is matched by one look instead of a comparison with every asked name.
    constexpr std::uint32_t notAsked = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> askedByID;
    // For each asked name, the index of its first occurrence. Asking AXRole, AXTitle, AXRole gives
    // 0, 1, 0; only the first AXRole is matched against the table, and the third answer is copied
    // from it.
    std::vector<std::uint32_t> sameAs(asked.size());
    bool repeatsAName = false;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        sameAs[i] = static_cast<std::uint32_t>(i);
        for (std::size_t j = 0; j < i; ++j) {
            if (asked[j].name == asked[i].name) {
                sameAs[i] = static_cast<std::uint32_t>(j);
                repeatsAName = true;
                break;
            }
        }
        if (const auto id = asked[i].id; id && sameAs[i] == i) {
            // Numbers between the old size and this one are filled with notAsked, so stored
            // attributes nobody asked for are recognised and passed over.
            if (*id >= askedByID.size()) askedByID.resize(*id + 1, notAsked);
            askedByID[*id] = static_cast<std::uint32_t>(i);
        }
    }
    // A name that was never stored has no number, and an empty optional equals no entry's number,
    // so the comparisons below need no extra test.
    const auto roleID = AttributeTable::knownNameID("AXRole");
    const auto subroleID = AttributeTable::knownNameID("AXSubrole");
    const auto childrenID = AttributeTable::knownNameID("AXChildren");
    const auto valueID = AttributeTable::knownNameID("AXValue");
    // The elements still to read, with what their handles resolve to once known (children are
    // found through their parent, under this same lock), and the element they were listed by.
    // Nothing changes under the lock, so the tree's own pointers are held, not copied.
    struct Pending {
        AXElement handle;
        // When set, the child was found through its parent and needs no lookup. When null, the
        // handle goes through resolve() on its turn.
        const SimElementPtr* element = nullptr;
        const SimApplicationPtr* app = nullptr;
        const SimElementPtr* parent = nullptr;
        AXElement parentHandle;
    };
    // The whole subtree's size, so that the answers are laid out once, and the most elements
    // waiting to be read at one time, for the list of them below.
    std::size_t mostWaiting = 1;
    // This pass only measures, for the reservations. It follows real children and stops at
    // maxElements, so a small limit on a huge tree stays cheap.
    if (const auto rootTarget = resolve(root); rootTarget && rootTarget->element) {
        std::size_t count = 0;
        std::vector<const SimElement*> stack{rootTarget->element.get()};
        while (!stack.empty() && count < maxElements) {
            const SimElement* const below = stack.back();
            stack.pop_back();
            ++count;
            for (const auto& child : below->children_) stack.push_back(child.get());
            mostWaiting = std::max(mostWaiting, stack.size());
        }
        out.elements.reserve(count);
        out.answers.reserve(count * attributes.size());
        out.children.reserve(count);
    }
    // What handles resolved to, kept for the whole read (the pointers above may point into it).
    std::deque<Target> resolvedTargets;
    std::vector<Pending> pending;
    pending.reserve(mostWaiting);
    pending.push_back({root, nullptr, nullptr, nullptr, AXElement{}});
    std::vector<const AXValue*> inTable(attributes.size());
    // At the limit the read simply stops: elements already listed as children may then have no
    // entry of their own.
    while (!pending.empty() && out.size() < maxElements) {
        // Copied out, since popping destroys the entry and pushing children reuses its place.
        const Pending next = pending.back();
        pending.pop_back();
        AXSubtreeRead::Element& node = out.elements.emplace_back();
        node.element = next.handle;
        // Children are kept in one shared list, and each element owns the stretch that starts here
        // and is childCount long.
        node.firstChild = static_cast<std::uint32_t>(out.children.size());
        ++calls_;
        const SimElementPtr* elementPtr = next.element;
        const SimApplicationPtr* appPtr = next.app;
        const Target* resolvedTarget = nullptr;
        if (!elementPtr) {
            auto resolved = resolve(next.handle);
            if (!resolved) {
                // An element that does not resolve, the root included, fails in its own entries
                // only; the read goes on with the rest.
                out.answers.insert(out.answers.end(), attributes.size(), std::unexpected(resolved.error()));
                node.valueSettable = std::unexpected(resolved.error());
                continue;
            }
            // A deque leaves its earlier entries in place as it grows, so the pointers waiting
            // children hold into this target stay valid.
            resolvedTarget = &resolvedTargets.emplace_back(std::move(*resolved));
            elementPtr = &resolvedTarget->element;
            appPtr = &resolvedTarget->app;
        }
        // A call's target, made only for what is answered as a call answers it.
        std::optional<Target> madeTarget;
        const auto target = [&]() -> const Target& {
            // Returned as it was resolved when there is one, which also keeps the system-wide
            // flag.
            if (resolvedTarget) return *resolvedTarget;
            if (!madeTarget) madeTarget = Target{*appPtr, *elementPtr, false};
            return *madeTarget;
        };
        const SimElement* const e = elementPtr->get();
        const SimApplication* const app = appPtr->get();
        const bool systemWide = resolvedTarget && resolvedTarget->systemWide;
        // One call for the element's answers: the application's latency once, and an answer's own
        // latency (an element slow at one attribute) for that answer. A hung application never
        // answers, as for any call.
        if (app && app->hung_ && !pay(lock, target(), "AXRole")) return std::unexpected(AXError::cannotComplete);
        // Charged once for the element, however many attributes are asked; single calls would pay
        // it for each.
        if (app && app->latency_.count() > 0) SimulatedCallTime::charge(app->latency_);
        const bool slowAnswers = e && !e->latency_.empty();
        const auto paid = [&](std::string_view attribute) {
            if (slowAnswers) {
                if (auto it = e->latency_.find(attribute); it != e->latency_.end() && it->second.count() > 0) SimulatedCallTime::charge(it->second);
            }
            return true;
        };
        // The element's table is gone through once for all the attributes asked, and tells
        // whether it is a text element, a secure one, whether it holds a value and whether it
        // lists its own children.
        std::fill(inTable.begin(), inTable.end(), nullptr);
        bool textRole = false, secure = false, ownChildList = false, holdsValue = false;
        if (e && !systemWide) {
            for (const auto& [name, value, id] : e->attributes_) {
                // The size test comes first, as an element may hold names numbered beyond the
                // highest one asked for.
                if (id < askedByID.size() && askedByID[id] != notAsked) inTable[askedByID[id]] = &value;
                if (id == roleID) {
                    // Role and subrole are taken from the same pass through the table, sparing a
                    // separate search for each. What is read here must agree with isTextRole() and
                    // isSecure().
                    textRole = value.get<std::string>() && isTextRole(*value.get<std::string>());
                } else if (id == subroleID) {
                    secure = value.get<std::string>() && *value.get<std::string>() == "AXSecureTextField";
                } else if (id == childrenID) {
                    ownChildList = true;
                } else if (id == valueID) {
                    holdsValue = true;
                }
            }
            if (repeatsAName) {
                for (std::size_t i = 0; i < asked.size(); ++i) inTable[i] = inTable[sameAs[i]];
            }
        }
        // An ordinary element's answers are its plain attributes; only the value of a text element
        // is computed among the attributes read here, and relations are read as calls read them.
        const bool plain = e && !secure && !systemWide;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (!paid(asked[i].name)) return std::unexpected(AXError::cannotComplete);
            if (plain) {
                // The pass found the attribute stored, and a stored answer wins, just as in
                // attributeOf().
                if (inTable[i]) {
                    out.answers.emplace_back(std::in_place, *inTable[i]);
                    continue;
                }
                // Nothing stored and nothing to compute. AXValue is computed for text roles only,
                // so any other element is done here as well.
                if (!asked[i].computed || (asked[i].value && !textRole)) {
                    out.answers.emplace_back(std::unexpected(AXError::attributeUnsupported));
                    continue;
                }
                // The parent it was listed by, as a call hands that parent out.
                if (asked[i].parent && next.parent && !e->parent_.owner_before(*next.parent) && !next.parent->owner_before(e->parent_)) {
                    // Neither pointer ordering before the other means both share one owner, so the
                    // parent is recognised without locking the weak link. If the link has changed
                    // or there is no listed parent, the general path answers.
                    out.answers.emplace_back(std::in_place, next.parentHandle);
                    continue;
                }
            }
            // All the rest goes the way of a single call: secure elements, applications, the
            // system-wide element, and the computed answers and relations not settled above.
            out.answers.push_back(attributeOf(target(), asked[i].name));
        }
        // Whether the value can be set is an answer of its own, so a latency set for AXValue is
        // charged for it again.
        if (!paid("AXValue")) return std::unexpected(AXError::cannotComplete);
        if (!e) {
            // Applications and the system-wide element never let AXValue be set, as
            // isAttributeSettable() answers too.
            node.valueSettable = false;
        } else if (e->valueSettable_) {
            // An explicit setting is looked at before any rule, in the same order as settable().
            node.valueSettable = *e->valueSettable_;
        } else if (!systemWide) {
            // What settable() answers for the value, from what the table told: a text element's
            // value can be set unless it is secure; any other element's cannot where it holds one,
            // and it has none to compute.
            if (textRole) {
                node.valueSettable = !secure;
            } else if (holdsValue) {
                node.valueSettable = false;
            } else {
                node.valueSettable = std::unexpected(AXError::attributeUnsupported);
            }
        } else {
            node.valueSettable = e->settable("AXValue");
        }
        if (!paid("AXChildren")) return std::unexpected(AXError::cannotComplete);
        // Marks where this element's children begin in the waiting list. Only that stretch is
        // turned round at the end of the pass: A, B, C become C, B, A, so taking from the back
        // gives A first, and elements waiting from before keep their place.
        const std::size_t firstPending = pending.size();
        if (e && !ownChildList) {
            // The children as "AXChildren" lists them, each handed out (and resolvable) as there.
            for (const auto& child : e->children_) {
                // Registered like any element handed out, so the caller can use the handle after
                // the read.
                enlist(child);
                // The same owner on both sides means the child's application is the one already
                // known, so its handle and target need no lookup.
                if (!child->app_.owner_before(*appPtr) && !appPtr->owner_before(child->app_)) {
                    const AXElement handle{app ? app->pid() : 0, child->token_};
                    out.children.push_back(handle);
                    pending.push_back({handle, &child, appPtr, elementPtr, next.handle});
                } else {
                    // The child belongs to another application or to none. It is queued by handle
                    // alone, and resolve() decides on its turn whether it can be read.
                    const auto childApp = child->app_.lock();
                    const AXElement handle{childApp ? childApp->pid() : 0, child->token_};
                    out.children.push_back(handle);
                    pending.push_back({handle, nullptr, nullptr, elementPtr, next.handle});
                }
            }
            // Children by a link only (which may point back up) are listed, not read: the read
            // goes down the tree alone and so ends.
            for (const auto& weak : e->aliasChildren_) {
                if (auto child = weak.lock()) out.children.push_back(*wrap(child).get<AXElement>());
            }
        } else if (auto children = attributeOf(target(), "AXChildren")) {
            const auto list = children->elementList().value_or(std::vector<AXElement>{});
            out.children.insert(out.children.end(), list.begin(), list.end());
            // An element's own list (set explicitly) may name anything: listed, not read.
            if (!e) {
                // For an application these are its windows, which are resolved and read in turn.
                for (const auto& child : list) pending.push_back({child, nullptr, nullptr, nullptr, AXElement{}});
            }
        }
        // Includes the linked and explicitly listed children, so it can be larger than the number
        // of child elements actually read.
        node.childCount = static_cast<std::uint32_t>(out.children.size()) - node.firstChild;
        // Pre-order: the first child is read next.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstPending), pending.end());
    }
    return out;
}

AXResult<AXValue> World::copyParameterizedAttributeValue(const AXElement& handle, std::string_view attribute,
                                                              const AXValue& parameter) {
    // The program's own elements have no parameterized attributes, which matches the empty list of
    // names they give.
    if (isProgramElement(handle)) return std::unexpected(AXError::parameterizedAttributeUnsupported);
    std::unique_lock lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return std::unexpected(target.error());
    if (!pay(lock, *target, attribute)) return std::unexpected(AXError::cannotComplete);
    if (!target->element) return std::unexpected(AXError::parameterizedAttributeUnsupported);
    return target->element->parameterized(attribute, parameter);
}

AXResult<std::vector<std::string>> World::copyAttributeNames(const AXElement& handle) {
    if (isProgramElement(handle)) return program().attributeNames(handle);
    std::unique_lock lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return std::unexpected(target.error());
    // No attribute is involved, so the empty name makes this cost the application's latency unless
    // the element has one set under that very name.
    if (!pay(lock, *target, "")) return std::unexpected(AXError::cannotComplete);
    if (target->systemWide) return std::vector<std::string>{"AXRole", "AXFocusedApplication", "AXFocusedUIElement"};
    if (!target->element) {
        return std::vector<std::string>{"AXRole", "AXTitle", "AXWindows", "AXChildren", "AXFocusedWindow", "AXMainWindow",
                                        "AXFocusedUIElement"};
    }
    const auto& e = target->element;
    // A set, since an attribute can be both stored and implied by the role. It also gives the
    // names in alphabetical order.
    std::set<std::string> names;
    for (const auto& entry : e->attributes_) names.insert(entry.name);
    names.insert({"AXChildren", "AXParent", "AXFocused"});
    // Only elements inside a window list it; a window is not its own ancestor.
    if (e->windowAncestor()) names.insert("AXWindow");
    if (isTextRole(e->roleLocked())) names.insert({"AXValue", "AXNumberOfCharacters", "AXSelectedTextRange", "AXSelectedText"});
    if (e->isWebArea()) names.insert({"AXSelectedTextRange", "AXStartTextMarker", "AXEndTextMarker", "AXSelectedTextMarkerRange"});
    return std::vector<std::string>(names.begin(), names.end());
}

AXResult<std::vector<std::string>> World::copyParameterizedAttributeNames(const AXElement& handle) {
    if (isProgramElement(handle)) return std::vector<std::string>{};
    std::unique_lock lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return std::unexpected(target.error());
    if (!pay(lock, *target, "")) return std::unexpected(AXError::cannotComplete);
    std::vector<std::string> names;
    if (!target->element) return names;
    const auto& e = target->element;
    // The names must match what parameterized() accepts: range questions for both kinds of text
    // element, marker questions for web areas.
    if (isTextRole(e->roleLocked()) || e->isWebArea()) {
        names = {"AXStringForRange", "AXBoundsForRange", "AXAttributedStringForRange"};
    }
    if (e->isWebArea()) {
        names.insert(names.end(), {"AXTextMarkerRangeForUnorderedTextMarkers", "AXStringForTextMarkerRange",
                                   "AXAttributedStringForTextMarkerRange", "AXLengthForTextMarkerRange", "AXTextMarkerForIndex"});
    }
    return names;
}

AXResult<bool> World::isAttributeSettable(const AXElement& handle, std::string_view attribute) {
    if (isProgramElement(handle)) return program().isSettable(handle, attribute);
    std::unique_lock lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return std::unexpected(target.error());
    if (!pay(lock, *target, attribute)) return std::unexpected(AXError::cannotComplete);
    if (target->systemWide) return false;
    // The two switches setAttributeValue() accepts on an application; the lists must stay the
    // same.
    if (!target->element) return attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface";
    return target->element->settable(attribute);
}

AXError World::setAttributeValue(const AXElement& handle, std::string_view attribute, const AXValue& value) {
    if (isProgramElement(handle)) return AXError::attributeUnsupported;
    std::unique_lock lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return target.error();
    if (!pay(lock, *target, attribute)) return AXError::cannotComplete;
    if (target->systemWide) return AXError::attributeUnsupported;
    if (!target->element) {
        if (attribute != "AXManualAccessibility" && attribute != "AXEnhancedUserInterface") return AXError::attributeUnsupported;
        if (!value.is<bool>()) return AXError::illegalArgument;
        // Kept in order as a record of the writes, and also searched by applicationAttribute() to
        // read the value back.
        target->app->writes_.push_back({std::string(attribute), value});
        if (attribute == "AXManualAccessibility") target->app->manualAccessibility_ = *value.get<bool>();
        return AXError::success;
    }
    auto element = target->element;
    const AXError result = element->write(attribute, value);
    // Released before announcing, which takes the lock again and runs observers that may call into
    // the world.
    lock.unlock();
    if (result == AXError::success) {
        if (attribute == "AXValue") element->announce(AXNotification::valueChanged);
        // Writing the value moves the caret to its end, so observers of the selection are told as
        // well, after those of the value.
        if (attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXSelectedTextMarkerRange") {
            element->announce(AXNotification::selectedTextChanged);
        }
    }
    return result;
}

AXResult<std::int32_t> World::processIdentifier(const AXElement& handle) {
    if (isProgramElement(handle)) return handle.owner;
    // Pays no latency, so the process number is given at once even when the application hangs.
    std::lock_guard lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return std::unexpected(target.error());
    if (target->systemWide) return std::unexpected(AXError::illegalArgument);
    return target->app->pid();
}

AXResult<std::uint32_t> World::windowNumber(const AXElement& handle) {
    if (isProgramElement(handle)) return program().windowNumber(handle);
    std::unique_lock lock(simMutex());
    ++calls_;
    auto target = resolve(handle);
    if (!target) return std::unexpected(target.error());
    if (!pay(lock, *target, "")) return std::unexpected(AXError::cannotComplete);
    if (!target->element) return std::unexpected(AXError::illegalArgument);
    const auto& e = target->element;
    // The element may be the window itself. One that is in no window, or in a window that never
    // got a number, ends in a failure.
    SimElementPtr window = e->roleLocked() == "AXWindow" ? e : e->windowAncestor();
    if (!window || !window->windowNumber_) return std::unexpected(AXError::failure);
    return *window->windowNumber_;
}

namespace {
RunningApplication running(const SimApplication::Info& info) {
    return RunningApplication{info.processIdentifier, info.bundleIdentifier, info.bundleURL, info.name};
}
}  // namespace

std::optional<RunningApplication> World::frontmostApplication() {
    // Reads a published snapshot under a small mutex of its own, so it never waits for simMutex().
    // Only the pointer is copied under that mutex; the strings are copied afterwards, which works
    // because the snapshot is never changed, only replaced.
    std::shared_ptr<const RunningApplication> front;
    {
        std::lock_guard lock(frontmostMutex_);
        front = frontmostInfo_;
    }
    if (!front) return std::nullopt;
    return *front;
}

// Must be called under simMutex() after each change to frontmost_ or to the applications, or
// frontmostApplication() goes on giving the old answer. It takes frontmostMutex_ inside
// simMutex(), so the two must never be taken the other way round. A process without an application
// publishes nothing.
void World::publishFrontmostLocked() {
    std::shared_ptr<const RunningApplication> front;
    if (frontmost_) {
        if (auto it = apps_.find(*frontmost_); it != apps_.end()) front = std::make_shared<const RunningApplication>(running(it->second->info_));
    }
    std::lock_guard lock(frontmostMutex_);
    frontmostInfo_ = std::move(front);
}

std::vector<RunningApplication> World::runningApplications() {
    std::lock_guard lock(simMutex());
    std::vector<RunningApplication> out;
    for (const auto& [pid, app] : apps_) out.push_back(running(app->info_));
    return out;
}

std::vector<std::string> World::openedURLs() const {
    std::lock_guard lock(simMutex());
    return openedURLs_;
}

void World::recordOpenedURL(std::string url) {
    std::lock_guard lock(simMutex());
    openedURLs_.push_back(std::move(url));
}

// Ties a subscription to an object's lifetime: destroying it removes the observer by its number.
// It holds the world weakly and so may outlive it. Its destructor takes simMutex(), so it must not
// be destroyed by code that holds the lock.
class World::ObservationImpl final : public AccessibilityAPI::Observation {
public:
    ObservationImpl(std::weak_ptr<World> world, std::uint64_t id) : world_(std::move(world)), id_(id) {}
    ~ObservationImpl() override {
        if (auto world = world_.lock()) {
            std::lock_guard lock(simMutex());
            std::erase_if(world->observers_, [&](const Observer& o) { return o.id == id_; });
        }
    }

private:
    std::weak_ptr<World> world_;
    std::uint64_t id_;
};

std::unique_ptr<AccessibilityAPI::Observation> World::observe(std::int32_t pid, std::string_view notification,
                                                              AccessibilityAPI::NotificationHandler handler) {
    std::lock_guard lock(simMutex());
    // Gives null when the handler is empty or no such application exists, so a client must observe
    // after the application was added.
    if (!handler || apps_.find(pid) == apps_.end()) return nullptr;
    const std::uint64_t id = nextObserverId_++;
    observers_.push_back({id, pid, std::string(notification),
                          std::make_shared<AccessibilityAPI::NotificationHandler>(std::move(handler))});
    return std::make_unique<ObservationImpl>(weak_from_this(), id);
}

// Matches the process and the notification name; the element plays no part in the choice. Must be
// called without the lock.
void World::notify(std::int32_t pid, const AXElement& element, std::string_view notification) {
    ++changes_;
    std::vector<std::shared_ptr<AccessibilityAPI::NotificationHandler>> handlers;
    {
        std::lock_guard lock(simMutex());
        for (const auto& o : observers_) {
            if (o.pid == pid && o.notification == notification) handlers.push_back(o.handler);
        }
    }
    // Runs on a copied list outside the lock, so a handler can read elements, subscribe or end its
    // own observation. Ending one does not recall a handler already collected for this round.
    for (const auto& h : handlers) (*h)(element, notification);
}

}  // namespace platform::sim
