/*
 * Finds the host of the page an element sits in by climbing its parents until a URL attribute,
 * held as a URL or as text, yields one.
 */
#include "Veilo/AX.hpp"
#include "Veilo/WebPageHost.hpp"

namespace veilo {

namespace AX {

namespace {

constexpr int maxElementsExamined = 6;

}  // namespace

std::optional<std::string> browserHost(const Element& element) {
    Element current = element;
    for (int examined = 1;; ++examined) {
        if (auto url = copyAttribute<platform::AXURL>(current, platform::AXAttribute::url); url && url->absoluteString) {
            if (auto host = webPageHost(*url->absoluteString)) return host;
        }
        if (auto text = copyAttribute<std::string>(current, platform::AXAttribute::url)) {
            if (auto host = webPageHost(*text)) return host;
        }
        auto parent = detail::rawCopyAttribute(current, platform::AXAttribute::parent);
        if (!parent || !parent->is<Element>()) return std::nullopt;
        // The limit counts the starting element, so at most five ancestors are examined.
        if (examined == maxElementsExamined) return std::nullopt;
        current = *parent->get<Element>();
    }
}

}  // namespace AX

}  // namespace veilo
