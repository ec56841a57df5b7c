// PortalFolderChooser: FolderChooser's path through the desktop's own chooser,
// the file-chooser portal (org.freedesktop.portal.FileChooser.OpenFile with
// directory=true). The portal shows the message as the chooser's title, the
// only text it has besides the accept label.
//
// Thread safety: main thread only.
#pragma once

#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "FolderChooser.hpp"

class QEventLoop;

namespace quarn {

class PortalFolderChooser final : public QObject {
    Q_OBJECT

public:
    explicit PortalFolderChooser(const QDBusConnection& bus);

    // Whether the session's portal has a file chooser.
    [[nodiscard]] bool isAvailable() const;

    // Runs the portal's chooser and waits for its answer in a local event
    // loop. Gives the chosen folders (empty when cancelled), or nullopt when
    // the portal could not be asked.
    [[nodiscard]] std::optional<QStringList> choose(const FolderChooserOptions& options, QWidget* parent);

private slots:
    void onResponse(uint response, const QVariantMap& results);
    void onPortalGone();

private:
    QDBusConnection bus_;
    QEventLoop* waiting_ = nullptr;  // while choose() waits
    QStringList chosen_;
};

}  // namespace quarn
