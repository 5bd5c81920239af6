#include "platform/desktop/SvgImage.hpp"

#include "platform/linux/CairoImage.hpp"

#include <librsvg/rsvg.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace platform::SVG {

std::optional<Image> render(const std::filesystem::path& file, Size size, double scale) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int width = static_cast<int>(std::lround(size.width * scale));
    const int height = static_cast<int>(std::lround(size.height * scale));
    if (data.empty() || width <= 0 || height <= 0) return std::nullopt;

    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    std::optional<Image> image;
    if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) image = CairoImage::fromSurface(surface, scale);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return image;
}

}  // namespace platform::SVG
