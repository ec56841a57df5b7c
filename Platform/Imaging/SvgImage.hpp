// SvgImage: an SVG drawing parsed from bytes (librsvg), with its size and a
// rendering on white.
//
// The drawing is loaded with no base file, so no external reference (images,
// style sheets, other files named by href) is ever fetched: only what the
// bytes themselves hold is drawn. XML parse limits stay on.
//
// Thread safety: one object per thread; distinct objects may be used at once.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn {

class SvgImage {
public:
    // The drawing in `bytes`; nothing when it does not parse as SVG or passes
    // one of SvgBounds' bounds on what librsvg is handed.
    static std::optional<SvgImage> load(std::string_view bytes);

    SvgImage(SvgImage&&) noexcept;
    SvgImage& operator=(SvgImage&&) noexcept;
    ~SvgImage();

    // The intrinsic size in pixels (from width and height), else the size of
    // the view box; 0 by 0 when the drawing declares neither.
    double width() const { return width_; }
    double height() const { return height_; }

    // The drawing scaled into a `width` x `height` bitmap filled with white
    // first; nothing when rendering fails.
    // Requires: width >= 1, height >= 1.
    std::optional<Bitmap> render(int width, int height) const;

private:
    struct Handle;
    explicit SvgImage(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
    double width_ = 0;
    double height_ = 0;
};

}  // namespace quarn
