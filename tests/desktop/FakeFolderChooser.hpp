// FakeFolderChooser: a FolderChooser that gives the folders a test set, as if
// the user had chosen them (none: cancelled), and keeps the options it was
// shown with.
#pragma once

#include <QList>

#include "Platform/FolderChooser/FolderChooser.hpp"

namespace quarn::test {

class FakeFolderChooser final : public FolderChooser {
public:
    QStringList choose(const FolderChooserOptions& options, QWidget* = nullptr) override {
        shown << options;
        return chosen;
    }

    QStringList chosen;                 // what every choice gives
    QList<FolderChooserOptions> shown;  // oldest first
};

}  // namespace quarn::test
