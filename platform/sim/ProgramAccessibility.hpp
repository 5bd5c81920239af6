#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Accessibility.hpp"

namespace platform {
class Panel;
class View;
}  // namespace platform

namespace platform::sim {

class World;

// This program as the accessibility interface shows it to other processes (a screen reader): an
// application element named as the window server names this process, its windows (the panels on
// the screen, front to back, the menu bar's own left out) with element trees built from their views
// at the time of each read, and its status items under "AXExtrasMenuBar". Views belong to the main
// thread: a read from another thread is answered there (on the runner of this program's windows)
// while the caller waits, and fails as an application that does not answer when the main thread
// stays busy. A test (its runner runs every task in its own sequence) reads in place.
//
// The workspace is not told about this program: it stays out of the running and frontmost
// applications, so the assistant never reads its own windows as another application's.
class ProgramAccessibility : public std::enable_shared_from_this<ProgramAccessibility> {
public:
    // Handles of this program carry this bit in their token; the world's own never do.
    static constexpr std::uint64_t tokenBit = std::uint64_t{1} << 62;
    static constexpr std::uint64_t applicationToken = tokenBit | 1;
    static constexpr std::uint64_t extrasMenuBarToken = tokenBit | 2;
    static bool isProgramToken(std::uint64_t token) { return (token & tokenBit) != 0; }

    explicit ProgramAccessibility(std::weak_ptr<World> world);

    AXResult<AXValue> attribute(const AXElement& element, std::string_view attribute);
    AXResult<std::vector<std::string>> attributeNames(const AXElement& element);
    AXResult<bool> isSettable(const AXElement& element, std::string_view attribute);
    AXResult<std::uint32_t> windowNumber(const AXElement& element);

private:
    struct Node {
        enum class Kind { window, view, statusItem } kind = Kind::view;
        std::weak_ptr<Panel> panel;
        std::weak_ptr<View> view;
        std::size_t index = 0;
    };
    struct Resolved;

    // Runs `read` where this program's views may be read; fails as a host that does not answer
    // when that thread stays busy.
    template <class T, class Read>
    AXResult<T> onMainThread(Read read);
    AXResult<AXValue> answer(const AXElement& element, std::string_view attribute);
    AXResult<Resolved> resolve(const AXElement& element);
    std::vector<std::shared_ptr<Panel>> windows();
    AXElement handOut(const std::shared_ptr<Panel>& panel);
    AXElement handOut(const std::shared_ptr<View>& view, const std::shared_ptr<Panel>& panel);
    AXElement handOutStatusItem(std::size_t index);
    AXValue elementList(const std::vector<std::shared_ptr<View>>& views, const std::shared_ptr<Panel>& panel);
    std::int32_t pid();
    Rect axFrame(const Panel& panel);

    std::weak_ptr<World> world_;
    std::mutex mutex_;
    std::map<std::uint64_t, Node> nodes_;
    std::map<const void*, std::uint64_t> tokens_;
    std::uint64_t nextToken_ = tokenBit | 16;
};

}  // namespace platform::sim
