/*
 * Draws shapes, text and images into in-memory cairo surfaces, and moves pixels between the
 * program's RGBA images and cairo's ARGB32 words, also to and from PNG. A context takes a cleared
 * surface from a per-thread pool, draws into it in logical units, is read out as an image, and
 * gives the surface back when it ends. Images to be drawn or written go the other way, through a
 * temporary surface over a reused per-thread buffer. Paths are built up first and used up by the
 * next fill, stroke or clip. Code that touches a surface's bytes directly must flush it before,
 * and mark it dirty after writing.
 */
#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/desktop/Graphics.hpp"
#include "platform/linux/CairoImage.hpp"
#include "platform/linux/PangoEngine.hpp"

namespace platform {

namespace {

// Image (RGBA bytes, premultiplied) <-> cairo ARGB32 (native-endian premultiplied words), a row at a
// time through plain pointers. On a little-endian machine RGBA bytes read as one word are
// A B G R from the top byte down, so either way is an exchange of the red and blue bytes, done on
// whole words (which the compiler turns into vector code: captures convert megabytes at a time).
constexpr std::uint32_t swapRedBlue(std::uint32_t v) { return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu); }

// Writes one row of `width` pixels. The bytes 11 22 33 FF (hex) load as 0xFF332211 on a
// little-endian machine, and the exchange gives 0xFF112233, which is cairo's alpha, red, green,
// blue from the top down.
void rowToARGB(const std::uint8_t* rgba, std::uint32_t* argb, int width) {
    if constexpr (std::endian::native == std::endian::little) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t v;
            // Copied with memcpy because a byte pointer may not be read as a 32-bit word under the
            // aliasing and alignment rules.
            std::memcpy(&v, rgba + static_cast<std::ptrdiff_t>(x) * 4, 4);
            argb[x] = swapRedBlue(v);
        }
    } else {
        for (int x = 0; x < width; ++x, rgba += 4)
            argb[x] = (std::uint32_t(rgba[3]) << 24) | (std::uint32_t(rgba[0]) << 16) | (std::uint32_t(rgba[1]) << 8) | std::uint32_t(rgba[2]);
    }
}

// The reverse of rowToARGB. `opaque` is for RGB24 surfaces, whose top byte cairo leaves undefined:
// alpha is then forced to 255 instead of being taken from the word.
void rowToRGBA(const std::uint32_t* argb, std::uint8_t* rgba, int width, bool opaque) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint32_t alpha = opaque ? 0xFF000000u : 0u;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = swapRedBlue(argb[x]) | alpha;
            std::memcpy(rgba + static_cast<std::ptrdiff_t>(x) * 4, &v, 4);
        }
    } else {
        for (int x = 0; x < width; ++x, rgba += 4) {
            const std::uint32_t v = argb[x];
            rgba[0] = std::uint8_t(v >> 16);
            rgba[1] = std::uint8_t(v >> 8);
            rgba[2] = std::uint8_t(v);
            rgba[3] = opaque ? 255 : std::uint8_t(v >> 24);
        }
    }
}

// cairo tells user data apart by the address of the key, so the contents don't matter but the
// object must outlive the surfaces that carry it.
const cairo_user_data_key_t ownedPixelsKey{};

// Pixel buffers of converted images, handed back when cairo is done with their surface and kept
// (one per thread, at most maxSpareBufferBytes) for the next conversion: images drawn again and
// again (panels composed into captures) would otherwise pay a fresh buffer's page faults each time.
using PixelBuffer = std::vector<unsigned char>;
// 16,777,216 bytes, which is one image of 2048 by 2048 pixels at four bytes each.
constexpr std::size_t maxSpareBufferBytes = 16u << 20;
// Returns a reference so that callers can move the buffer out and put another in. As it is per
// thread, it needs no lock; a buffer lands with the thread that drops the last hold on its
// surface.
std::unique_ptr<PixelBuffer>& spareBuffer() {
    thread_local std::unique_ptr<PixelBuffer> spare;
    return spare;
}

// A surface over a buffer of its own that nothing clears first: every row is written at once.
cairo_surface_t* surfaceFromImage(const Image& image) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width);
    // A zero or unusable width has no positive stride. cairo's own empty or error surface is
    // returned then, so the caller has something to check and destroy on this path too.
    if (stride <= 0) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(image.height);
    // Taking the spare leaves the slot empty, so a second image converted while this surface lives
    // gets a buffer of its own and can't overwrite this one.
    std::unique_ptr<PixelBuffer> buffer = std::move(spareBuffer());
    if (!buffer) buffer = std::make_unique<PixelBuffer>();
    // The buffer grows but doesn't shrink, so it may be longer than this image needs; the surface
    // uses just the first `bytes` of it.
    if (buffer->size() < bytes) buffer->resize(bytes);
    unsigned char* data = buffer->data();
    for (int y = 0; y < image.height; ++y)
        rowToARGB(image.pixel(0, y), reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride), image.width);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, image.width, image.height, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;  // an error surface holds no pixels
    // From here the surface owns the buffer. cairo doesn't copy the pixels, so they must stay in
    // place until its last reference to the surface is gone, which can be later than the caller's
    // own destroy.
    PixelBuffer* owned = buffer.release();
    auto giveBack = [](void* p) {
        std::unique_ptr<PixelBuffer> returned(static_cast<PixelBuffer*>(p));
        auto& spare = spareBuffer();
        // Keeps the larger of the two buffers. With 4 MiB already spare, a returned 1 MiB buffer
        // is freed and an 8 MiB one takes the place; one above the limit is freed in either case.
        if (returned->size() <= maxSpareBufferBytes && (!spare || spare->size() < returned->size())) spare = std::move(returned);
    };
    // On failure cairo hasn't taken over the buffer and won't call giveBack, so it is deleted by
    // hand, after the surface that points into it.
    if (cairo_surface_set_user_data(surface, &ownedPixelsKey, owned, giveBack) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        delete owned;
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    }
    return surface;
}

// Into `image`: its pixel buffer is written in place when it holds enough already.
void imageFromSurface(cairo_surface_t* surface, double scale, Image& image) {
    // cairo may hold drawing back, so the bytes are complete only after a flush.
    cairo_surface_flush(surface);
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    image.scale = scale;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    if (!data || image.width <= 0 || image.height <= 0) {
        // With no pixels to read, the image still gets a buffer that fits its size, filled with
        // transparent black, or an empty one if a side is zero.
        image.pixels.assign(static_cast<std::size_t>(std::max(image.width, 0)) * std::max(image.height, 0) * 4, 0);
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(image.height);
    // Rows in the image are packed at width * 4 bytes while the surface's are `stride` apart, so
    // the two offsets are worked out separately.
    if (image.pixels.capacity() >= bytes) {
        image.pixels.resize(bytes);
        for (int y = 0; y < image.height; ++y)
            rowToRGBA(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride),
                      image.pixels.data() + static_cast<std::size_t>(y) * rowBytes, image.width, opaque);
        return;
    }
    // A fresh buffer: converted a row at a time and appended, so the pixels are written once, not
    // cleared first.
    image.pixels.clear();
    // Lets the old, too small buffer go before the new one is allocated, so that both need not be
    // in memory together.
    image.pixels.shrink_to_fit();
    // Reserving the full size up front keeps the inserts below from reallocating.
    image.pixels.reserve(bytes);
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < image.height; ++y) {
        rowToRGBA(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride), row.data(), image.width, opaque);
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
}

Image imageFromSurface(cairo_surface_t* surface, double scale) {
    Image image;
    imageFromSurface(surface, scale, image);
    return image;
}

// Surfaces of contexts that ended, kept per thread for the next context of the same pixel size
// (captures of one region come again and again): cleared for reuse instead of allocated afresh.
// Enough are kept that the few sizes one frame draws (a capture, the popup's views) do not push
// each other out; the oldest go first once the count or the bytes are over the limit.
struct SurfacePool {
    // Owned surfaces, one reference each, oldest first.
    std::vector<cairo_surface_t*> spare;
    ~SurfacePool() {
        for (auto* s : spare) cairo_surface_destroy(s);
    }
    // One pool per thread, so take and give need no lock; its surfaces are destroyed when the
    // thread ends.
    static SurfacePool& current() {
        thread_local SurfacePool pool;
        return pool;
    }
    // Returns a fully transparent surface that the caller owns and hands back through give. The
    // pixel size must match exactly, since a context reads its image size from the surface.
    cairo_surface_t* take(int width, int height) {
        for (auto it = spare.begin(); it != spare.end(); ++it) {
            cairo_surface_t* s = *it;
            if (cairo_image_surface_get_width(s) != width || cairo_image_surface_get_height(s) != height) continue;
            spare.erase(it);
            cairo_surface_flush(s);
            std::memset(cairo_image_surface_get_data(s), 0,
                        static_cast<std::size_t>(cairo_image_surface_get_stride(s)) * static_cast<std::size_t>(height));
            // Tells cairo that the bytes were changed behind its back, so it drops whatever it had
            // cached of the old contents.
            cairo_surface_mark_dirty(s);
            return s;
        }
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    // Takes over the caller's reference in every case. A count other than one means someone else
    // still uses the surface, and clearing it for reuse would wipe their pixels.
    void give(cairo_surface_t* s) {
        // Only a surface nothing else holds, and only a few of them.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_surface_get_reference_count(s) != 1) {
            cairo_surface_destroy(s);
            return;
        }
        spare.push_back(s);
        // Two surfaces of 2560 by 1440 need 14,745,600 bytes each, together more than the limit,
        // so the older is dropped and the newer stays. A surface that is over the limit alone
        // pushes out the whole list, itself included.
        while (!spare.empty() && (spare.size() > maxSpare || bytesKept() > maxSpareBytes)) {
            cairo_surface_destroy(spare.front());
            spare.erase(spare.begin());
        }
    }
    std::size_t bytesKept() const {
        std::size_t total = 0;
        for (auto* s : spare)
            total += static_cast<std::size_t>(cairo_image_surface_get_stride(s)) * static_cast<std::size_t>(cairo_image_surface_get_height(s));
        return total;
    }
    static constexpr std::size_t maxSpare = 8;
    static constexpr std::size_t maxSpareBytes = 16u << 20;
};

void setSource(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Callers draw in logical units and the base matrix turns them into device pixels. stack_ runs in
// step with cairo's save depth and notes at which levels an opacity group is open, because groups
// and saves must be undone in the reverse of the order they were made.
class CairoContext final : public GraphicsContext {
public:
    CairoContext(Size size, double scale) : size_(size), scale_(scale > 0 ? scale : 1) {
        // Rounds up so that a partly covered last pixel is kept, less a hair for floating-point
        // noise: 300.5 gives 301 pixels, and 301.0000000001 also gives 301, not 302. The minimum
        // of 1 gives an empty size a surface too.
        const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale_ - 1e-6)));
        const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale_ - 1e-6)));
        surface_ = SurfacePool::current().take(w, h);
        cr_ = cairo_create(surface_);
        cairo_scale(cr_, scale_, scale_);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
        // The entry of the base level. restore never pops it, so stack_.back() and stack_.front()
        // can be used without a check.
        stack_.push_back({});
    }
    ~CairoContext() override {
        // The context holds a reference to the surface, so it must go first; otherwise give would
        // count two and destroy the surface instead of keeping it.
        cairo_destroy(cr_);
        SurfacePool::current().give(surface_);
    }

    Size size() const override { return size_; }
    double scale() const override { return scale_; }

    void save() override {
        cairo_save(cr_);
        stack_.push_back({});
    }
    void restore() override {
        // A restore without a matching save is ignored, as cairo would otherwise put the context
        // into a lasting error state.
        if (stack_.size() <= 1) return;
        // The group was pushed after this level's cairo_save, so it has to be popped and painted
        // before cairo_restore. Painting here also keeps the clip that was set before the group
        // began.
        flushGroup(stack_.back());
        stack_.pop_back();
        cairo_restore(cr_);
    }
    void translate(double dx, double dy) override { cairo_translate(cr_, dx, dy); }
    void setAlpha(double alpha) override {
        // Opacity of a whole subtree: draw into a group and paint it with the alpha on restore.
        Entry& top = stack_.back();
        // One group per level, since flushGroup pops just one. Further calls multiply: 0.5 and
        // then 0.5 paints the whole group at 0.25, including what was drawn between the calls.
        // Drawing done at this level before the first call stays outside the group.
        if (!top.group) {
            cairo_push_group(cr_);
            top.group = true;
            top.alpha = 1;
        }
        top.alpha *= std::clamp(alpha, 0.0, 1.0);
    }
    // Narrows the current clip; it can be widened again only by restoring an earlier state.
    // Whatever path was being built is lost, here and in clipRoundedRect.
    void clip(Rect r) override {
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.minX(), r.minY(), r.size.width, r.size.height);
        cairo_clip(cr_);
    }
    void clipRoundedRect(Rect r, double radius) override {
        cairo_new_path(cr_);
        roundedRect(r, radius);
        cairo_clip(cr_);
    }

    void beginPath() override { cairo_new_path(cr_); }
    void moveTo(Point p) override { cairo_move_to(cr_, p.x, p.y); }
    void lineTo(Point p) override { cairo_line_to(cr_, p.x, p.y); }
    void curveTo(Point c1, Point c2, Point e) override { cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, e.x, e.y); }
    void closePath() override { cairo_close_path(cr_); }
    void addRect(Rect r) override { cairo_rectangle(cr_, r.minX(), r.minY(), r.size.width, r.size.height); }
    void addRoundedRect(Rect r, double radius) override { roundedRect(r, radius); }
    void addEllipse(Rect r) override {
        // Scaling by zero would make the matrix singular, an error after which cairo ignores
        // further drawing on this context.
        if (r.size.width <= 0 || r.size.height <= 0) return;
        // The current path isn't part of the saved state. The unit circle is therefore stretched
        // into the ellipse as it is added and stays so, while the matrix goes back and a later
        // stroke keeps an even width.
        cairo_save(cr_);
        cairo_translate(cr_, r.minX() + r.size.width / 2, r.minY() + r.size.height / 2);
        cairo_scale(cr_, r.size.width / 2, r.size.height / 2);
        // Without a new sub-path, cairo would draw a line from the current point to the start of
        // the arc.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
        cairo_close_path(cr_);
        cairo_restore(cr_);
    }

    void setLineWidth(double width) override { cairo_set_line_width(cr_, width); }
    // An empty list turns dashing off and gives solid lines; a single length is used for both
    // dashes and gaps.
    void setLineDash(std::vector<double> lengths, double phase) override {
        cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
    }
    void setLineCap(LineCap cap) override {
        cairo_set_line_cap(cr_, cap == LineCap::butt ? CAIRO_LINE_CAP_BUTT : cap == LineCap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_SQUARE);
    }
    void setLineJoin(LineJoin join) override {
        cairo_set_line_join(cr_, join == LineJoin::miter ? CAIRO_LINE_JOIN_MITER : join == LineJoin::round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_BEVEL);
    }

    // Filling uses up the path, and so does strokePath: to fill and outline one shape, it must be
    // added twice.
    void fillPath(Color color) override {
        setSource(cr_, color);
        cairo_fill(cr_);
    }
    void strokePath(Color color) override {
        setSource(cr_, color);
        cairo_stroke(cr_);
    }
    // Start and end are in the same user space as the path. Beyond them the nearest stop's color
    // goes on, which is cairo's default for gradients.
    void fillPathWithLinearGradient(Point start, Point end, const std::vector<std::pair<double, Color>>& stops) override {
        cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
        for (const auto& [location, c] : stops) cairo_pattern_add_color_stop_rgba(pattern, location, c.red, c.green, c.blue, c.alpha);
        cairo_set_source(cr_, pattern);
        cairo_fill(cr_);
        // The context keeps its own reference to the pattern as its source, so this gives up just
        // the local one.
        cairo_pattern_destroy(pattern);
    }
    // Fills the path's coverage into a separate mask, blurs the mask and paints the color through
    // it. Like a plain fill, it uses up the path. The radius is in logical units and is taken as
    // twice the Gaussian's sigma.
    void fillPathBlurred(Color color, double radius) override {
        const double sigma = radius / 2 * scale_;  // in device pixels
        if (sigma < 0.5) {
            fillPath(color);
            return;
        }
        // The path's coverage as an alpha mask in device pixels, with room for the blur around it.
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
        // Two opposite corners are enough because the class only scales and translates, so the box
        // stays upright. With a rotation, all four corners would be needed.
        cairo_user_to_device(cr_, &x1, &y1);
        cairo_user_to_device(cr_, &x2, &y2);
        // Three box passes of half-width h blur like a Gaussian of variance h (h + 1).
        const int h = std::max(1, static_cast<int>(std::lround(std::sqrt(sigma * sigma + 0.25) - 0.5)));
        // Each pass spreads coverage by h pixels, so three reach 3h; for h = 8 the pad is 26. A
        // smaller pad would cut the blur off in a straight edge.
        const int pad = 3 * h + 2;
        const int ox = static_cast<int>(std::floor(std::min(x1, x2))) - pad, oy = static_cast<int>(std::floor(std::min(y1, y2))) - pad;
        const int w = static_cast<int>(std::ceil(std::max(x1, x2))) + pad - ox, ht = static_cast<int>(std::ceil(std::max(y1, y2))) + pad - oy;
        // Caps the mask at 16,777,216 pixels of one byte each; a larger shape is filled sharp
        // instead.
        if (w <= 0 || ht <= 0 || static_cast<long>(w) * ht > 16L * 1024 * 1024) {
            fillPath(color);
            return;
        }
        cairo_path_t* path = cairo_copy_path(cr_);
        cairo_new_path(cr_);
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, ht);
        cairo_t* m = cairo_create(mask);
        cairo_matrix_t matrix;
        cairo_get_matrix(cr_, &matrix);
        // cairo applies the later call first: points go through the context's matrix into device
        // pixels and are then shifted so that (ox, oy) lands on the mask's corner. The other way
        // round, the shift would be scaled as well.
        cairo_translate(m, -ox, -oy);
        cairo_transform(m, &matrix);
        cairo_append_path(m, path);
        cairo_set_fill_rule(m, cairo_get_fill_rule(cr_));
        cairo_set_source_rgba(m, 0, 0, 0, 1);
        cairo_fill(m);
        cairo_destroy(m);
        cairo_path_destroy(path);
        cairo_surface_flush(mask);
        boxBlur(cairo_image_surface_get_data(mask), w, ht, cairo_image_surface_get_stride(mask), h);
        cairo_surface_mark_dirty(mask);
        cairo_save(cr_);
        // The mask and its offset are already in device pixels, so the scale must not be applied
        // again. The clip stays in force.
        cairo_identity_matrix(cr_);
        setSource(cr_, color);
        cairo_mask_surface(cr_, mask, ox, oy);
        cairo_restore(cr_);
        cairo_surface_destroy(mask);
    }
    // Replaces the pixels, alpha included, instead of blending over them, so a transparent color
    // erases. The current clip still limits it, and the current path is dropped.
    void clearRect(Rect r, Color color) override {
        cairo_save(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.minX(), r.minY(), r.size.width, r.size.height);
        setSource(cr_, color);
        cairo_fill(cr_);
        cairo_restore(cr_);
    }

    void drawText(const std::string& text, const Font& font, Color color, Point baseline) override {
        PangoEngine::drawLine(cr_, text, font, color, baseline);
    }
    void drawWrappedText(const std::string& text, const Font& font, Color color, Point topLeft, double maxWidth,
                         const std::vector<ColorRun>& runs) override {
        PangoEngine::drawWrapped(cr_, text, font, color, topLeft, maxWidth, runs);
    }
    void drawStyledText(const std::string& text, const Font& font, Color color, Point topLeft, std::optional<double> maxWidth,
                        const TextStyle& style, const std::vector<ColorRun>& runs) override {
        PangoEngine::drawStyled(cr_, text, font, color, topLeft, maxWidth, style, runs);
    }

    void drawImage(const Image& image, Rect d) override {
        if (image.isEmpty() || d.size.width <= 0 || d.size.height <= 0) return;
        cairo_surface_t* src = surfaceFromImage(image);
        cairo_save(cr_);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, d.minX(), d.minY(), d.size.width, d.size.height);
        // Paint covers the whole clip, so the clip confines the image to `d`, including the soft
        // edge that filtering makes when scaling.
        cairo_clip(cr_);
        cairo_translate(cr_, d.minX(), d.minY());
        // Maps image pixels onto the rectangle: an image 200 pixels wide in a rectangle of width
        // 100 is scaled by 0.5. The image's own `scale` plays no part.
        cairo_scale(cr_, d.size.width / image.width, d.size.height / image.height);
        cairo_set_source_surface(cr_, src, 0, 0);
        // The filter belongs to the source pattern, so it can be set only once the surface has
        // become the source.
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
        cairo_paint(cr_);
        cairo_restore(cr_);
        // The restore above dropped the context's hold on the surface, so this can release it and
        // hand its buffer back for the next image.
        cairo_surface_destroy(src);
    }

    Image image() const override {
        // A pending top-level opacity group is composited onto a copy, so drawing can go on.
        if (stack_.front().group && stack_.size() == 1) {
            cairo_pattern_t* group = cairo_pop_group(cr_);
            cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface_),
                                                              cairo_image_surface_get_height(surface_));
            cairo_t* c = cairo_create(copy);
            cairo_set_source_surface(c, surface_, 0, 0);
            cairo_paint(c);
            cairo_set_source(c, group);
            cairo_paint_with_alpha(c, stack_.front().alpha);
            cairo_destroy(c);
            // stack_ still records an open group, so one is pushed again and filled with what was
            // drawn so far. Without it, later drawing would go straight to the surface at full
            // opacity.
            cairo_push_group(cr_);
            cairo_set_source(cr_, group);
            cairo_paint(cr_);
            cairo_pattern_destroy(group);
            Image out = imageFromSurface(copy, scale_);
            cairo_surface_destroy(copy);
            return out;
        }
        return imageFromSurface(surface_, scale_);
    }
    // Reuses the pixel buffer of `into` when it is large enough, unless a top-level group is
    // pending. As in image(), drawing inside a group opened after a save is missing until that
    // level is restored.
    void copyImage(Image& into) const override {
        if (stack_.front().group && stack_.size() == 1) {
            into = image();
            return;
        }
        imageFromSurface(surface_, scale_, into);
    }

private:
    // State of one save level: whether it has an open group, and the opacity to paint that group
    // with.
    struct Entry {
        bool group = false;
        double alpha = 1;
    };
    void flushGroup(Entry& e) {
        if (!e.group) return;
        // Popping also brings back the matrix and clip from when the group was pushed, so a
        // translate or clip made after setAlpha ends here.
        cairo_pop_group_to_source(cr_);
        cairo_paint_with_alpha(cr_, e.alpha);
        e.group = false;
    }
    // Three passes of a running box average along rows, then along columns, in place.
    static void boxBlur(unsigned char* data, int width, int height, int stride, int h) {
        std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
        // `at(k, i)` gives a reference to pixel i of line k, so the same code blurs rows and
        // columns; the calls below differ just in which index is x.
        auto pass = [&](int count, int length, auto at) {
            for (int k = 0; k < count; ++k) {
                for (int round = 0; round < 3; ++round) {
                    // Results are written in place, but the running sum still needs the old
                    // values, so each round works from a copy of the line.
                    for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(k, i);
                    const int span = 2 * h + 1;
                    int sum = 0;
                    // The window around pixel 0. Pixels outside the line count as zero, so
                    // coverage fades towards the borders.
                    for (int i = -h; i <= h; ++i) sum += i >= 0 && i < length ? line[static_cast<std::size_t>(i)] : 0;
                    for (int i = 0; i < length; ++i) {
                        at(k, i) = static_cast<unsigned char>((sum + span / 2) / span);
                        // Moves the window on by one: the leftmost pixel leaves and the next on
                        // the right enters. The work per pixel is therefore the same however large
                        // h is.
                        const int out = i - h, in = i + h + 1;
                        if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
                        if (in < length) sum += line[static_cast<std::size_t>(in)];
                    }
                }
            }
        };
        pass(height, width, [&](int y, int x) -> unsigned char& { return data[static_cast<std::ptrdiff_t>(y) * stride + x]; });
        pass(width, height, [&](int x, int y) -> unsigned char& { return data[static_cast<std::ptrdiff_t>(y) * stride + x]; });
    }
    void roundedRect(Rect r, double radius) {
        // Corners can't take more than half the shorter side: a 100 by 20 rectangle with radius 30
        // gets 10, which makes its ends half circles.
        const double rad = std::clamp(radius, 0.0, std::min(r.size.width, r.size.height) / 2);
        if (rad <= 0) {
            cairo_rectangle(cr_, r.minX(), r.minY(), r.size.width, r.size.height);
            return;
        }
        cairo_new_sub_path(cr_);
        // Four quarter circles from the top right corner, clockwise on screen. cairo joins each
        // arc to the end of the one before with a line, and these lines are the straight sides.
        cairo_arc(cr_, r.maxX() - rad, r.minY() + rad, rad, -M_PI / 2, 0);
        cairo_arc(cr_, r.maxX() - rad, r.maxY() - rad, rad, 0, M_PI / 2);
        cairo_arc(cr_, r.minX() + rad, r.maxY() - rad, rad, M_PI / 2, M_PI);
        cairo_arc(cr_, r.minX() + rad, r.minY() + rad, rad, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr_);
    }

    Size size_;
    double scale_;
    // Owned while the context lives, and returned to the pool of the thread that destroys it.
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::vector<Entry> stack_;
};

}  // namespace

Image CairoImage::fromSurface(cairo_surface_t* surface, double scale) { return imageFromSurface(surface, scale); }

std::unique_ptr<GraphicsContext> GraphicsContext::make(Size size, double scale) { return std::make_unique<CairoContext>(size, scale); }

namespace PNG {

// Returns false for an empty image or when cairo can't make the surface or write the file. The
// image's scale isn't stored, so reading the file back gives a scale of 1.
bool write(const Image& image, const std::filesystem::path& path) {
    if (image.isEmpty()) return false;
    cairo_surface_t* surface = surfaceFromImage(image);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                    cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

std::optional<Image> read(const std::filesystem::path& path) {
    // cairo reports a missing or broken file through the status of a surface that isn't null, so
    // the surface is destroyed on the failure path too.
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    std::optional<Image> image;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    // imageFromSurface reads pixels as 32-bit words, so just the two formats laid out that way can
    // go to it directly; RGB24 comes out with full alpha.
    if (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24) {
        image = imageFromSurface(surface, 1);
    } else {
        // Other PNG layouts (grey, palette): draw into ARGB32 first.
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                                           cairo_image_surface_get_height(surface));
        cairo_t* c = cairo_create(argb);
        cairo_set_source_surface(c, surface, 0, 0);
        cairo_paint(c);
        cairo_destroy(c);
        image = imageFromSurface(argb, 1);
        cairo_surface_destroy(argb);
    }
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace PNG

}  // namespace platform
