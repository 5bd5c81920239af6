/*
 * Opens one privacy pane of System Settings by appending its name to a fixed URL; if no URL
 * results, nothing is opened.
 */
#include "MarlowCore/ui/PrivacyPane.hpp"

#include <string>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/URL.hpp"

namespace marlow::ui::PrivacyPane {

void open(platform::Desktop& desktop, const char* pane) {
    auto url = platform::URL::opaque(std::string("x-apple.systempreferences:com.apple.preference.security?") + pane);
    if (!url) return;
    desktop.workspace().open(*url);
}

}  // namespace marlow::ui::PrivacyPane
