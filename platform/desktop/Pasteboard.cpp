/*
 * Converts between text and raw pasteboard bytes, and finds data by type. An item is a short
 * ordered list searched from the front; setData() replaces an existing entry, so a type added
 * through it appears once. The Pasteboard helpers rest on the virtual data() and items(), which an
 * implementation supplies.
 */
#include "platform/desktop/Pasteboard.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"

namespace platform {

// Bytes are copied as they are, without a terminator or an encoding check; repair happens when
// text is read back.
PasteboardBytes pasteboardBytes(std::string_view text) { return PasteboardBytes(text.begin(), text.end()); }

std::string pasteboardText(const PasteboardBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

PasteboardItem& PasteboardItem::setData(std::string_view type, PasteboardBytes bytes) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == type; });
    if (it != entries.end()) {
        it->second = std::move(bytes);
    } else {
        entries.emplace_back(std::string(type), std::move(bytes));
    }
    return *this;
}

std::optional<PasteboardBytes> PasteboardItem::data(std::string_view type) const {
    for (const auto& [t, bytes] : entries) {
        if (t == type) return bytes;
    }
    return std::nullopt;
}

std::optional<std::string> PasteboardItem::string(std::string_view type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    // Text read from another application's copy may be malformed.
    return Text::repairedUTF8(pasteboardText(*bytes));
}

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.first);
    return out;
}

std::optional<std::string> Pasteboard::string(std::string_view type) {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return Text::repairedUTF8(pasteboardText(*bytes));
}

std::vector<std::string> Pasteboard::types() {
    // One snapshot serves both the empty check and the read.
    auto all = items();
    if (all.empty()) return {};
    return all.front().types();
}

bool Pasteboard::isConcealed() {
    auto all = items();
    // The entry's presence is what counts, not its content: markConcealed() stores zero bytes, and
    // has_value() is still true for them.
    return !all.empty() && all.front().data(PasteboardType::concealed).has_value();
}

}  // namespace platform
