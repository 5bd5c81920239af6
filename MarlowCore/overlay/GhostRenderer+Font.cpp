/*
 * Picks the font the ghost text is drawn in, so that it matches the text around the caret. The
 * choice starts from the font accessibility reports for the character before the caret and splits
 * into three cases: a bogus caret, a usable caret without a reported font, and a reported font,
 * which is rescaled to the caret's height. A face forced through the environment takes precedence
 * in each case, at its own size or the one that case supplies. What was read and what was chosen
 * goes into the info part of the choice.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/overlay/BundledLato.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/FontSystem.hpp"

namespace marlow::overlay {

namespace {

constexpr double defaultSize = 13;

// "MARLOW_FAKE_GHOST_FONT": a face name, then "/" and an optional point size.
struct FakeFont {
    std::string name;
    std::optional<double> size;
};

// Empty segments are skipped, so "Menlo/14" and "/Menlo//14" both give Menlo at 14. A segment
// after the size is ignored.
std::optional<FakeFont> fakeGhostFont() {
    const char* raw = std::getenv("MARLOW_FAKE_GHOST_FONT");
    if (!raw || !*raw) return std::nullopt;
    std::vector<std::string> parts;
    std::string value(raw);
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t slash = value.find('/', start);
        const std::size_t end = slash == std::string::npos ? value.size() : slash;
        if (end > start) parts.push_back(value.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A name no installed face has changes nothing: the choice goes on as without the switch.
    if (parts.empty() || !platform::Font::isAvailable(parts[0])) return std::nullopt;
    FakeFont fake{parts[0], std::nullopt};
    if (parts.size() > 1) {
        char* endPtr = nullptr;
        const double size = std::strtod(parts[1].c_str(), &endPtr);
        // The whole segment has to be a finite number: "14pt" leaves the size empty, and the
        // case's size is used.
        if (endPtr && *endPtr == '\0' && endPtr != parts[1].c_str() && std::isfinite(size)) fake.size = size;
    }
    return fake;
}

// The forced font at its own size or the size the case computed; none when no such face exists.
std::optional<platform::Font> fakeFontAt(const std::optional<FakeFont>& fake, double caseSize) {
    if (!fake) return std::nullopt;
    return platform::Font::named(fake->name, fake->size.value_or(caseSize));
}

platform::Font fallbackFont(const profiles::GhostFontFallback& fallback, double size, BundledLato& lato) {
    if (fallback.isBundledLato()) return lato.font(size);
    return platform::Font::systemFont(size, platform::FontWeight::regular);
}

std::string describeSize(std::optional<double> size) { return size ? fmt::format("{}", *size) : std::string("nil"); }

}  // namespace

GhostRenderer::FontChoice GhostRenderer::chooseGhostFont(const FontRequest& request) {
    return chooseGhostFont(request, BundledLato::shared());
}

GhostRenderer::FontChoice GhostRenderer::chooseGhostFont(const FontRequest& request, BundledLato& lato) {
    const auto& rendering = request.profile.rendering;
    // The character before the caret; the first one when the caret is at 0.
    const std::int64_t location = std::max<std::int64_t>(request.caretLocation, 1) - 1;
    std::optional<platform::Font> axFont = veilo::AX::fontForRange(platform::Range{location, 1}, request.focused);
    // Second source, for profiles that allow it: the style of the web area's run at the same
    // character.
    if (!axFont && rendering.readWebAreaFontViaMarkers)
        if (auto style = veilo::AX::webAreaRunStyle(location, request.focused)) axFont = style->font;

    // Heights of 6 or less are treated as not measured, here and in the first two cases below.
    const std::optional<double> calibratedHeight =
        request.calibratedHeight && *request.calibratedHeight > 6 ? request.calibratedHeight : std::nullopt;
    const auto fake = fakeGhostFont();

    FontChoice choice{platform::Font::systemFont(defaultSize), {}};
    if (request.caretIsBogus) {
        // First match wins: a calibrated height of 20 in a canvas document gives 18, a recognised
        // caret 19.5 high gives 15, a reported font counts from 10 points up, and 13 is left when
        // none applies.
        double size = defaultSize;
        if (calibratedHeight && accessibility::AccessibilityReader::isCanvasDocument(request.focused))
            size = std::clamp(*calibratedHeight * 0.9, 9.0, 24.0);
        else if (request.recognisedCaret && request.recognisedCaret->size.height > 6)
            size = std::clamp(request.recognisedCaret->size.height / 1.3, 9.0, 20.0);
        else if (axFont && axFont->pointSize >= 10)
            size = axFont->pointSize;

        std::optional<std::string> canvasName;
        std::optional<platform::Font> chosen;
        if (fake) {
            chosen = fakeFontAt(fake, size);
        } else if (request.recognisedCaret) {
            if (auto name = accessibility::AccessibilityReader::canvasDocFontName()) {
                chosen = platform::Font::named(*name, size);
                if (chosen) canvasName = *name;
            }
        }
        choice.font = chosen ? *chosen : fallbackFont(rendering.bogusCaretFontFallback, size, lato);
        if (axFont) {
            choice.info.axFontName = axFont->fontName;
            choice.info.axPointSize = axFont->pointSize;
        } else {
            choice.info.axFontName = canvasName;
        }
    } else if (!axFont) {
        // No caret height at all leaves 0, which the test below turns into the default size.
        const double height = calibratedHeight ? *calibratedHeight : request.caretRect ? request.caretRect->size.height : 0;
        const auto& fallback = rendering.missingAXFontFallback;
        platform::Font font = platform::Font::systemFont(defaultSize);
        double size = defaultSize;
        if (fallback.isBundledLato()) {
            font = lato.font(defaultSize);
        } else {
            // With a scale of 0.75 a height of 20 gives 15; results stay between 9 and 24.
            size = height > 6 ? std::min(std::max(height * fallback.systemScale().value_or(1), 9.0), 24.0) : defaultSize;
            font = platform::Font::systemFont(size, platform::FontWeight::regular);
        }
        // Recorded before a forced face takes over, so the log shows both.
        choice.info.axFontName = font.fontName;
        choice.font = fakeFontAt(fake, size).value_or(font);
    } else {
        choice.info.axFontName = axFont->fontName;
        choice.info.axPointSize = axFont->pointSize;
        if (fake) {
            choice.font = fakeFontAt(fake, axFont->pointSize).value_or(*axFont);
        } else {
            const auto metrics = axFont->metrics();
            // The descender's sign is dropped so that it adds to the height: 12, -3 and 0 make a
            // line of 15.
            const double lineHeight = metrics.ascender + std::abs(metrics.descender) + metrics.leading;
            const double caretHeight = request.caretRect ? request.caretRect->size.height : lineHeight;
            // Differences up to 5 percent keep the reported font, and a ratio outside 0.5 to 3 is
            // not taken as a text scale. A caret 18 high on a line of 15 gives 1.2, so 14 points
            // become 16.8.
            const double ratio = lineHeight > 0 ? caretHeight / lineHeight : 1;
            choice.font = *axFont;
            if (std::abs(ratio - 1) > 0.05 && ratio > 0.5 && ratio < 3) {
                const double scaled = ratio * axFont->pointSize;
                // A name the lookup does not know goes through the descriptor; if both fail, the
                // unscaled font stays.
                if (auto same = platform::Font::named(axFont->fontName, scaled)) choice.font = *same;
                else if (auto described = platform::Font::withDescriptor(axFont->descriptor(), scaled)) choice.font = *described;
            }
        }
    }

    choice.info.ghostFontName = choice.font.fontName;
    choice.info.ghostPointSize = choice.font.pointSize;
    choice.info.ghostAscender = choice.font.ascender();
    choice.info.ghostDescender = choice.font.descender();
    DebugLog::popup([&] {
        return fmt::format("font: ax={} size={} ghost={} {} bogus={}", choice.info.axFontName.value_or("nil"),
                           describeSize(choice.info.axPointSize), choice.info.ghostFontName, choice.info.ghostPointSize,
                           request.caretIsBogus);
    });
    return choice;
}

}  // namespace marlow::overlay
