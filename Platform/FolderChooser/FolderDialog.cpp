#include "FolderDialog.hpp"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace quarn {

FolderDialog::FolderDialog(const FolderChooserOptions& options, QWidget* parent)
    : QDialog(parent), folders_(new QFileDialog(this)) {
    auto* message = new QLabel(options.message, this);
    message->setObjectName("message");
    message->setWordWrap(true);

    // Qt's own dialog, not the platform's, so that the label and the message
    // are shown; embedded, so that the message sits above it.
    folders_->setWindowFlags(Qt::Widget);
    folders_->setOption(QFileDialog::DontUseNativeDialog);
    folders_->setOption(QFileDialog::ShowDirsOnly);
    folders_->setFileMode(QFileDialog::Directory);
    // The user's folders are under home, whatever folder the process runs in.
    folders_->setDirectory(QDir::homePath());
    if (!options.acceptLabel.isEmpty()) folders_->setLabelText(QFileDialog::Accept, options.acceptLabel);
    if (options.multiple) {
        // The dialog picks one folder unless its views select more.
        for (const char* name : {"listView", "treeView"}) {
            if (auto* view = folders_->findChild<QAbstractItemView*>(name))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    connect(folders_, &QFileDialog::accepted, this, &QDialog::accept);
    connect(folders_, &QFileDialog::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(folders_);
}

QStringList FolderDialog::chosenFolders() const { return folders_->selectedFiles(); }

}  // namespace quarn
