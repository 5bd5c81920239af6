#pragma once
// Shared by the cairo graphics context and the font system of this target only.
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Graphics.hpp"

struct _cairo;

namespace platform::PangoEngine {

// Pango and fontconfig are not thread-safe: every call into them holds this lock.
std::recursive_mutex& mutex();

// Draws one line with its baseline at `baseline` (newlines drawn as spaces).
void drawLine(_cairo* cr, const std::string& text, const Font& font, Color color, Point baseline);
// Draws the text wrapped at maxWidth with the top of the first line at `topLeft`.
void drawWrapped(_cairo* cr, const std::string& text, const Font& font, Color color, Point topLeft, double maxWidth,
                 const std::vector<GraphicsContext::ColorRun>& runs);

}  // namespace platform::PangoEngine
