#include "platform/desktop/Font.hpp"

#include <mutex>
#include <set>

namespace platform {

namespace {
std::mutex gFontsMutex;
std::set<std::string, std::less<>>& registeredNames() {
    static std::set<std::string, std::less<>> names{std::string(Font::systemFontName)};
    return names;
}
}  // namespace

std::optional<Font> Font::named(std::string_view name, double pointSize) {
    if (!isAvailable(name)) return std::nullopt;
    return Font{std::string(name), pointSize};
}

Font Font::systemFont(double pointSize) { return Font{std::string(systemFontName), pointSize}; }

void Font::registerFontName(std::string name) {
    std::lock_guard lock(gFontsMutex);
    registeredNames().insert(std::move(name));
}

bool Font::isAvailable(std::string_view name) {
    std::lock_guard lock(gFontsMutex);
    return registeredNames().contains(name);
}

}  // namespace platform
