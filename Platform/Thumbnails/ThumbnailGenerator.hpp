// ThumbnailGenerator: makes a small picture of a file's content, for the
// squares of the search panel's rows and preview.
//
// Thread safety: thumbnail() blocks until the picture is made (or refused) and
// may be called from any thread, by several threads at once.
#pragma once

#include <QImage>
#include <filesystem>
#include <optional>

namespace quarn {

class ThumbnailGenerator {
public:
    virtual ~ThumbnailGenerator() = default;

    // A picture of the file at `path` that fits a `side` x `side` square of
    // pixels (aspect ratio kept, never larger than the square); nothing when
    // none can be made, or when side < 1.
    [[nodiscard]] virtual std::optional<QImage> thumbnail(const std::filesystem::path& path, int side) const = 0;
};

}  // namespace quarn
