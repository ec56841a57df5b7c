// File names that are not UTF-8, from the real indexer through the search
// panel, its preview and Return, to the path the workspace is handed.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/PreviewPanel/PreviewContent.hpp"
#include "QuarnApp/PreviewPanel/PreviewPanelController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "ShellFixture.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::runUntil;

// Such names were found, but the preview showed "—" for size and date,
// Return on "nar\xe9whal.txt" opened its parent folder and Return on a file
// in "bad\xff\xfe/" did nothing.
TEST(FileNamesEndToEnd, NamesThatAreNotUtf8AreFoundPreviewedAndOpenedThemselves) {
    // The notification and file kind are compared with English text below, so the default locale
    // is fixed before the shell launches.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    test::TempDir tree;
    const fs::path notes = tree.path() / "Notes";
    fs::create_directories(notes / "bad\xff\xfe");
    // The byte e9 opens a three-byte UTF-8 sequence, but the "w" after it cannot continue one, so
    // the name is invalid; ff and fe never occur in UTF-8 at all.
    const fs::path latin1 = notes / "nar\xe9whal.txt";
    const fs::path inBadFolder = notes / "bad\xff\xfe" / "spiral.txt";
    // Both texts hold all three words of the query used below, so one search is expected to return
    // both files.
    std::ofstream(latin1) << "The narwhal grows a spiral tusk of ivory.\n";
    std::ofstream(inBadFolder) << "A spiral tusk grows from the narwhal's jaw.\n";

    AppDelegate& delegate = shell.launch();
    delegate.indexRoots({notes});
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    ASSERT_TRUE(shell.notifications->posted.back().second.startsWith("2 files"))
        << shell.notifications->posted.back().second.toStdString();

    SearchModel& model = *delegate.model();
    OverlayController& overlay = *delegate.overlay();
    // One pass has the bad bytes in the file's own name, the other in its folder's name.
    for (const fs::path& file : {latin1, inBadFolder}) {
        SCOPED_TRACE(file.filename().string());
        overlay.show();
        model.setQuery("narwhal spiral tusk");
        ASSERT_TRUE(runUntil([&] { return !model.searching() && model.results().size() == 2; }));
        // The row is looked up by its raw path bytes, so the test does not depend on ranking, and
        // a path altered by a text conversion would not match.
        const auto row = std::find_if(model.results().begin(), model.results().end(),
                                      [&](const SearchResult& result) { return result.path == file.native(); });
        ASSERT_NE(row, model.results().end()) << "found with its bytes";
        model.setSelection(int(row - model.results().begin()));
        // The preview may lag behind the selection; waiting for this row's ID keeps the facts
        // below from being those of a previously shown file.
        ASSERT_TRUE(runUntil([&] { return overlay.previewedFileID() == row->fileID; }));
        const FileFacts& facts = overlay.preview().content()->fileFacts();
        EXPECT_NE(facts.size, FileFacts::kMissing);
        EXPECT_NE(facts.modified, FileFacts::kMissing);
        EXPECT_EQ(facts.kind, "plain text document");

        // The list of opened paths grows across passes, so each Return must add exactly one entry,
        // which also makes back() valid to read.
        const std::size_t before = shell.workspace->opened.size();
        ASSERT_NE(overlay.fieldEditor(), nullptr);
        QTest::keyClick(overlay.fieldEditor(), Qt::Key_Return);
        ASSERT_EQ(shell.workspace->opened.size(), before + 1);
        EXPECT_EQ(shell.workspace->opened.back().native(), file.native()) << "the file itself";
        EXPECT_FALSE(overlay.isVisible());
    }
    EXPECT_TRUE(shell.workspace->revealed.empty());
    // The default locale is shared by the whole process, so later tests get the system's again.
    QLocale::setDefault(QLocale::system());
}

}  // namespace
}  // namespace quarn
