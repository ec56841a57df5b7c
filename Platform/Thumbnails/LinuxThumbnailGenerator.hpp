// LinuxThumbnailGenerator: thumbnails from the desktop's shared thumbnail
// cache, else rendered from the file's own bytes, within the core's bounds on
// what one file may cost. Pictures, PDF and SVG files, which native decoders
// parse, are rendered by the Renderer it is given (renderContent in this
// process by default; the application runs it in helper processes).
//
// Per request, in this order:
//   1. Only a regular file is opened (a FIFO, device, folder or link gives
//      nothing, without blocking); everything below reads that one open file.
//   2. The shared cache (SharedThumbnails; its pictures are written by the
//      desktop's own thumbnailers, not copied from the files) answers when it holds a valid entry
//      at least as large as the side; for kinds that steps 3-5 cannot render
//      (videos, office documents) a smaller entry is taken too.
//   3-5 are renderContent's, through the Renderer:
//   3. Raster images through Qt's image readers, refused above
//      ImageDecoder::kMaxDecodedPixels declared pixels, decoded reduced and
//      upright; HEIC/HEIF through ImageDecoder from at most 64 MiB.
//   4. PDF: the first page, from at most 64 MiB.
//   5. SVG: from fewer than 8,000,000 bytes, fetching nothing external.
//   6. Plain text, Markdown and source files (text/plain and what inherits
//      it): a white page of A4's proportions, as tall as the side, with the
//      first lines of its first 8 KiB in a small monospace font, as desktop
//      file managers draw them (UTF-8; what is not, as U+FFFD).
//   7. Anything else: nothing.
// No external thumbnailer program is ever run.
//
// Thread safety: immutable after construction; thumbnail() from any thread.
#pragma once

#include <functional>

#include "Platform/Thumbnails/SharedThumbnails.hpp"
#include "Platform/Thumbnails/ThumbnailGenerator.hpp"

namespace quarn {

class LinuxThumbnailGenerator final : public ThumbnailGenerator {
public:
    // Renders steps 3-5 for the file at `path` within a `side` square;
    // nothing when none can be made. Called from any thread.
    using Renderer = std::function<std::optional<QImage>(const std::filesystem::path& path, int side)>;

    // Reads the user's shared cache (SharedThumbnails::ofUser()) and renders
    // in this process.
    LinuxThumbnailGenerator();
    explicit LinuxThumbnailGenerator(SharedThumbnails shared, Renderer render = renderContent);

    [[nodiscard]] std::optional<QImage> thumbnail(const std::filesystem::path& path, int side) const override;

    // Steps 3-5 alone, in this process, for the regular file at the absolute
    // path `path`: nothing for other kinds, or when side < 1.
    [[nodiscard]] static std::optional<QImage> renderContent(const std::filesystem::path& path, int side);

private:
    SharedThumbnails shared_;
    Renderer render_;
};

}  // namespace quarn
