#pragma once
// Shared by the cairo graphics context and the font system of this target only.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"

struct _cairo;

namespace platform::PangoEngine {

// The text stack's rule: Pango's font map and context are shared by every thread and are not
// thread-safe, so every call into Pango and fontconfig holds this lock (measuring and drawing
// alike). A cairo context and its surface belong to one thread at a time; cairo locks its own
// shared caches.
std::recursive_mutex& mutex();

// Draws one line with its baseline at `baseline` (newlines drawn as spaces).
void drawLine(_cairo* cr, const std::string& text, const Font& font, Color color, Point baseline);
// Draws the text wrapped at maxWidth with the top of the first line at `topLeft`.
void drawWrapped(_cairo* cr, const std::string& text, const Font& font, Color color, Point topLeft, double maxWidth,
                 const std::vector<GraphicsContext::ColorRun>& runs);
// Draws the text laid out with a style, wrapped at maxWidth (absent: one line per paragraph).
void drawStyled(_cairo* cr, const std::string& text, const Font& font, Color color, Point topLeft,
                std::optional<double> maxWidth, const TextStyle& style, const std::vector<GraphicsContext::ColorRun>& runs);

}  // namespace platform::PangoEngine
