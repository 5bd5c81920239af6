/*
 * Turns texts into integers by composing each one and looking it up in a map that grows as new
 * texts arrive, so keys can be compared only when they come from the same object.
 */
#include "MarlowCore/richtext/CharacterKeys.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::richtext {

namespace {
bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

std::uint32_t CharacterKeys::key(std::string_view text) {
    // ASCII is its own composed form; only the rest needs normalising.
    std::string composed = isASCII(text) ? std::string(text) : platform::Text::nfc(text);
    // The next key is the map's size before the insertion, and a known text keeps its old one:
    // "a", "b", "a" gives 0, 1, 0. Removing entries would let a key be handed out twice.
    auto [it, added] = ids_.try_emplace(std::move(composed), static_cast<std::uint32_t>(ids_.size()));
    return it->second;
}

std::vector<std::uint32_t> CharacterKeys::keys(const std::vector<std::string>& texts) {
    std::vector<std::uint32_t> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(key(t));
    return out;
}

std::vector<std::uint32_t> CharacterKeys::keys(const std::vector<std::string_view>& texts) {
    std::vector<std::uint32_t> out;
    out.reserve(texts.size());
    for (auto t : texts) out.push_back(key(t));
    return out;
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    for (auto g : platform::Text::graphemes(text)) out.emplace_back(g);
    return out;
}

}  // namespace marlow::richtext
