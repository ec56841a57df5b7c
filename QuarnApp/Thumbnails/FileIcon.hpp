// FileIcon: the icon of a file's type, found by the file's name only, for
// thumbnails to show until (or instead of) a picture of the content.
//
// The type comes from the name's extension (QMimeDatabase::MatchExtension);
// the icon theme is asked for the type's icon name, then its generic icon
// name; when neither answers (as without a desktop) a built-in document
// picture stands in. The file is never opened, so a FIFO or a huge file
// costs nothing here.
//
// Thread safety: main thread only.
#pragma once

#include <QIcon>
#include <QString>

namespace quarn {

// Never a null icon.
[[nodiscard]] QIcon fileIcon(const QString& path);

// The built-in document picture: a white page with a folded corner.
[[nodiscard]] QIcon documentPicture();

}  // namespace quarn
