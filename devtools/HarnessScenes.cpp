#include "devtools/HarnessScenes.hpp"

#include <functional>
#include <map>

#include "devtools/AXFixtureRecorder.hpp"

namespace marlow::devtools {

namespace HarnessScenes {

namespace {

using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;
using platform::sim::World;

constexpr std::int32_t scenePid = 7001;

SimElementPtr window(World& world, std::string bundleID, std::string name, std::string title) {
    auto app = world.addApplication({scenePid, std::move(bundleID), std::move(name), std::nullopt});
    auto w = SimElement::make("AXWindow");
    w->setTitle(std::move(title));
    w->setFrame(Rect::make(100, 80, 900, 640));
    app->addWindow(w);
    world.activate(scenePid);
    return w;
}

void focus(World& world, const SimElementPtr& element) { world.application(scenePid)->focus(element); }

void notes(World& world) {
    auto w = window(world, "com.apple.Notes", "Notes", "Groceries");
    w->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Groceries");
    auto field = w->addChild(SimElement::make("AXTextArea"));
    field->setFrame(Rect::make(120, 140, 760, 500));
    field->setText("Milk, eggs and\nbread for Sunday");
    field->setSelection({14, 0});
    focus(world, field);
}

void browserCompose(World& world) {
    auto w = window(world, "com.google.Chrome", "Google Chrome", "Inbox - Mail");
    auto area = w->addChild(SimElement::make("AXWebArea"));
    area->set("AXURL", platform::AXURL{std::string("https://mail.example.com/inbox")});
    area->setFrame(Rect::make(100, 160, 900, 560));
    area->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Are we still on for Friday?");
    auto body = area->addChild(SimElement::make("AXTextArea"));
    body->setDescription("Message Body");
    body->set("AXDOMIdentifier", "compose-body");
    body->setFrame(Rect::make(300, 600, 680, 100));
    body->setText("Sounds good, see you there");
    body->setSelection({11, 0});
    focus(world, body);
}

void loginForm(World& world) {
    auto w = window(world, "com.example.Login", "Login", "Sign in");
    auto form = w->addChild(SimElement::make("AXGroup"));
    auto user = form->addChild(SimElement::make("AXTextField"));
    user->set("AXPlaceholderValue", "Email");
    user->setFrame(Rect::make(300, 300, 300, 24));
    user->setText("sam@example.com");
    auto password = form->addChild(SimElement::make("AXTextField"));
    password->setSubrole("AXSecureTextField");
    password->setFrame(Rect::make(300, 340, 300, 24));
    password->setText("correct horse battery");
    password->setSelection({21, 0});
    focus(world, password);
}

void cyclicTree(World& world) {
    auto w = window(world, "com.example.Cycle", "Cycle", "Loop");
    auto group = w->addChild(SimElement::make("AXGroup"));
    auto field = group->addChild(SimElement::make("AXTextField"));
    field->setFrame(Rect::make(200, 200, 300, 24));
    field->setText("hello");
    field->setSelection({5, 0});
    auto label = group->addChild(SimElement::make("AXStaticText"));
    label->set("AXValue", "Looped");
    label->addAliasChild(group);  // the host reports an ancestor as a child
    focus(world, field);
}

const std::map<std::string, std::function<void(World&)>, std::less<>>& scenes() {
    static const std::map<std::string, std::function<void(World&)>, std::less<>> table{
        {"browser-compose", browserCompose},
        {"cyclic-tree", cyclicTree},
        {"login-form", loginForm},
        {"notes", notes},
    };
    return table;
}

}  // namespace

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [name, _] : scenes()) out.push_back(name);
    return out;
}

bool build(std::string_view name, World& world) {
    auto it = scenes().find(name);
    if (it == scenes().end()) return false;
    it->second(world);
    return true;
}

std::optional<veilo::AXFixture> record(std::string_view name, World& world, Options options) {
    if (!build(name, world)) return std::nullopt;
    return AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, options.flattenWebAreas, options.flattenTextAreas);
}

}  // namespace HarnessScenes

}  // namespace marlow::devtools
