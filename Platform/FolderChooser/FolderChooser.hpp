// FolderChooser: lets the user choose folders to index, directories only.
//
// makeDesktopFolderChooser() uses the desktop's own chooser through the
// file-chooser portal (org.freedesktop.portal.FileChooser) where the session
// has one, else a Qt folder dialog (FolderDialog) that shows the accept label
// and the message. Either opens in the home folder. Tests use
// tests/desktop/FakeFolderChooser.hpp.
//
// Thread safety: main thread only. Requires: a QApplication.
#pragma once

#include <memory>

#include <QDBusConnection>
#include <QString>
#include <QStringList>

class QWidget;

namespace quarn {

struct FolderChooserOptions {
    bool multiple = false;  // whether several folders may be chosen at once
    QString acceptLabel;    // the accept button's text, e.g. "Index"
    QString message;        // a sentence shown with the chooser
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;

    // Runs the chooser modally over `parent` (may be null). Gives the chosen
    // folders as absolute paths in the chooser's order; empty when the user
    // cancels or the chooser fails.
    [[nodiscard]] virtual QStringList choose(const FolderChooserOptions& options, QWidget* parent = nullptr) = 0;
};

// Default: the session bus, where the portal is looked for.
[[nodiscard]] std::unique_ptr<FolderChooser> makeDesktopFolderChooser(
    const QDBusConnection& bus = QDBusConnection::sessionBus());

}  // namespace quarn
