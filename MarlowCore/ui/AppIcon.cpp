/*
 * Renders a bundle's SVG icon into a pixel buffer and shows it as a view. The view turns its
 * bounds and the context's scale into a pixel size, has renderAppIcon produce an image of that
 * size and keeps it for later draws. The file is therefore read when the view draws, not when it
 * is made, and if loading or rendering fails the view paints nothing.
 */
#include "MarlowCore/ui/AppIcon.hpp"

#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>

#include "platform/desktop/Graphics.hpp"

namespace marlow::ui {

std::optional<platform::Image> renderAppIcon(const std::filesystem::path& bundlePath, int pixelWidth, int pixelHeight) {
    const auto file = bundlePath / "Contents" / "Resources" / appIconResource;
    if (pixelWidth <= 0 || pixelHeight <= 0 || !std::filesystem::is_regular_file(file)) return std::nullopt;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file(file.c_str(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    // The Cairo context holds its own reference to the surface, so destroying the context below
    // leaves the surface alive for the pixel copy. The surface is released last, on success and
    // failure alike.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, static_cast<double>(pixelWidth), static_cast<double>(pixelHeight)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    g_object_unref(handle);
    std::optional<platform::Image> image;
    if (drawn) {
        // Pending drawing has to be flushed before the surface's memory is read directly.
        cairo_surface_flush(surface);
        platform::Image out{pixelWidth, pixelHeight, 1, {}};
        // The cast makes the product a std::size_t before it can overflow an int. 152 by 152
        // pixels need 92,416 bytes.
        out.pixels.resize(static_cast<std::size_t>(pixelWidth) * pixelHeight * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // Cairo may pad its rows, so they are stepped by the stride and not by width times 4.
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < pixelHeight; ++y) {
            for (int x = 0; x < pixelWidth; ++x) {
                // Cairo keeps premultiplied ARGB in native-endian 32-bit words.
                std::uint32_t word;
                std::memcpy(&word, data + y * stride + x * 4, 4);
                std::uint8_t* p = out.pixel(x, y);
                // Red, green, blue, alpha, still premultiplied: the word 0x80402010 is stored as
                // 40, 20, 10, 80 in hex.
                p[0] = (word >> 16) & 0xFF;
                p[1] = (word >> 8) & 0xFF;
                p[2] = word & 0xFF;
                p[3] = (word >> 24) & 0xFF;
            }
        }
        image = std::move(out);
    }
    cairo_surface_destroy(surface);
    return image;
}

namespace {

class AppIconLayer final : public platform::LayoutView {
public:
    explicit AppIconLayer(std::filesystem::path bundlePath) : bundlePath_(std::move(bundlePath)) {}
    platform::Size sizeThatFits(platform::ProposedSize p) override {
        // Each axis falls back to 76 by itself: a proposed width of 40 with an infinite height
        // gives 40 by 76.
        return {p.width && std::isfinite(*p.width) ? *p.width : 76, p.height && std::isfinite(*p.height) ? *p.height : 76};
    }
    // The cache is keyed by pixels, not points: 76 points at scale 2 ask for 152 pixels, and a
    // change of scale renders anew. A failed render leaves the cache empty, so the next draw tries
    // again.
    void draw(platform::GraphicsContext& context) override {
        const platform::Rect b = bounds();
        const int w = static_cast<int>(std::lround(b.size.width * context.scale()));
        const int h = static_cast<int>(std::lround(b.size.height * context.scale()));
        // Rendered once per pixel size.
        if (!cached_ || cached_->width != w || cached_->height != h) cached_ = renderAppIcon(bundlePath_, w, h);
        if (cached_) context.drawImage(*cached_, b);
    }

private:
    std::filesystem::path bundlePath_;
    std::optional<platform::Image> cached_;
};

}  // namespace

platform::LayoutViewPtr AppIconView(std::filesystem::path bundlePath) {
    auto icon = std::make_shared<AppIconLayer>(std::move(bundlePath));
    icon->setAccessibilityRole("AXImage");
    return icon;
}

}  // namespace marlow::ui
