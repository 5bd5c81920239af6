/*
 * Answers accessibility reads about the program's windows, views and status items. A reader holds
 * only an AXElement, a pid and a token: its read goes through onMainThread() to the panel runner,
 * resolve() turns the token into live objects, and answer() reads the attribute from them.
 * Elements named in an answer get their tokens from the handOut functions, which record them in
 * nodes_ (token to object) and tokens_ (object address to token) under mutex_. Windows and views
 * are held weakly there, so a token can outlive its object and then gives invalidUIElement.
 */
#include "platform/sim/ProgramAccessibility.hpp"

#include <chrono>
#include <condition_variable>
#include <optional>

#include "platform/desktop/Screens.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/sim/SimMenuBar.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

namespace {

// How long a read from another thread waits for the main thread.
constexpr auto mainThreadWait = std::chrono::seconds(2);

// Whether the view is shown to accessibility: nothing on its way up to the window's content is
// hidden, and every element above it lists its subviews.
bool isExposed(const View& view, const View& content) {
    if (view.isHidden() || view.isAccessibilityHidden()) return false;
    if (&view == &content) return true;
    std::shared_ptr<View> up = view.superview();
    while (up) {
        if (up->isHidden() || up->isAccessibilityHidden()) return false;
        // Asked of the parents only: a view that does not list its subviews is itself still
        // exposed.
        if (!up->accessibilityListsSubviews()) return false;
        if (up.get() == &content) return true;
        up = up->superview();
    }
    // The way up ended without meeting the content: the view was taken out or sits in another
    // window.
    return false;
}

// The elements among a view's subviews: each one with a role, and for one without, the elements
// among its own subviews in its place. Hidden ones are left out with all they hold.
void collectElements(const View& view, std::vector<std::shared_ptr<View>>& out) {
    // Stops at each element found, whose own subviews come when the reader asks it for its
    // children. A plain box holding two buttons thus adds two entries, and a box with a role adds
    // one.
    for (const auto& sub : view.subviews()) {
        if (sub->isHidden() || sub->isAccessibilityHidden()) continue;
        if (!sub->accessibilityRole().empty()) {
            out.push_back(sub);
        } else {
            collectElements(*sub, out);
        }
    }
}

// The elements a window's content holds at its top.
std::vector<std::shared_ptr<View>> topElements(const std::shared_ptr<View>& content) {
    std::vector<std::shared_ptr<View>> out;
    if (!content || content->isHidden() || content->isAccessibilityHidden()) return out;
    if (!content->accessibilityRole().empty()) {
        out.push_back(content);
    } else {
        collectElements(*content, out);
    }
    return out;
}

// Missing and empty text both read as noValue, which tells the reader that the attribute is known
// but has nothing to give, unlike attributeUnsupported.
AXResult<AXValue> optionalText(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::unexpected(AXError::noValue);
    return AXValue(*text);
}

}  // namespace

// What a token stands for during one read. The shared pointers keep the window and view alive
// until the answer is made. panel is set for windows and views, view for views only, and index for
// status items only.
struct ProgramAccessibility::Resolved {
    enum class Kind { application, extrasMenuBar, window, view, statusItem } kind = Kind::application;
    std::shared_ptr<Panel> panel;
    std::shared_ptr<View> view;
    std::size_t index = 0;
};

ProgramAccessibility::ProgramAccessibility(std::weak_ptr<World> world) : world_(std::move(world)) {}

// Gives 0 once the world is gone. The handOut functions call this with mutex_ held, so it must not
// take that mutex.
std::int32_t ProgramAccessibility::pid() {
    auto world = world_.lock();
    return world ? world->windowServer().currentProcessIdentifier() : 0;
}

// Runs a read on the panel runner. A caller already there runs it at once, since posting and
// waiting would block the very thread that has to run it; without a runner it also runs directly.
// Other threads post it and get cannotComplete if no result comes within mainThreadWait.
template <class T, class Read>
AXResult<T> ProgramAccessibility::onMainThread(Read read) {
    auto world = world_.lock();
    std::shared_ptr<TaskRunner> runner = world ? world->windowServer().panelRunner() : nullptr;
    if (!runner || runner->runsTasksInCurrentSequence()) return read(*this);
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<AXResult<T>> result;
    };
    // Shared by caller and task: after a timeout the task still writes its result here, when the
    // caller's stack frame may be gone.
    auto wait = std::make_shared<Wait>();
    // The read keeps what it needs: a caller that gave up has gone by the time it runs.
    runner->post([wait, self = weak_from_this(), read = std::move(read)]() mutable {
        auto owner = self.lock();
        AXResult<T> result = owner ? read(*owner) : AXResult<T>(std::unexpected(AXError::invalidUIElement));
        std::lock_guard lock(wait->mutex);
        wait->result = std::move(result);
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    if (!wait->done.wait_for(lock, mainThreadWait, [&] { return wait->result.has_value(); }))
        return std::unexpected(AXError::cannotComplete);
    return std::move(*wait->result);
}

AXResult<AXValue> ProgramAccessibility::attribute(const AXElement& element, std::string_view attribute) {
    // The name is copied into a string because, after a timeout, the read may run when the
    // caller's text is gone.
    return onMainThread<AXValue>([element, name = std::string(attribute)](ProgramAccessibility& self) { return self.answer(element, name); });
}

// The names listed for a kind have to match those that answer() handles for it. A listed name can
// still read as noValue, such as the title of a window that has none.
AXResult<std::vector<std::string>> ProgramAccessibility::attributeNames(const AXElement& element) {
    return onMainThread<std::vector<std::string>>([element](ProgramAccessibility& self) -> AXResult<std::vector<std::string>> {
        auto target = self.resolve(element);
        if (!target) return std::unexpected(target.error());
        switch (target->kind) {
            case Resolved::Kind::application:
                return std::vector<std::string>{"AXRole", "AXTitle", "AXWindows", "AXChildren", "AXFocusedWindow", "AXMainWindow",
                                                "AXFocusedUIElement", "AXExtrasMenuBar"};
            case Resolved::Kind::extrasMenuBar: return std::vector<std::string>{"AXRole", "AXChildren", "AXParent"};
            case Resolved::Kind::statusItem: return std::vector<std::string>{"AXRole", "AXDescription", "AXPosition", "AXSize", "AXParent"};
            case Resolved::Kind::window:
                return std::vector<std::string>{"AXRole", "AXTitle", "AXPosition", "AXSize", "AXChildren", "AXParent", "AXFocused", "AXMain"};
            case Resolved::Kind::view: {
                std::vector<std::string> names{"AXRole",     "AXDescription", "AXTitle",  "AXValue",   "AXHelp",
                                               "AXSelected", "AXEnabled",     "AXFocused", "AXPosition", "AXSize",
                                               "AXChildren", "AXParent",      "AXWindow", "AXTopLevelUIElement"};
                if (target->view->accessibilitySelectedTextRange())
                    names.insert(names.end(), {std::string(AXAttribute::selectedTextRange), std::string(AXAttribute::selectedText),
                                               std::string(AXAttribute::numberOfCharacters)});
                return names;
            }
        }
        return std::vector<std::string>{};
    });
}

// No attribute can be set, whatever its name. The element is resolved first so that one that is
// gone gives an error and not false.
AXResult<bool> ProgramAccessibility::isSettable(const AXElement& element, std::string_view) {
    return onMainThread<bool>([element](ProgramAccessibility& self) -> AXResult<bool> {
        auto target = self.resolve(element);
        if (!target) return std::unexpected(target.error());
        return false;
    });
}

// A view answers with the number of the window it is in, as resolve() fills in the panel for both.
// The application, the extras menu bar and status items have no panel and give illegalArgument.
AXResult<std::uint32_t> ProgramAccessibility::windowNumber(const AXElement& element) {
    return onMainThread<std::uint32_t>([element](ProgramAccessibility& self) -> AXResult<std::uint32_t> {
        auto target = self.resolve(element);
        if (!target) return std::unexpected(target.error());
        if (!target->panel) return std::unexpected(AXError::illegalArgument);
        return target->panel->windowNumber();
    });
}

std::vector<std::shared_ptr<Panel>> ProgramAccessibility::windows() {
    std::vector<std::shared_ptr<Panel>> out;
    auto world = world_.lock();
    if (!world) return out;
    for (auto& panel : world->windowServer().visiblePanels()) {
        // The menu bar's panel does not count as a window; its status items are reached through
        // the extras menu bar element.
        if (world->menuBar().isMenuBarPanel(*panel)) continue;
        out.push_back(std::move(panel));
    }
    return out;
}

// Accessibility coordinates count y downwards from the top of the primary screen, so the
// conversion needs that screen's height.
Rect ProgramAccessibility::axFrame(const Panel& panel) {
    auto world = world_.lock();
    const double top = world ? ScreenGeometry::primaryHeight(world->windowServer().screens()) : 0;
    return ScreenGeometry::screenToAX(panel.frame(), top);
}

AXElement ProgramAccessibility::handOut(const std::shared_ptr<Panel>& panel) {
    std::lock_guard lock(mutex_);
    if (auto it = tokens_.find(panel.get()); it != tokens_.end()) {
        auto node = nodes_.find(it->second);
        // A new object can get the address of a freed one, so a match in tokens_ counts only if
        // the node's weak pointer still leads to this very panel. Otherwise the panel gets a new
        // token, and the old one does not come to mean the new window.
        if (node != nodes_.end() && node->second.panel.lock() == panel && node->second.kind == Node::Kind::window)
            return AXElement{pid(), it->second};
    }
    const std::uint64_t token = nextToken_++;
    nodes_[token] = Node{Node::Kind::window, panel, {}, 0};
    tokens_[panel.get()] = token;
    return AXElement{pid(), token};
}

// As for windows, a view keeps its token from read to read, but its window must match too: a view
// moved to another window gets a new token. The old one still names the old window, where
// resolve() no longer finds the view.
AXElement ProgramAccessibility::handOut(const std::shared_ptr<View>& view, const std::shared_ptr<Panel>& panel) {
    std::lock_guard lock(mutex_);
    if (auto it = tokens_.find(view.get()); it != tokens_.end()) {
        auto node = nodes_.find(it->second);
        if (node != nodes_.end() && node->second.view.lock() == view && node->second.panel.lock() == panel)
            return AXElement{pid(), it->second};
    }
    // Forget the views that are gone before handing out more.
    if (nodes_.size() > 4096) {
        // Status item nodes hold no object that could expire, so they stay. tokens_ is cleaned
        // second because its test looks for the tokens left in nodes_.
        std::erase_if(nodes_, [](const auto& entry) {
            return entry.second.kind == Node::Kind::view ? entry.second.view.expired() : entry.second.kind == Node::Kind::window && entry.second.panel.expired();
        });
        std::erase_if(tokens_, [&](const auto& entry) { return !nodes_.contains(entry.second); });
    }
    const std::uint64_t token = nextToken_++;
    nodes_[token] = Node{Node::Kind::view, panel, view, 0};
    tokens_[view.get()] = token;
    return AXElement{pid(), token};
}

// A status item is known by its place in the menu bar, not by an object: the token for index 1
// answers for the item at index 1 when it is read. With no address to look up in tokens_, the
// nodes are searched one by one.
AXElement ProgramAccessibility::handOutStatusItem(std::size_t index) {
    std::lock_guard lock(mutex_);
    for (const auto& [token, node] : nodes_)
        if (node.kind == Node::Kind::statusItem && node.index == index) return AXElement{pid(), token};
    const std::uint64_t token = nextToken_++;
    nodes_[token] = Node{Node::Kind::statusItem, {}, {}, index};
    return AXElement{pid(), token};
}

AXValue ProgramAccessibility::elementList(const std::vector<std::shared_ptr<View>>& views, const std::shared_ptr<Panel>& panel) {
    std::vector<AXElement> list;
    for (const auto& v : views) list.push_back(handOut(v, panel));
    return AXValue(std::move(list));
}

// Runs anew for each read, because a window can close or a view be hidden in between. The node
// survives that while the view lives: one hidden and then shown again can answer under its old
// token.
AXResult<ProgramAccessibility::Resolved> ProgramAccessibility::resolve(const AXElement& element) {
    if (element.owner != pid() || !isProgramToken(element.token)) return std::unexpected(AXError::invalidUIElement);
    if (element.token == applicationToken) return Resolved{Resolved::Kind::application};
    if (element.token == extrasMenuBarToken) return Resolved{Resolved::Kind::extrasMenuBar};
    Node node;
    {
        // The node is copied so that the lock is released before the views are walked.
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(element.token);
        if (it == nodes_.end()) return std::unexpected(AXError::invalidUIElement);
        node = it->second;
    }
    Resolved out;
    if (node.kind == Node::Kind::statusItem) {
        auto world = world_.lock();
        // The menu bar may have lost items since the token was given: with 3 slots, index 3 is
        // refused. answer() relies on this check when it indexes the slots.
        if (!world || node.index >= world->menuBar().statusItemSlots().size()) return std::unexpected(AXError::invalidUIElement);
        out.kind = Resolved::Kind::statusItem;
        out.index = node.index;
        return out;
    }
    out.panel = node.panel.lock();
    // A window off the screen, and a view no longer shown in its window, are gone for a reader.
    if (!out.panel || !out.panel->isVisible()) return std::unexpected(AXError::invalidUIElement);
    if (node.kind == Node::Kind::window) {
        out.kind = Resolved::Kind::window;
        return out;
    }
    out.kind = Resolved::Kind::view;
    out.view = node.view.lock();
    auto content = out.panel->contentView();
    if (!out.view || !content || !isExposed(*out.view, *content)) return std::unexpected(AXError::invalidUIElement);
    return out;
}

// Reads one attribute of whatever the token resolves to. A name that the element's kind does not
// know gives attributeUnsupported, so a new attribute needs a branch here and an entry in
// attributeNames().
AXResult<AXValue> ProgramAccessibility::answer(const AXElement& element, std::string_view attribute) {
    auto resolved = resolve(element);
    if (!resolved) return std::unexpected(resolved.error());
    const Resolved& t = *resolved;
    auto world = world_.lock();
    if (!world) return std::unexpected(AXError::invalidUIElement);
    const AXElement app{pid(), applicationToken};
    const AXElement extras{pid(), extrasMenuBarToken};

    switch (t.kind) {
        case Resolved::Kind::application: {
            if (attribute == AXAttribute::role) return AXValue(AXRole::application);
            if (attribute == AXAttribute::title) return optionalText(world->windowServer().currentProcessName());
            // Windows and children are the same list; the extras menu bar is not in it and has an
            // attribute of its own.
            if (attribute == AXAttribute::windows || attribute == AXAttribute::children) {
                std::vector<AXElement> list;
                for (const auto& panel : windows()) list.push_back(handOut(panel));
                return AXValue(std::move(list));
            }
            if (attribute == AXAttribute::extrasMenuBar) return AXValue(extras);
            if (attribute == AXAttribute::focusedWindow || attribute == AXAttribute::mainWindow ||
                attribute == AXAttribute::focusedUIElement) {
                // The first key window serves as both the focused and the main one. The focused
                // element is its first responder, or the window itself when the responder has no
                // role or is not exposed; resolve() would refuse an unexposed one. Without a key
                // window the answer is noValue.
                for (const auto& panel : windows()) {
                    if (!panel->isKey()) continue;
                    if (attribute != AXAttribute::focusedUIElement) return AXValue(handOut(panel));
                    auto responder = panel->firstResponder();
                    auto content = panel->contentView();
                    if (responder && content && !responder->accessibilityRole().empty() && isExposed(*responder, *content))
                        return AXValue(handOut(responder, panel));
                    return AXValue(handOut(panel));
                }
                return std::unexpected(AXError::noValue);
            }
            return std::unexpected(AXError::attributeUnsupported);
        }
        case Resolved::Kind::extrasMenuBar: {
            if (attribute == AXAttribute::role) return AXValue(AXRole::menuBar);
            if (attribute == AXAttribute::parent) return AXValue(app);
            if (attribute == AXAttribute::children) {
                std::vector<AXElement> list;
                const auto slots = world->menuBar().statusItemSlots();
                for (std::size_t i = 0; i < slots.size(); ++i) list.push_back(handOutStatusItem(i));
                return AXValue(std::move(list));
            }
            return std::unexpected(AXError::attributeUnsupported);
        }
        case Resolved::Kind::statusItem: {
            const auto slots = world->menuBar().statusItemSlots();
            const auto& slot = slots.at(t.index);
            if (attribute == AXAttribute::role) return AXValue(AXRole::menuBarItem);
            if (attribute == AXAttribute::description) return optionalText(slot.description);
            if (attribute == AXAttribute::parent) return AXValue(extras);
            const double top = ScreenGeometry::primaryHeight(world->windowServer().screens());
            const Rect frame = ScreenGeometry::screenToAX(slot.frame, top);
            if (attribute == AXAttribute::position) return AXValue(frame.origin);
            if (attribute == AXAttribute::size) return AXValue(frame.size);
            return std::unexpected(AXError::attributeUnsupported);
        }
        case Resolved::Kind::window: {
            const Panel& panel = *t.panel;
            if (attribute == AXAttribute::role) return AXValue(AXRole::window);
            if (attribute == AXAttribute::title) return optionalText(panel.title());
            if (attribute == AXAttribute::position) return AXValue(axFrame(panel).origin);
            if (attribute == AXAttribute::size) return AXValue(axFrame(panel).size);
            if (attribute == AXAttribute::children) return elementList(topElements(panel.contentView()), t.panel);
            if (attribute == AXAttribute::parent) return AXValue(app);
            if (attribute == AXAttribute::focused || attribute == "AXMain") return AXValue(panel.isKey());
            return std::unexpected(AXError::attributeUnsupported);
        }
        case Resolved::Kind::view: {
            const View& view = *t.view;
            if (attribute == AXAttribute::role) return AXValue(view.accessibilityRole());
            if (attribute == AXAttribute::description) return optionalText(view.accessibilityLabel());
            if (attribute == AXAttribute::title) return optionalText(view.accessibilityTitle());
            // An empty value is passed on as it is: a view whose value is an empty text reads as
            // that and not as noValue.
            if (attribute == AXAttribute::value) {
                if (auto value = view.accessibilityValue()) return AXValue(*value);
                return std::unexpected(AXError::noValue);
            }
            if (attribute == AXAttribute::help) {
                // A hint that is set wins over the tool tip even when it is empty, and then reads
                // as noValue.
                if (view.accessibilityHint()) return optionalText(view.accessibilityHint());
                return optionalText(view.toolTip());
            }
            if (attribute == AXAttribute::selected) return AXValue(view.accessibilitySelected());
            if (attribute == AXAttribute::selectedTextRange || attribute == AXAttribute::selectedText ||
                attribute == AXAttribute::numberOfCharacters) {
                // Only a text the user can select has a selection to tell.
                const auto selection = view.accessibilitySelectedTextRange();
                if (!selection) return std::unexpected(AXError::attributeUnsupported);
                // The length counts UTF-16 units, not bytes: "é" is 1 unit but 2 bytes in UTF-8.
                // The selected text is therefore cut by Text::slice16 and not by byte offsets.
                const std::string text = view.accessibilityValue().value_or(std::string());
                if (attribute == AXAttribute::selectedTextRange) return AXValue(*selection);
                if (attribute == AXAttribute::numberOfCharacters) return AXValue(static_cast<std::int64_t>(Text::utf16Length(text)));
                return AXValue(std::string(Text::slice16(text, *selection)));
            }
            if (attribute == AXAttribute::enabled) return AXValue(view.accessibilityEnabled());
            // Compares with the first responder of the view's own window, so a view can read as
            // focused in a window that is not key.
            if (attribute == AXAttribute::focused) return AXValue(t.panel->firstResponder() == t.view);
            if (attribute == AXAttribute::position || attribute == AXAttribute::size) {
                const Rect window = axFrame(*t.panel);
                // The view's offset is added to the window's accessibility origin: a window at
                // (100, 50) and a view at (10, 20) in it give (110, 70).
                const Rect inRoot = view.frameInRoot();
                if (attribute == AXAttribute::size) return AXValue(inRoot.size);
                return AXValue(Point{window.minX() + inRoot.minX(), window.minY() + inRoot.minY()});
            }
            if (attribute == AXAttribute::children) {
                // A view that does not list its subviews gives an empty list, not an error.
                std::vector<std::shared_ptr<View>> children;
                if (view.accessibilityListsSubviews()) collectElements(view, children);
                return elementList(children, t.panel);
            }
            if (attribute == AXAttribute::parent) {
                auto content = t.panel->contentView();
                // Skips parents without a role just as collectElements() does, so that parent and
                // children agree: a button in a plain box has the nearest element with a role as
                // its parent, or else the window. The content is tested for a role before the walk
                // ends there.
                for (auto up = view.superview(); up; up = up->superview()) {
                    if (!up->accessibilityRole().empty()) return AXValue(handOut(up, t.panel));
                    if (up == content) break;
                }
                return AXValue(handOut(t.panel));
            }
            if (attribute == AXAttribute::window || attribute == AXAttribute::topLevelUIElement) return AXValue(handOut(t.panel));
            return std::unexpected(AXError::attributeUnsupported);
        }
    }
    return std::unexpected(AXError::attributeUnsupported);
}

}  // namespace platform::sim
