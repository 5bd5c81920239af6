#pragma once
// What a screen reader hears of an application: its windows and their element trees, read through
// the accessibility interface alone (no view is asked anything).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Accessibility.hpp"

namespace testsupport {

struct HeardElement {
    platform::AXElement element;
    int depth = 0;  // 0: a window
    std::string role;
    std::string label;  // "AXDescription"
    std::string title;
    std::string value;
    std::string hint;  // "AXHelp"
    bool selected = false;
    bool enabled = true;
};

inline std::string heardText(platform::AccessibilityAPI& api, const platform::AXElement& element, std::string_view attribute) {
    auto value = api.copyAttributeValue(element, attribute);
    if (!value) return {};
    if (auto text = value->get<std::string>()) return *text;
    return {};
}

inline bool heardFlag(platform::AccessibilityAPI& api, const platform::AXElement& element, std::string_view attribute, bool otherwise) {
    auto value = api.copyAttributeValue(element, attribute);
    if (!value) return otherwise;
    if (auto flag = value->get<bool>()) return *flag;
    return otherwise;
}

inline std::vector<platform::AXElement> heardList(platform::AccessibilityAPI& api, const platform::AXElement& element,
                                                  std::string_view attribute) {
    auto value = api.copyAttributeValue(element, attribute);
    if (!value) return {};
    return value->elementList().value_or(std::vector<platform::AXElement>{});
}

inline void walkHeard(platform::AccessibilityAPI& api, const platform::AXElement& element, int depth, std::vector<HeardElement>& out) {
    namespace A = platform::AXAttribute;
    HeardElement heard{element,
                       depth,
                       heardText(api, element, A::role),
                       heardText(api, element, A::description),
                       heardText(api, element, A::title),
                       heardText(api, element, A::value),
                       heardText(api, element, A::help),
                       heardFlag(api, element, A::selected, false),
                       heardFlag(api, element, A::enabled, true)};
    out.push_back(std::move(heard));
    for (const auto& child : heardList(api, element, A::children)) walkHeard(api, child, depth + 1, out);
}

// Every window of the application of `pid`, front to back, each followed by its elements in order.
inline std::vector<HeardElement> hearApplication(platform::AccessibilityAPI& api, std::int32_t pid) {
    std::vector<HeardElement> out;
    auto app = api.applicationElement(pid);
    if (!app) return out;
    for (const auto& window : heardList(api, *app, platform::AXAttribute::windows)) walkHeard(api, window, 0, out);
    return out;
}

// The elements of the first window that `matches`, the window first.
template <class Matches>
std::vector<HeardElement> hearWindowWhere(platform::AccessibilityAPI& api, std::int32_t pid, Matches matches) {
    std::vector<HeardElement> out;
    auto app = api.applicationElement(pid);
    if (!app) return out;
    for (const auto& window : heardList(api, *app, platform::AXAttribute::windows)) {
        if (!matches(window)) continue;
        walkHeard(api, window, 0, out);
        break;
    }
    return out;
}

// The elements of one window (the first whose title is `title`), the window first.
inline std::vector<HeardElement> hearWindow(platform::AccessibilityAPI& api, std::int32_t pid, std::string_view title) {
    return hearWindowWhere(api, pid, [&](const platform::AXElement& window) {
        return heardText(api, window, platform::AXAttribute::title) == title;
    });
}

// The elements of the window of that number, the window first.
inline std::vector<HeardElement> hearWindowNumbered(platform::AccessibilityAPI& api, std::int32_t pid, std::uint32_t number) {
    return hearWindowWhere(api, pid, [&](const platform::AXElement& window) { return api.windowNumber(window) == number; });
}

// The first element heard with this role and label (label empty: any), if any.
inline std::optional<HeardElement> heardElement(const std::vector<HeardElement>& heard, std::string_view role, std::string_view label) {
    for (const auto& h : heard)
        if (h.role == role && (label.empty() || h.label == label)) return h;
    return std::nullopt;
}

// Where an element heard in a window lies in that window's content, from the positions and sizes
// the accessibility interface reports (the window is the first element heard).
inline std::optional<platform::Rect> heardFrameInWindow(platform::AccessibilityAPI& api, const std::vector<HeardElement>& heard,
                                                        const HeardElement& element) {
    namespace A = platform::AXAttribute;
    if (heard.empty()) return std::nullopt;
    auto window = api.copyAttributeValue(heard.front().element, A::position);
    auto position = api.copyAttributeValue(element.element, A::position);
    auto size = api.copyAttributeValue(element.element, A::size);
    if (!window || !position || !size || !window->get<platform::Point>() || !position->get<platform::Point>() ||
        !size->get<platform::Size>())
        return std::nullopt;
    const platform::Point w = *window->get<platform::Point>(), p = *position->get<platform::Point>();
    return platform::Rect{{p.x - w.x, p.y - w.y}, *size->get<platform::Size>()};
}

// Whether every element heard answered its role (none is listed and then found gone).
inline bool everyElementAnswers(const std::vector<HeardElement>& heard) {
    for (const auto& h : heard)
        if (h.role.empty()) return false;
    return true;
}

// Whether anything heard has this value (static texts read their text as their value).
inline bool heardValue(const std::vector<HeardElement>& heard, std::string_view value) {
    for (const auto& h : heard)
        if (h.value == value) return true;
    return false;
}

// One line of what a screen reader should hear: role, label, value and hint ("*": anything).
struct Heard {
    std::string role, label, value, hint;
};

// Each expected line is heard, in this order (other elements may come between them).
inline void expectHeardInOrder(const std::vector<HeardElement>& heard, const std::vector<Heard>& expected) {
    std::size_t at = 0;
    for (const Heard& e : expected) {
        const auto matches = [&](const HeardElement& h) {
            return h.role == e.role && (e.label == "*" || h.label == e.label) && (e.value == "*" || h.value == e.value) &&
                   (e.hint == "*" || h.hint == e.hint);
        };
        while (at < heard.size() && !matches(heard[at])) ++at;
        EXPECT_LT(at, heard.size()) << "not heard (in order): " << e.role << " \"" << e.label << "\" value \"" << e.value
                                    << "\" hint \"" << e.hint << "\"";
        if (at == heard.size()) return;
        ++at;
    }
}

inline std::size_t countRole(const std::vector<HeardElement>& heard, std::string_view role) {
    return static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), [&](const HeardElement& h) { return h.role == role; }));
}

}  // namespace testsupport
