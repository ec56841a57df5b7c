/*
 * Turns SVG bytes into a bitmap through librsvg and cairo. load() screens and parses the bytes,
 * then wraps the librsvg handle in a SvgImage, whose constructor measures the drawing once.
 * render() draws from that handle onto a new cairo surface per call, so one loaded drawing can be
 * rendered at several sizes. A refused document or a failed drawing comes back as an empty
 * optional.
 */
#include "Platform/Imaging/SvgImage.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "Platform/Imaging/SvgBounds.hpp"

namespace quarn {

// Owns one reference to the librsvg object and drops it on destruction; a copy would drop the same
// reference twice, so copying is deleted.
struct SvgImage::Handle {
    RsvgHandle* rsvg;
    explicit Handle(RsvgHandle* h) : rsvg(h) {}
    ~Handle() { g_object_unref(rsvg); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The intrinsic size in pixels, else the view box's size, else 0 by 0.
std::pair<double, double> sizeOf(RsvgHandle* handle) {
    double width = 0, height = 0;
    // Answers false when width or height has no pixel value by itself, such as a percentage. A
    // drawing with viewBox="0 0 24 16" then measures 24 by 16.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return {width, height};
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
    if (hasViewBox) return {viewBox.width, viewBox.height};
    return {0, 0};
}

}  // namespace

SvgImage::SvgImage(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
    std::tie(width_, height_) = sizeOf(handle_->rsvg);
}

// Defaulted here and not in the header because unique_ptr needs the complete Handle to delete it.
SvgImage::SvgImage(SvgImage&&) noexcept = default;
SvgImage& SvgImage::operator=(SvgImage&&) noexcept = default;
SvgImage::~SvgImage() = default;

std::optional<SvgImage> SvgImage::load(std::string_view bytes) {
    // librsvg aborts, overflows its stack or runs for minutes on some small
    // documents; those never reach it.
    if (!SvgBounds::acceptable(bytes)) return std::nullopt;
    GError* error = nullptr;
    // No base file: librsvg then refuses every reference that is not a data: URL.
    RsvgHandle* rsvg = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()),
                                                 bytes.size(), &error);
    if (error) g_error_free(error);
    if (!rsvg) return std::nullopt;
    return SvgImage(std::make_unique<Handle>(rsvg));
}

std::optional<Bitmap> SvgImage::render(int width, int height) const {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // cairo reports a failed creation, for instance for too large a size, through an error surface
    // and not a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    // A new ARGB32 surface is fully transparent, so the white must go down before the drawing.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    GError* error = nullptr;
    gboolean drawn = rsvg_handle_render_document(handle_->rsvg, cr.get(), &viewport, &error);
    if (error) g_error_free(error);
    if (!drawn) return std::nullopt;
    // Pending drawing must reach the pixel memory before it is read directly. The stride goes
    // along because cairo may pad rows beyond 4 * width bytes.
    cairo_surface_flush(surface.get());
    return bitmapFromPremultipliedARGB32(cairo_image_surface_get_data(surface.get()), width, height,
                                         static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())));
}

}  // namespace quarn
