// Workspace: opening files and folders the way the desktop does, and showing
// files in the file manager.
//
// makeDesktopWorkspace() opens with the desktop's default application
// (xdg-open, found on PATH, given the file's URL as its one argument) and
// reveals through the file manager's org.freedesktop.FileManager1.ShowItems
// on a D-Bus connection, else by opening the file's folder.
//
// Paths are bytes: a name that is not UTF-8 reaches the opener and the file
// manager unchanged, its bytes percent-encoded in the file URL (fileUrl).
//
// It never runs a file: a file that opening could execute is revealed
// instead (see couldRun). Tests use tests/desktop/FakeWorkspace.hpp.
//
// Failures reach the failure handler with a reason fit for the user, also
// those learnt after a call returned: xdg-open's exit status (3, nothing can
// open the type: "No application is set to open PDF documents."), the file
// manager's error reply, and a file manager that never answers ("No file
// manager answered.", once the bus gives up on the call). An xdg-open still running when the workspace goes
// (the generic desktop's waits for the application it started) is stopped;
// the application keeps running.
//
// Thread safety: main thread only; failures are reported in its event loop
// or during the call.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QString>

namespace quarn {

// Why a file could not be opened or shown.
struct OpenFailure {
    enum class Action { open, reveal };
    Action action = Action::open;
    std::filesystem::path path;  // as it was asked for
    QString reason;  // one sentence for the user, ending with a full stop
};

class Workspace {
public:
    using FailureHandler = std::function<void(const OpenFailure&)>;

    enum class OpenResult {
        opened,           // handed to the default application (folders: opened as a folder)
        revealedInstead,  // the file could run, so it was shown in the file manager instead
        failed,           // it does not exist, or nothing could open or reveal it
    };

    virtual ~Workspace() = default;

    // Opens the file or folder at `path`; a file that could run is revealed
    // instead. Returns once the request is handed on; the application starts
    // on its own.
    [[nodiscard]] virtual OpenResult open(const std::filesystem::path& path) = 0;

    // Shows `path` selected in the file manager; without one, opens the folder
    // that holds it. Gives whether either was asked. Never opens the file itself.
    virtual bool reveal(const std::filesystem::path& path) = 0;

    // Opens the folder at `path` in the file manager. Gives false, doing
    // nothing, when `path` is not a folder or nothing could open it.
    virtual bool openFolder(const std::filesystem::path& path) = 0;

    // Receives every failure of the calls above from now on. Default: none,
    // failures are only returned.
    void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }

protected:
    void reportFailure(OpenFailure::Action action, const std::filesystem::path& path, const QString& reason) const {
        if (failureHandler_) failureHandler_({action, path, reason});
    }

private:
    FailureHandler failureHandler_;
};

// "No application is set to open <kind>.", the kind being the plural of the
// description of the file's type by its name ("PDF documents"), or "files
// of this kind" without one.
[[nodiscard]] QString noApplicationReason(const std::filesystem::path& path);

// The file URL of the absolute `path`: "file://" and the path's bytes, each
// byte other than an unreserved character or '/' percent-encoded
// ("file:///home/ann/caf%C3%A9%20%231.txt"; a byte that is not UTF-8, such as
// 0xE9, as "%E9").
[[nodiscard]] QString fileUrl(const std::filesystem::path& path);

// The path for display: its bytes as UTF-8, what is not UTF-8 as U+FFFD.
[[nodiscard]] QString displayPath(const std::filesystem::path& path);

// Default: the session bus.
[[nodiscard]] std::unique_ptr<Workspace> makeDesktopWorkspace(
    const QDBusConnection& bus = QDBusConnection::sessionBus());

// Whether opening the file at `path` could execute it: iff it is not a folder
// and it has an executable bit, is a desktop entry (by name or content), or
// has a type, judged by its content or by its name, that is or inherits
// application/x-executable, application/x-sharedlib, application/x-desktop or
// application/x-shellscript.
[[nodiscard]] bool couldRun(const std::filesystem::path& path);

}  // namespace quarn
