#pragma once
#include "platform/desktop/Application.hpp"

// The application delegate: creates, wires, starts and stops every long-lived object of the app.
class AppDelegate final : public platform::ApplicationDelegate {
public:
    AppDelegate();
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
};
