// Workspace: opening files and folders the way the desktop does, and showing
// files in the file manager.
//
// makeDesktopWorkspace() opens with the desktop's default application
// (xdg-open, found on PATH, given the absolute path as its one argument) and
// reveals through the file manager's org.freedesktop.FileManager1.ShowItems
// on a D-Bus connection, else by opening the file's folder.
//
// It never runs a file: a file that opening could execute is revealed
// instead (see couldRun). Tests use tests/desktop/FakeWorkspace.hpp.
//
// Thread safety: main thread only.
#pragma once

#include <memory>

#include <QDBusConnection>
#include <QString>

namespace quarn {

class Workspace {
public:
    enum class OpenResult {
        opened,           // handed to the default application (folders: opened as a folder)
        revealedInstead,  // the file could run, so it was shown in the file manager instead
        failed,           // it does not exist, or nothing could open or reveal it
    };

    virtual ~Workspace() = default;

    // Opens the file or folder at `path`; a file that could run is revealed
    // instead. Returns once the request is handed on; the application starts
    // on its own.
    [[nodiscard]] virtual OpenResult open(const QString& path) = 0;

    // Shows `path` selected in the file manager; without one, opens the folder
    // that holds it. Gives whether either was asked. Never opens the file itself.
    virtual bool reveal(const QString& path) = 0;

    // Opens the folder at `path` in the file manager. Gives false, doing
    // nothing, when `path` is not a folder or nothing could open it.
    virtual bool openFolder(const QString& path) = 0;
};

// Default: the session bus.
[[nodiscard]] std::unique_ptr<Workspace> makeDesktopWorkspace(
    const QDBusConnection& bus = QDBusConnection::sessionBus());

// Whether opening the file at `path` could execute it: iff it is not a folder
// and it has an executable bit, is a desktop entry (by name or content), or
// has a type, judged by its content or by its name, that is or inherits
// application/x-executable, application/x-sharedlib, application/x-desktop or
// application/x-shellscript.
[[nodiscard]] bool couldRun(const QString& path);

}  // namespace quarn
