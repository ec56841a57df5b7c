// SharedThumbnails: the desktop's shared thumbnail cache, read only, as the
// freedesktop Thumbnail Managing Standard lays it out: one PNG per file in
// <root>/{normal,large,x-large,xx-large}/<MD5 of the file's URI>.png, for
// squares of 128, 256, 512 and 1024 pixels.
//
// Invariants:
//   1. Nothing is ever written, and the fail/ folder is never read.
//   2. An entry counts only when it is a regular file, its Thumb::URI is the
//      file's URI and its Thumb::MTime is the file's modification time in
//      whole seconds; its pixels are decoded only when it declares no more
//      than its folder's size.
//
// Thread safety: immutable after construction; any thread.
#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quarn {

class SharedThumbnails {
public:
    // What to do when no entry is as large as the wanted side.
    enum class Smaller {
        Skip,  // the file can be rendered instead
        Take,  // take the largest entry there is
    };

    // The cache under `root` (normally ~/.cache/thumbnails).
    explicit SharedThumbnails(std::filesystem::path root) : root_(std::move(root)) {}

    // The cache of the user: $XDG_CACHE_HOME/thumbnails when XDG_CACHE_HOME is
    // an absolute path, else ~/.cache/thumbnails.
    [[nodiscard]] static SharedThumbnails ofUser();

    // The smallest valid entry for the file at the absolute path `path`,
    // last modified at `modifiedSeconds`, that is at least `side` pixels;
    // failing that, the largest valid one when `smaller` is Take.
    [[nodiscard]] std::optional<QImage> lookup(const std::filesystem::path& path, std::int64_t modifiedSeconds,
                                               int side, Smaller smaller) const;

    // The URI by which the cache names the file at the absolute path `path`:
    // "file://" and the path's bytes, each byte other than letters, digits and
    // "-._~!$&'()*+,/:=@" percent-encoded ("a;b [1]" gives "a%3Bb%20%5B1%5D").
    [[nodiscard]] static QByteArray fileURI(const std::filesystem::path& path);

private:
    std::optional<QImage> entry(const QString& folder, int folderSide, const QByteArray& uri,
                                std::int64_t modifiedSeconds) const;

    std::filesystem::path root_;
};

}  // namespace quarn
