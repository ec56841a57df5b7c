/*
 * Chooses folders through the desktop portal when it is available, and through the Qt dialog when
 * it is not or its request fails.
 */
#include "FolderChooser.hpp"

#include "FolderDialog.hpp"
#include "PortalFolderChooser.hpp"

namespace quarn {

namespace {

class DesktopFolderChooser final : public FolderChooser {
public:
    explicit DesktopFolderChooser(const QDBusConnection& bus) : portal_(bus) {}

    QStringList choose(const FolderChooserOptions& options, QWidget* parent) override {
        if (portal_.isAvailable()) {
            // An empty list, as after a cancel, is an answer and ends here; only nullopt goes on
            // to the dialog below.
            if (std::optional<QStringList> chosen = portal_.choose(options, parent)) return *chosen;
        }
        FolderDialog dialog(options, parent);
        return dialog.exec() == QDialog::Accepted ? dialog.chosenFolders() : QStringList();
    }

private:
    PortalFolderChooser portal_;
};

}  // namespace

std::unique_ptr<FolderChooser> makeDesktopFolderChooser(const QDBusConnection& bus) {
    return std::make_unique<DesktopFolderChooser>(bus);
}

}  // namespace quarn
