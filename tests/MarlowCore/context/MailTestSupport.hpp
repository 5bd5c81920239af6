#pragma once
// Element trees and the user's full name for the tests of the mail readers.
#include <memory>
#include <string>

#include "MarlowCore/context/MailReaderSupport.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace mailtest {

using testsupport::AXNode;

// A recorded window and its focused element (the node marked with `focus()`, if any).
struct Tree {
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;

    // The element at a child-index path from the root.
    veilo::AXSourceElementPtr at(std::initializer_list<std::size_t> path) const {
        std::shared_ptr<veilo::RecordedAXElement> e = root;
        for (auto i : path) e = e->childElements().at(i);
        return e;
    }
};

inline Tree tree(const AXNode& window) {
    auto fixture = testsupport::makeFixture("Mail", "com.example.mail", window);
    Tree t{veilo::RecordedAXElement::make(fixture.axTree), nullptr};
    if (fixture.focused) {
        std::shared_ptr<veilo::RecordedAXElement> at = t.root;
        for (auto index : fixture.focused->path) at = at->childElements()[static_cast<std::size_t>(index)];
        t.focused = at;
    }
    return t;
}

// The system's full name as a test gives it, for the life of the guard.
class ScopedFullName {
public:
    explicit ScopedFullName(std::string name)
        : previous_(marlow::context::MailReaderSupport::installFullNameProvider([name] { return name; })) {}
    ~ScopedFullName() { marlow::context::MailReaderSupport::installFullNameProvider(previous_); }
    ScopedFullName(const ScopedFullName&) = delete;
    ScopedFullName& operator=(const ScopedFullName&) = delete;

private:
    platform::SystemUser::FullNameProvider previous_;
};

}  // namespace mailtest
