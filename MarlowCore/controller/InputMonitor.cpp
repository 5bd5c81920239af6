/*
 * Turns global key presses and app switches into text updates for the controller. A key press that
 * passes the filters and the feature gate restarts one idle timer; when it fires, the field's text
 * is compared with the snapshot in previousInputText and the changed line goes out through
 * onUpdate. An app switch refreshes the app, bundle and browser fields that the gate calls read,
 * then takes a new snapshot. Window text is read on the background runner, and its results are
 * posted back to the main one.
 */
#include "MarlowCore/controller/InputMonitor.hpp"

#include <cmath>
#include <vector>

#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace {

const platform::Log& monitorLog() {
    static const platform::Log instance("monitor", /*carriesUserText=*/true);
    return instance;
}

// Always gives at least one line and keeps empty ones: "a\n" gives "a" and "". The views point
// into the given text, so they must not outlive it.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace

// An absent part and an empty one give the same key: bundle "app" without a host gives "app|".
std::string surfaceKey(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) {
    return bundleID.value_or("") + "|" + host.value_or("");
}

std::string TextUpdate::surfaceKey() const { return controller::surfaceKey(bundleID, host); }

// Answers the first differing line whole, not just its changed characters: "a\nb" against "a\nc"
// gives "c". Lines removed from the end, or a line that became blank, give an empty answer, which
// the caller takes as no change.
std::string lineDiff(std::string_view oldText, std::string_view newText) {
    const auto oldLines = splitLines(oldText);
    const auto newLines = splitLines(newText);
    const std::size_t common = std::min(oldLines.size(), newLines.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (newLines[i] != oldLines[i]) return std::string(newLines[i]);
    }
    // Reached only when all common lines match. Only the first added line is answered: "a" against
    // "a\nb\nc" gives "b".
    if (newLines.size() > oldLines.size()) return std::string(newLines[oldLines.size()]);
    return {};
}

InputMonitor::InputMonitor(Services services, std::function<void(const TextUpdate&)> update)
    : onUpdate(std::move(update)), services_(std::move(services)) {
    // Without a background runner the window reads run on the main one, so later code can post
    // without a check.
    if (!services_.background) services_.background = services_.main;
}

InputMonitor::~InputMonitor() = default;

bool InputMonitor::isSignificantScroll(double deltaX, double deltaY) {
    // The larger of the two axes decides, whatever its direction; a move exactly at the threshold
    // does not count.
    return std::max(std::fabs(deltaX), std::fabs(deltaY)) > significantScrollDelta;
}

std::optional<std::string> InputMonitor::frontmostName() const {
    auto front = services_.desktop->workspace().frontmostApplication();
    if (!front) return std::nullopt;
    return front->localizedName;
}

void InputMonitor::start() {
    auto& desktop = *services_.desktop;
    if (!desktop.accessibility().isProcessTrusted(false)) {
        monitorLog().error("accessibility permission not granted — monitor will not start");
        return;
    }
    monitorLog().log("monitor starting");
    // Callbacks hold the monitor weakly, so a registration does not keep it alive. A shared_ptr
    // must already own the monitor when start runs, or this pointer is empty and every callback
    // does nothing.
    std::weak_ptr<InputMonitor> weak = weak_from_this();
    auto main = services_.main;
    workspaceObserver_ = desktop.workspace().notificationCenter().addObserver(
        platform::Workspace::didActivateApplicationNotification, [weak, main](const platform::Notification&) {
            main->post([weak] {
                if (auto self = weak.lock()) self->handleAppActivation();
            });
        });
    auto& keyboard = desktop.keyboard();
    keyMonitor_ = keyboard.addGlobalMonitor(platform::InputEventMasks::keyDown, [weak](const platform::InputEvent& event) {
        if (auto self = weak.lock()) self->keyDown(event);
    });
    scrollMonitor_ = keyboard.addGlobalMonitor(platform::InputEventMasks::scroll, [weak](const platform::InputEvent& event) {
        auto self = weak.lock();
        if (!self || !isSignificantScroll(event.scrollDeltaX, event.scrollDeltaY)) return;
        // Set before onScroll runs, so a handler that reads lastScrollAt sees this scroll.
        self->lastScrollAt = self->services_.main->clock().monotonicNow();
        if (self->onScroll) self->onScroll();
    });
    dragMonitor_ = keyboard.addGlobalMonitor(platform::InputEventMasks::mouseDragged, [weak](const platform::InputEvent&) {
        if (auto self = weak.lock(); self && self->onMouseDrag) self->onMouseDrag();
    });
    clickMonitor_ = keyboard.addGlobalMonitor(platform::InputEventMasks::mouseDown, [weak](const platform::InputEvent&) {
        if (auto self = weak.lock(); self && self->onMouseClick) self->onMouseClick();
    });
    auto front = desktop.workspace().frontmostApplication();
    // No activation event comes for the app already in front, so it is recorded here for the gate
    // calls of the first key presses.
    lastFocusedApp = front ? front->localizedName.value_or("") : "";
    lastFocusedBundleID = front ? front->bundleIdentifier : std::nullopt;
    monitorLog().log("monitor started — focused app: %{public}s", lastFocusedApp);
}

void InputMonitor::stop() {
    keyMonitor_.reset();
    scrollMonitor_.reset();
    dragMonitor_.reset();
    clickMonitor_.reset();
    workspaceObserver_.reset();
    // Drops a flush still waiting on the timer. Window reads already posted to the background are
    // not cancelled and may still report after this.
    if (idleTask_) idleTask_->cancel();
    idleTask_.reset();
    monitorLog().log("monitor stopped");
}

void InputMonitor::keyDown(const platform::InputEvent& event) {
    // Keys the app synthesizes itself must not count as the user's typing or restart the idle
    // timer.
    if (insertion::isOwnSyntheticEvent(event)) return;
    // Command shortcuts do not restart the timer, so text pasted that way is picked up by a flush
    // that a later key schedules.
    if ((event.flags & platform::EventFlags::command) != 0) return;
    if (event.keyCode == 53) return;
    auto& gate = *services_.gate;
    // Either typing feature is enough. The proactive feature is not asked here, unlike in
    // handleAppActivation, so on its own it lets no key through.
    const bool enabled =
        gate.isEnabled(AssistFeature::completion, lastFocusedApp, lastFocusedBundleID, currentBrowserHost, isBrowserTabAllowed) ||
        gate.isEnabled(AssistFeature::correction, lastFocusedApp, lastFocusedBundleID, currentBrowserHost, isBrowserTabAllowed);
    if (!enabled) return;
    if (onKeystroke) onKeystroke(event);
    scheduleIdleFlush();
}

void InputMonitor::scheduleIdleFlush() {
    // Each key replaces the waiting flush, so a burst ends in one: keys at 0 and at half an
    // interval give a single flush at one and a half intervals.
    if (idleTask_) idleTask_->cancel();
    std::weak_ptr<InputMonitor> weak = weak_from_this();
    idleTask_ = services_.main->postDelayed(platform::Seconds(idleInterval), [weak] {
        if (auto self = weak.lock()) self->flushIdle();
    });
}

void InputMonitor::flushIdle() {
    auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) {
        monitorLog().log("idle flush — no focused element");
        return;
    }
    const std::string value = veilo::AX::stringValue(*focused).value_or("");
    // Saves the full read when nothing changed. An empty value proves nothing about the field, so
    // it goes on to the reader.
    if (value == previousInputText && !value.empty()) {
        monitorLog().log("idle flush — unchanged (%ld chars)", static_cast<std::int64_t>(platform::Text::graphemeCount(value)));
        return;
    }
    const std::string text = services_.reader->activeInputText();
    monitorLog().log("getActiveInputText (%ld chars)", static_cast<std::int64_t>(platform::Text::graphemeCount(text)));
    std::string diff = lineDiff(previousInputText, text);
    // Moved forward even when the diff is empty, so deletions count too: after "a\nb" shrinks to
    // "a", typing the second line again reports "b".
    previousInputText = text;
    if (diff.empty()) {
        monitorLog().log("idle flush — no change");
        return;
    }
    const bool needsContext =
        services_.gate->windowContextNeeded(lastFocusedApp, lastFocusedBundleID, currentBrowserHost, isBrowserTabAllowed);
    // Copied now, so the update keeps this flush's bundle and host even if the user switches apps
    // during the window read.
    auto update = onUpdate;
    auto bundleID = lastFocusedBundleID;
    auto host = currentBrowserHost;
    auto reader = services_.reader;
    auto desktop = services_.desktop;
    // Weak: a task still queued on the main runner must not keep that runner alive.
    std::weak_ptr<platform::TaskRunner> main = services_.main;
    services_.background->post([=, diff = std::move(diff)]() mutable {
        std::string tail;
        if (needsContext) {
            const std::string full = reader->visibleWindowText();
            const auto count = platform::Text::graphemeCount(full);
            // Keeps the end of a long text, cut between graphemes so that no visible character is
            // split; a shorter text passes whole.
            tail = count > windowTextTail ? std::string(platform::Text::suffixGraphemes(full, windowTextTail)) : full;
            monitorLog().log("getVisibleWindowText (%ld chars, tail=%ld)", static_cast<std::int64_t>(count),
                      static_cast<std::int64_t>(platform::Text::graphemeCount(tail)));
        } else {
            monitorLog().log("window context skipped — not needed for this surface");
        }
        auto front = desktop->workspace().frontmostApplication();
        std::string name = front ? front->localizedName.value_or("") : "";
        monitorLog().log("new text in %{public}s (%ld chars)", name, static_cast<std::int64_t>(platform::Text::graphemeCount(diff)));
        if (auto runner = main.lock()) {
            runner->post([=]() {
                if (update) update(TextUpdate{diff, tail, name, bundleID, host});
            });
        }
    });
}

void InputMonitor::handleAppActivation() {
    auto front = services_.desktop->workspace().frontmostApplication();
    const std::string name = front ? front->localizedName.value_or("") : "";
    // Activating an app of the same name skips the switch handling, but the snapshot below is
    // still retaken.
    if (name != lastFocusedApp) {
        monitorLog().log("focus changed: %{public}s → %{public}s", lastFocusedApp, name);
        lastFocusedApp = name;
        lastFocusedBundleID = front ? front->bundleIdentifier : std::nullopt;
        // Must follow the new bundle identifier, which it reads, and come before onAppSwitch and
        // the gate calls, which depend on the browser fields it sets.
        updateBrowserTabAllowed();
        if (onAppSwitch) onAppSwitch(name);
    }
    auto& gate = *services_.gate;
    bool any = false;
    for (auto feature : {AssistFeature::proactive, AssistFeature::correction, AssistFeature::completion}) {
        if (gate.isEnabled(feature, name, lastFocusedBundleID, currentBrowserHost, isBrowserTabAllowed)) {
            any = true;
            break;
        }
    }
    if (!any) {
        // With all three features off, the field is not read and the previous app's text is not
        // kept.
        previousInputText.clear();
        return;
    }
    // Text already in the field becomes the baseline, so only later changes are reported: with
    // "Hi" there, adding a line "there" reports "there".
    previousInputText = services_.reader->activeInputText();
    monitorLog().log("activation snapshot (%ld chars)", static_cast<std::int64_t>(platform::Text::graphemeCount(previousInputText)));
    if (!gate.windowContextNeeded(name, lastFocusedBundleID, currentBrowserHost, isBrowserTabAllowed)) return;
    auto bundleID = lastFocusedBundleID;
    auto host = currentBrowserHost;
    auto reader = services_.reader;
    std::weak_ptr<platform::TaskRunner> main = services_.main;
    std::weak_ptr<InputMonitor> weak = weak_from_this();
    services_.background->post([=] {
        std::string text = reader->visibleWindowText();
        auto runner = main.lock();
        // Empty window text is never delivered, so onWindowContextReady handlers need not expect
        // it.
        if (text.empty() || !runner) return;
        runner->post([=] {
            // Locked again on the main runner, because the monitor may have gone during the read.
            auto self = weak.lock();
            if (self && self->onWindowContextReady) self->onWindowContextReady(text, bundleID, host);
        });
    });
}

void InputMonitor::updateBrowserTabAllowed() {
    auto& gate = *services_.gate;
    if (lastFocusedBundleID && !lastFocusedBundleID->empty() && gate.isBrowser(lastFocusedBundleID)) {
        auto focused = veilo::AX::systemWideFocusedElement();
        if (!focused) return;
        auto window = veilo::AX::copyElement(*focused, "AXWindow");
        if (!window) return;
        auto title = veilo::AX::copyAttribute<std::string>(*window, "AXTitle");
        if (!title) return;
        auto host = services_.reader->browserHostForRouting(*focused);
        // The verdict and the stored host come from the same read, so later gate calls get a
        // matching pair.
        isBrowserTabAllowed = gate.isAllowedInBrowser(lastFocusedBundleID, *title, host);
        currentBrowserHost = host;
        return;
    }
    // Outside a browser there is no tab to refuse, and clearing the host keeps the last website
    // from being attributed to this app.
    isBrowserTabAllowed = true;
    currentBrowserHost.reset();
}

}  // namespace marlow::controller
