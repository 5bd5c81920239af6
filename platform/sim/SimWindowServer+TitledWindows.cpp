/*
 * Delivers the user's mouse to this process's panels. Points come in accessibility space; panelAt
 * finds the topmost window there from a fresh snapshot, and the handlers subtract the panel's
 * converted top-left corner to get window coordinates. snapshot and screens lock mutex_
 * themselves, so these methods call them, and the panels, without holding it.
 */
#include "platform/sim/SimWindowServer.hpp"

namespace platform::sim {

std::string SimWindowServer::currentProcessName() const {
    std::lock_guard lock(mutex_);
    return selfName_;
}

std::shared_ptr<TaskRunner> SimWindowServer::panelRunner() {
    std::lock_guard lock(mutex_);
    for (const auto& w : panels_)
        if (auto p = w.lock(); p && p->runner()) return p->runner();
    return nullptr;
}

std::vector<std::shared_ptr<Panel>> SimWindowServer::visiblePanels() {
    std::vector<std::shared_ptr<Panel>> out;
    for (const auto& e : snapshot())
        if (e.panel && e.info.onScreen) out.push_back(e.panel);
    return out;
}

std::shared_ptr<Panel> SimWindowServer::panelAt(Point point) {
    for (const auto& e : snapshot()) {
        if (!e.info.onScreen || e.ignoresMouse) continue;
        const Rect b = e.info.bounds;
        // The right and bottom edges are excluded, so a window 50 wide at x 100 takes 100 but not
        // 150. An application's window has no panel, so it answers null and shields panels behind
        // it.
        if (point.x >= b.minX() && point.x < b.maxX() && point.y >= b.minY() && point.y < b.maxY()) return e.panel;
    }
    return nullptr;
}

bool SimWindowServer::click(Point point) {
    auto panel = panelAt(point);
    if (!panel) return false;
    // Taken before the panel is raised, so the click is relative to where the panel stood when
    // hit.
    const Rect b = ScreenGeometry::screenToAX(panel->frame(), ScreenGeometry::primaryHeight(screens()));
    // A click in a window of this process brings it forward and gives it the keyboard.
    if (panel->canBecomeKey()) {
        panel->orderFront();
        panel->makeKey();
    }
    panel->dispatchClick(Point{point.x - b.minX(), point.y - b.minY()});
    return true;
}

bool SimWindowServer::scroll(Point point, const InputEvent& event) {
    auto panel = panelAt(point);
    if (!panel || !panel->isVisible()) return false;
    const Rect b = ScreenGeometry::screenToAX(panel->frame(), ScreenGeometry::primaryHeight(screens()));
    return panel->dispatchScroll(Point{point.x - b.minX(), point.y - b.minY()}, event);
}

void SimWindowServer::pointerMoved(Point point) {
    auto panel = panelAt(point);
    if (panel && !panel->isVisible()) panel = nullptr;
    std::shared_ptr<Panel> left;
    {
        // Only the swap is locked; both panels are told afterwards, with the mutex free.
        std::lock_guard lock(mutex_);
        left = pointerPanel_.lock();
        pointerPanel_ = panel;
    }
    if (left && left != panel) left->dispatchPointer(std::nullopt);
    if (!panel) return;
    const Rect b = ScreenGeometry::screenToAX(panel->frame(), ScreenGeometry::primaryHeight(screens()));
    panel->dispatchPointer(Point{point.x - b.minX(), point.y - b.minY()});
}

bool SimWindowServer::drag(Point from, Point to) {
    auto panel = panelAt(from);
    if (!panel) return false;
    const Rect b = ScreenGeometry::screenToAX(panel->frame(), ScreenGeometry::primaryHeight(screens()));
    panel->dispatchDrag(Point{from.x - b.minX(), from.y - b.minY()}, Point{to.x - b.minX(), to.y - b.minY()});
    return true;
}

}  // namespace platform::sim
