// FolderDialog: the Qt folder dialog of FolderChooser, for sessions without a
// file-chooser portal: the message above a Qt file dialog that lists folders
// only, whose accept button carries the accept label.
//
// Thread safety: main thread only.
#pragma once

#include <QDialog>
#include <QStringList>

#include "FolderChooser.hpp"

class QFileDialog;

namespace quarn {

class FolderDialog final : public QDialog {
    Q_OBJECT

public:
    FolderDialog(const FolderChooserOptions& options, QWidget* parent);

    // The folders chosen when the dialog was accepted, as absolute paths.
    QStringList chosenFolders() const;

private:
    QFileDialog* folders_;
};

}  // namespace quarn
