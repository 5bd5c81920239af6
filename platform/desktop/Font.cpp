/*
 * Implements Font as a plain name and size whose measurements are asked of the installed desktop's
 * font system on each call. Availability has two sources: a process-wide set of registered names,
 * tried first, and then the font system.
 */
#include "platform/desktop/Font.hpp"

#include <mutex>
#include <set>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"

namespace platform {

namespace {
std::mutex gFontsMutex;
// Callers must hold gFontsMutex. Seeded with the system font's name, so that name counts as
// available without asking the font system.
std::set<std::string, std::less<>>& registeredNames() {
    static std::set<std::string, std::less<>> names{std::string(Font::systemFontName)};
    return names;
}
FontSystem& fonts() { return Desktop::current()->fonts(); }
}  // namespace

std::optional<Font> Font::named(std::string_view name, double pointSize) {
    if (!isAvailable(name)) return std::nullopt;
    return Font{std::string(name), pointSize};
}

Font Font::systemFont(double pointSize) { return Font{std::string(systemFontName), pointSize}; }

// The font system picks the face for the weight; the overload without one keeps the symbolic
// system name.
Font Font::systemFont(double pointSize, FontWeight weight) { return fonts().systemFont(pointSize, weight); }

std::optional<Font> Font::withDescriptor(const FontDescriptor& descriptor, double pointSize) {
    // An available face name wins outright, ignoring the descriptor's weight and italic; otherwise
    // the font system resolves the whole descriptor.
    if (descriptor.fontName && isAvailable(*descriptor.fontName)) return Font{*descriptor.fontName, pointSize};
    return fonts().font(descriptor, pointSize);
}

void Font::registerFontName(std::string name) {
    std::lock_guard lock(gFontsMutex);
    registeredNames().insert(std::move(name));
}

bool Font::isAvailable(std::string_view name) {
    {
        std::lock_guard lock(gFontsMutex);
        // The lock ends with this block, so the font system is not queried while it is held.
        if (registeredNames().contains(name)) return true;
    }
    return fonts().fontExists(name);
}

bool Font::registerFontFile(const std::filesystem::path& file) { return fonts().registerFontFile(file).has_value(); }

FontMetrics Font::metrics() const { return fonts().metrics(*this); }
FontDescriptor Font::descriptor() const { return fonts().descriptor(*this); }
std::string Font::familyName() const { return fonts().familyName(*this); }
double Font::ascender() const { return metrics().ascender; }
double Font::descender() const { return metrics().descender; }
double Font::leading() const { return metrics().leading; }
double Font::capHeight() const { return metrics().capHeight; }

}  // namespace platform
