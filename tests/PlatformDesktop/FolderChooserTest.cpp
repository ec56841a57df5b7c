/*
 * Exercises the folder chooser along two routes: a Qt dialog when there is no bus, and a fake
 * portal on the session bus whose reply supplies the folders. choose() does not return until the
 * dialog closes, so the dialog tests queue a timer first, and its callback finds the active modal
 * widget and works it from inside the dialog's own event loop. What the callback sees is kept in
 * the fixture and checked once choose() has returned. The portal tests need a desktop session and
 * are skipped without one.
 */
#include "Platform/FolderChooser/FolderChooser.hpp"

#include <algorithm>
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// Used on both routes: the dialog shows the message in a label of its own, while the portal call
// carries it as the title.
const FolderChooserOptions indexFolders{
    .multiple = true,
    .acceptLabel = "Index",
    .message = "Choose a folder to search. Files are read, never modified or moved.",
};

// The names a folder view shows under its root.
QStringList shownNames(const QAbstractItemView& view) {
    QStringList names;
    const QAbstractItemModel* model = view.model();
    // Rows are counted under the view's root index, because the model's own top level is the root
    // of the file system and not the folder on show.
    for (int row = 0; row < model->rowCount(view.rootIndex()); ++row)
        names << model->index(row, 0, view.rootIndex()).data().toString();
    return names;
}

// Selects the row named `name` in a folder view, as a click on it does.
void selectRow(QAbstractItemView& view, const QString& name) {
    const QAbstractItemModel* model = view.model();
    for (int row = 0; row < model->rowCount(view.rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view.rootIndex());
        // ClearAndSelect drops whatever was selected before, so one folder at most ends up chosen.
        // A name that is not listed changes nothing.
        if (index.data().toString() == name)
            view.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

// Clicks the dialog's button that reads `text`; gives whether there was one.
bool click(QFileDialog& files, const QString& text) {
    for (QPushButton* button : files.findChildren<QPushButton*>()) {
        // click() does nothing on a disabled button, so without these checks a true result would
        // not mean that the dialog had reacted.
        if (button->text() == text && button->isVisible() && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

// A folder with two subfolders and a file; the user's hand in the dialog.
class FolderDialogTest : public ::testing::Test {
protected:
    FolderDialogTest() {
        QDir().mkpath(path("Photos"));
        QDir().mkpath(path("Work Notes"));
        // Opening for writing is enough to create the empty file; the temporary QFile closes it at
        // the end of the statement.
        QFile(path("report.pdf")).open(QIODevice::WriteOnly);
    }

    QString path(const QString& name) const { return QString::fromStdString(folder_.path().string()) + "/" + name; }

    // Runs `choose` while `act` works the dialog once it is shown.
    QStringList chooseWith(const FolderChooserOptions& options, const std::function<void(QFileDialog&)>& act) {
        // Queued before choose() is called, since nothing after that call runs until the dialog
        // has closed. The captures by reference hold because the callback fires while chooseWith
        // is still on the stack.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = nullptr;
            ASSERT_TRUE(test::waitUntil([&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }));
            // The file dialog is a child of the modal window and not that window itself, which
            // leaves room for the message label beside it.
            auto* files = dialog->findChild<QFileDialog*>();
            ASSERT_NE(files, nullptr);
            const auto* message = dialog->findChild<QLabel*>("message");
            ASSERT_NE(message, nullptr);
            shownMessage = message->text();
            // Read before the next line moves the dialog away, as this is the folder the chooser
            // itself opened.
            startFolder = files->directory().absolutePath();
            files->setDirectory(QString::fromStdString(folder_.path().string()));
            auto* list = files->findChild<QAbstractItemView*>("listView");
            ASSERT_NE(list, nullptr);
            // The file system model lists folders in the background, so the rows appear some time
            // after setDirectory. Two rows are the two subfolders made by the constructor.
            EXPECT_TRUE(test::waitUntil([&] { return shownNames(*list).size() >= 2; }));
            shown = shownNames(*list);
            act(*files);
        });
        // Without a bus no portal can be reached, so the choice falls to the Qt dialog.
        return makeDesktopFolderChooser(test::noBus())->choose(options);
    }

    test::TempDir folder_;
    // This and the next two fields are filled by the timer's callback before `act` runs, and stay
    // empty if the dialog never appears.
    QString shownMessage;
    QString startFolder;
    QStringList shown;
};

TEST_F(FolderDialogTest, ShowsTheLabelTheMessageAndFoldersOnly) {
    const QStringList chosen = chooseWith(indexFolders, [&](QFileDialog& files) {
        selectRow(*files.findChild<QAbstractItemView*>("listView"), "Photos");
        EXPECT_TRUE(click(files, "Index"));
    });
    EXPECT_EQ(chosen, QStringList{path("Photos")});
    EXPECT_EQ(shownMessage, indexFolders.message);
    // Not the process's working folder.
    EXPECT_EQ(startFolder, QDir::homePath());
    // Sorted because the order in the view is not what is being tested.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (QStringList{"Photos", "Work Notes"})) << "files are not offered";
}

TEST_F(FolderDialogTest, SeveralFoldersCanBeChosenAtOnce) {
    QStringList chosen = chooseWith(indexFolders, [&](QFileDialog& files) {
        auto* list = files.findChild<QAbstractItemView*>("listView");
        // selectAll() picks several rows only in a mode that allows it, so the mode is settled
        // first.
        ASSERT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        list->selectAll();
        EXPECT_TRUE(click(files, "Index"));
    });
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (QStringList{path("Photos"), path("Work Notes")}));
}

TEST_F(FolderDialogTest, OneFolderOnlyUnlessSeveralAreAsked) {
    FolderChooserOptions one = indexFolders;
    one.multiple = false;
    chooseWith(one, [&](QFileDialog& files) {
        EXPECT_NE(files.findChild<QAbstractItemView*>("listView")->selectionMode(),
                  QAbstractItemView::ExtendedSelection);
        // Closes the dialog so that choose() can return; the result does not matter here.
        files.reject();
    });
}

TEST_F(FolderDialogTest, CancellingGivesNothing) {
    const QStringList chosen = chooseWith(indexFolders, [&](QFileDialog& files) {
        // A folder is selected first, so the empty result must come from Cancel and not from a
        // lack of selection.
        selectRow(*files.findChild<QAbstractItemView*>("listView"), "Photos");
        EXPECT_TRUE(click(files, "Cancel"));
    });
    EXPECT_TRUE(chosen.isEmpty());
}

class DesktopFolderChooser : public ::testing::Test {
protected:
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }
};

TEST_F(DesktopFolderChooser, ThePortalsChooserIsUsedWhereThereIsOne) {
    test::TempDir folder;
    const QString photos = QString::fromStdString(folder.path().string()) + "/My Photos";
    const QString work = QString::fromStdString(folder.path().string()) + "/work";
    // Neither folder is created on disk. The fake answers with file URLs, and the test expects
    // local paths back, in the same order and with the space in "My Photos" intact.
    test::FakeDesktopService portal("portal", {"--file-chooser", "--choose", QUrl::fromLocalFile(photos).toString(),
                                               "--choose", QUrl::fromLocalFile(work).toString()});
    ASSERT_TRUE(portal.running());
    const QStringList chosen = makeDesktopFolderChooser()->choose(indexFolders);
    EXPECT_EQ(chosen, (QStringList{photos, work}));

    const auto calls = portal.entries("OpenFile");
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject options = calls[0]["options"].toObject();
    EXPECT_EQ(options["directory"].toBool(), true);
    EXPECT_EQ(options["multiple"].toBool(), true);
    EXPECT_EQ(options["accept_label"].toString(), "Index");
    // The portal takes this folder as a byte string that ends in a NUL, hence the extra QChar(0).
    EXPECT_EQ(options["current_folder"].toObject()["text"].toString(), QDir::homePath() + QChar(0));
    EXPECT_EQ(calls[0]["title"].toString(), indexFolders.message);
}

TEST_F(DesktopFolderChooser, CancellingThePortalsChooserGivesNothing) {
    test::FakeDesktopService portal("portal", {"--file-chooser"});
    ASSERT_TRUE(portal.running());
    EXPECT_TRUE(makeDesktopFolderChooser()->choose(indexFolders).isEmpty());
    // One logged call shows that the empty answer came by way of the portal and not from a route
    // that skipped it.
    EXPECT_EQ(portal.entries("OpenFile").size(), 1);
}

TEST_F(DesktopFolderChooser, APortalWithoutAChooserLeavesItToTheDialog) {
    // Started without --file-chooser, so a portal is on the bus but offers no chooser.
    test::FakeDesktopService portal("portal");
    ASSERT_TRUE(portal.running());
    bool dialogShown = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }));
        dialogShown = dialog->findChild<QFileDialog*>() != nullptr;
        // Ends the dialog's event loop, without which choose() would keep waiting.
        dialog->findChild<QFileDialog*>()->reject();
    });
    EXPECT_TRUE(makeDesktopFolderChooser()->choose(indexFolders).isEmpty());
    EXPECT_TRUE(dialogShown);
}

}  // namespace
}  // namespace quarn
