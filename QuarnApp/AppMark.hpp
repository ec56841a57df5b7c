// AppMark: the application's two pictures and the views that draw them.
//
// The glyph is the one-colour mark of the tray item and of views that colour it
// themselves; the icon is the full-colour application icon. Both come from the
// SVG resources "menubar.svg" and "icon.svg" of the resource folder; the icon
// theme's "system-search" symbol stands in when a resource is missing or
// damaged. Nothing is cached: every call reads its resource again, and every
// repaint of a view calls its function anew.
//
// Thread safety: main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace quarn::AppMark {

// The folder the resources are read from. Default: the resources compiled
// into the application. Tests point it elsewhere to take resources away.
[[nodiscard]] QString resourceFolder();
void setResourceFolder(const QString& folder);

// The glyph of "menubar.svg", else the theme's "system-search" symbol, else a
// null icon. Never the application icon.
[[nodiscard]] QIcon glyph();

// The icon of "icon.svg", else the application's window icon when it has a
// size above zero, else the "system-search" symbol, else a null icon.
[[nodiscard]] QIcon icon();

// `pixmap` with every pixel painted `colour`, its alpha kept: the one-colour
// form of the glyph.
[[nodiscard]] QPixmap tinted(const QPixmap& pixmap, const QColor& colour);

// The theme's symbolic icon that a StatusNotifierItem host looks up first
// for the tray item, recolouring it to its bar; the tray icon's pixmaps are
// what the host shows when its theme has no such icon.
inline constexpr const char* kTraySymbolName = "system-search-symbolic";

// The tray's form of the glyph, drawn afresh at every size asked: the glyph in
// `ink` inside a ring of black or white, whichever contrasts more with `ink`,
// about a fourteenth of the side wide, so that the mark stands out on a tray
// of any colour, light or dark, whatever the host tells of it. Its name
// (QIcon::name(), the item's icon name over D-Bus) is kTraySymbolName; its
// available sizes are `sides` (square). Null when there is no glyph.
[[nodiscard]] QIcon trayIcon(const QColor& ink, const QList<int>& sides);

// Share of a view's side that the fallback symbol takes.
inline constexpr double kGlyphSymbolScale = 0.85;
inline constexpr double kIconSymbolScale = 0.8;

// A view of exactly size × size logical pixels showing the glyph, centred, in
// the view's foreground colour; without "menubar.svg" it draws the symbol at
// kGlyphSymbolScale of its side.
class Glyph : public QWidget {
public:
    explicit Glyph(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A view of exactly size × size logical pixels showing the icon in its own
// colours, centred; when only the symbol is left it draws that at
// kIconSymbolScale of its side.
class Icon : public QWidget {
public:
    explicit Icon(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quarn::AppMark
