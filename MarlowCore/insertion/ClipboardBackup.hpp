#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/Pasteboard.hpp"

namespace marlow::insertion {

// The items of a pasteboard: each item's (type, bytes) pairs in the order the item lists them.
using ClipboardItems = std::vector<std::vector<std::pair<std::string, platform::PasteboardBytes>>>;

// The user's clipboard saved before the program writes to the pasteboard, and the change count of
// the program's own write. The items go back only while the pasteboard still shows that count.
struct ClipboardBackup {
    ClipboardItems items;
    std::int64_t expectedChangeCount = 0;
    bool operator==(const ClipboardBackup&) const = default;
};

enum class ClipboardRestoreDecision { restore, keepWaiting, abandon };

// A rich form written beside the plain text of a paste: its bytes and its pasteboard type.
struct RichPayload {
    platform::PasteboardBytes bytes;
    std::string type;
    bool operator==(const RichPayload&) const = default;
};

// What a copy of the selection gave: the plain text and, when the host wrote one, the HTML form.
struct CopiedText {
    std::string plain;
    std::optional<std::string> html;
    bool operator==(const CopiedText&) const = default;
};

}  // namespace marlow::insertion
