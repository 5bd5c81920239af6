#include "Marlow/AboutWindowController.hpp"
#include "Marlow/AppDelegate.hpp"
#include "Marlow/WindowActivation.hpp"
#include "MarlowCore/ui/MenuImagePolicy.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/TextField.hpp"
#include "platform/desktop/Window.hpp"

// The main menu of the shell: the application menu, Edit and Window. Items without a target of
// their own act on the key window (its first responder for the edit commands).

namespace {

constexpr const char* kWindowMenuTitle = "Window";
// The fixed items of the Window menu; the open windows are listed below them.
constexpr std::size_t kWindowMenuFixedItems = 2;

// The application's windows that show, with a title bar, in its window order.
std::vector<platform::Window*> shownAppWindows(platform::Application& application) {
    std::vector<platform::Window*> shown;
    for (const auto& listed : application.windows()) {
        auto* entry = dynamic_cast<ListedWindow*>(listed.get());
        if (!entry || !listed->isVisible() || !listed->isTitled()) continue;
        if (auto* window = entry->window()) shown.push_back(window);
    }
    return shown;
}

platform::Window* keyAppWindow(platform::Application& application) {
    for (auto* window : shownAppWindows(application))
        if (window->isKey()) return window;
    return nullptr;
}

// The key window's text field when it has the keyboard.
platform::TextField* keyTextField(platform::Application& application) {
    auto* window = keyAppWindow(application);
    if (!window) return nullptr;
    return dynamic_cast<platform::TextField*>(window->firstResponder().get());
}

}  // namespace

// The main menu (and the process's menu-image default); the menu bar shows it while the app is
// regular.
void AppDelegate::installMainMenu() {
    auto weak = this->weak();
    // Runs `work` with the delegate's application while the delegate exists.
    auto withApplication = [weak](std::function<void(AppDelegate&, platform::Application&)> work) {
        return [weak, work = std::move(work)](platform::MenuItem&) {
            if (auto self = weak.lock()) work(*self, self->application());
        };
    };
    auto main = platform::Menu::make();

    // The application menu, untitled: the bar shows the application's name over it.
    auto appMenu = platform::Menu::make("");
    appMenu->addItem("About Marlow", "openAbout", withApplication([](AppDelegate& self, platform::Application&) { self.aboutWindow().show(); }));
    appMenu->addSeparator();
    // Judged by the quit policy like any quit that is not the app's own.
    appMenu->addItem("Quit Marlow", "terminate:", withApplication([](AppDelegate&, platform::Application& app) { app.terminate(); }));
    main->addItem(platform::MenuItem::make(""))->setSubmenu(appMenu);

    auto editMenu = platform::Menu::make("Edit");
    auto edit = [&](const char* title, const char* action, const char* key, std::function<void(platform::TextField&, platform::Pasteboard&)> command) {
        editMenu->addItem(title, action,
                          withApplication([command = std::move(command)](AppDelegate& self, platform::Application& app) {
                              if (auto* field = keyTextField(app)) command(*field, self.desktop().pasteboard());
                          }),
                          key);
    };
    edit("Cut", "cut:", "x", [](platform::TextField& field, platform::Pasteboard& board) { field.cut(board); });
    edit("Copy", "copy:", "c", [](platform::TextField& field, platform::Pasteboard& board) { field.copy(board); });
    edit("Paste", "paste:", "v", [](platform::TextField& field, platform::Pasteboard& board) { field.paste(board); });
    edit("Select All", "selectAll:", "a", [](platform::TextField& field, platform::Pasteboard&) { field.selectAll(); });
    main->addItem(platform::MenuItem::make("Edit"))->setSubmenu(editMenu);

    auto windowMenu = platform::Menu::make(kWindowMenuTitle);
    windowMenu->addItem("Minimize", "performMiniaturize:", withApplication([](AppDelegate&, platform::Application& app) {
                            if (auto* window = keyAppWindow(app)) window->performMiniaturize();
                        }),
                        "m");
    windowMenu->addItem("Close", "performClose:", withApplication([](AppDelegate&, platform::Application& app) {
                            if (auto* window = keyAppWindow(app)) window->performClose();
                        }),
                        "w");
    // The delegate lists the open windows each time the menu opens.
    windowMenu->setDelegate(std::static_pointer_cast<platform::MenuDelegate>(shared_from_this()));
    main->addItem(platform::MenuItem::make(kWindowMenuTitle))->setSubmenu(windowMenu);

    marlow::ui::MenuImagePolicy::apply(*main);
    auto& bar = options_.desktop->menuBar();
    bar.setMainMenu(main);
    bar.setMainMenuVisible(options_.application->activationPolicy() == platform::ActivationPolicy::regular);
    // The bar draws the main menu only while the app is a regular one (a window of it is open).
    std::weak_ptr<platform::Desktop> desktop = options_.desktop;
    options_.application->onActivationPolicyChange = [desktop](platform::ActivationPolicy policy) {
        if (auto d = desktop.lock()) d->menuBar().setMainMenuVisible(policy == platform::ActivationPolicy::regular);
    };
}

// The Window menu as it opens: its own items, then the app's open windows; a click brings one
// forward.
void AppDelegate::menuNeedsUpdate(platform::Menu& menu) {
    if (menu.title() == kWindowMenuTitle) {
        auto items = menu.items();
        menu.removeAllItems();
        for (std::size_t i = 0; i < kWindowMenuFixedItems && i < items.size(); ++i) menu.addItem(items[i]);
        const auto windows = shownAppWindows(*options_.application);
        if (!windows.empty()) menu.addSeparator();
        for (auto* window : windows) {
            menu.addItem(window->title(), "makeKeyAndOrderFront:",
                         [weak = weak(), number = window->panel().windowNumber()](platform::MenuItem&) {
                             auto self = weak.lock();
                             if (!self) return;
                             for (auto* shown : shownAppWindows(self->application()))
                                 if (shown->panel().windowNumber() == number) shown->makeKeyAndOrderFront();
                         });
        }
    }
    marlow::ui::MenuImagePolicy::apply(menu);
}
