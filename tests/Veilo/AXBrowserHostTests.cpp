/*
 * Checks how AX::browserHost finds the host of a page by climbing from an element through its
 * parents. Each level's AXURL, as a URL object or as text, is tried until an http or https address
 * with a host turns up, and the host comes back in lower case. The climb covers at most six
 * elements, the starting one included, and stops where the parent can't be read.
 */
#include "tests/Veilo/AXTestSupport.hpp"

namespace axbrowser_host_tests {
using namespace veilo;

using platform::AXURL;
using platform::AXValue;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;

using AXBrowserHost = AXTest;

// A chain of seven elements below the window; `urls[i]` is set on the element i levels above the
// innermost one (0 is the innermost).
TEST_F(AXBrowserHost, FirstWebAddressUpTheChain) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, AXValue>> urls;
        std::optional<std::string> host;
    };
    const std::vector<Case> cases = {
        {"own address, host in capitals", {{0, AXValue(AXURL{"HTTPS://Mail.Example.COM/inbox"})}}, "mail.example.com"},
        {"other scheme below an https parent",
         {{0, AXValue(AXURL{"ftp://files.example.org/"})}, {1, AXValue(AXURL{"https://parent.example.org/"})}},
         "parent.example.org"},
        {"http without a host goes on up", {{0, AXValue(AXURL{"http:///nothing"})}, {2, AXValue("http://up.example.net")}}, "up.example.net"},
        {"address as text", {{0, AXValue("https://text.example.com/x")}}, "text.example.com"},
        {"text that is no URL is skipped", {{0, AXValue("not a url")}, {1, AXValue("https://ok.example.com")}}, "ok.example.com"},
        {"URL object without an absolute form", {{0, AXValue(AXURL{std::nullopt})}, {1, AXValue(AXURL{"https://b.example"})}}, "b.example"},
        {"sixth element is the last examined", {{5, AXValue(AXURL{"https://six.example"})}}, "six.example"},
        {"seventh element is not examined", {{6, AXValue(AXURL{"https://seven.example"})}}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto app = addApp(9500 + static_cast<std::int32_t>(i), "com.google.Chrome");
        std::vector<SimElementPtr> chain;  // chain[0] is the outermost
        SimElementPtr parent = app->windows().front();
        for (int level = 0; level < 7; ++level) {
            parent = parent->addChild(SimElement::make("AXGroup"));
            chain.push_back(parent);
        }
        // The chain is filled from the outside in, so the index is turned round: 0 levels up is
        // chain[6], 5 levels up is chain[1] and still examined, 6 levels up is chain[0] and out of
        // reach.
        for (const auto& [up, url] : c.urls) chain[static_cast<std::size_t>(6 - up)]->set("AXURL", url);
        EXPECT_EQ(AX::browserHost(handle(chain.back())), c.host);
    }
}

TEST_F(AXBrowserHost, UnreadableParentEndsTheWalk) {
    auto app = addApp(9520, "com.google.Chrome");
    auto outer = addElement(app, "AXGroup");
    outer->set("AXURL", AXURL{"https://outer.example"});
    auto inner = outer->addChild(SimElement::make("AXGroup"));
    // Text in place of the parent element breaks the climb here, so the valid address on the outer
    // group is never reached.
    inner->set("AXParent", "not an element");
    EXPECT_FALSE(AX::browserHost(handle(inner)));
}

}  // namespace axbrowser_host_tests
