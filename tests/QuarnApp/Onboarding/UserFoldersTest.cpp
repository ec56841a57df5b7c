// The offered user folders, read from xdg-user-dirs' record as bytes.
#include <gtest/gtest.h>

#include "QuarnApp/Onboarding/Setup/UserFolders.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Offer = UserFolders::Offer;

// Builds a home folder in a temporary directory, writes a user-dirs record beside it and compares
// what UserFolders::offers() gives. make() creates a folder under that home and returns its path,
// and read() writes the record and asks for the offers in one step. The folders have to exist
// before the offers are read, since absent ones are left out.
class UserFoldersTest : public ::testing::Test {
protected:
    fs::path make(const std::string& relative) const {
        fs::create_directories(home / relative);
        return home / relative;
    }
    std::vector<Offer> read(const std::string& file) const {
        dir.write("user-dirs.dirs", file);
        return UserFolders::offers(home, dir.path() / "user-dirs.dirs");
    }

    test::TempDir dir;
    // Initialised from `dir`, which therefore has to be declared first.
    fs::path home = dir.path() / "home";
};

TEST_F(UserFoldersTest, WithoutARecordTheFourPlainNamesThatExist) {
    struct Row {
        const char* name;
        std::vector<std::string> made;
        std::vector<std::string> offered;
    };
    const Row rows[] = {
        {"all four", {"Desktop", "Documents", "Downloads", "Pictures"}, {"Desktop", "Documents", "Downloads", "Pictures"}},
        {"no Pictures", {"Desktop", "Documents", "Downloads"}, {"Desktop", "Documents", "Downloads"}},
        {"only Pictures", {"Pictures"}, {"Pictures"}},
        {"none", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the folders of the row before; in the last row home itself then does not exist.
        fs::remove_all(home);
        for (const std::string& name : row.made) make(name);
        const std::vector<Offer> offers = UserFolders::offers(home, dir.path() / "missing");
        std::vector<std::string> offered;
        for (const Offer& offer : offers) {
            offered.push_back(offer.path.filename().native());
            // Pictures is offered like the others but starts out unselected.
            EXPECT_EQ(offer.selectedAtFirst, offer.path.filename() != "Pictures");
        }
        EXPECT_EQ(offered, row.offered);
    }
}

TEST_F(UserFoldersTest, RecordsWithLocalisedNamesUnusedEntriesAndSharedFolders) {
    const fs::path desktop = make("Bureau");
    // The path is compared byte for byte, so a name that is not valid UTF-8 must come through
    // unchanged.
    const fs::path documents = make(std::string("Docum\xe9nts"));  // Latin-1, not UTF-8
    make("Downloads");
    const fs::path pictures = make("Images");
    const std::vector<Offer> offers = read(
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Docum\xe9nts\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"          // unused: the home folder
        "XDG_PICTURES_DIR=\"$HOME/Bureau\"\n"    // the same as Desktop
        "XDG_MUSIC_DIR=\"$HOME/Images\"\n");
    // Downloads exists but is not offered, because an entry that names the home folder means
    // unused and does not fall back to the plain name. The repeated Bureau is offered once, as
    // Desktop, and the music entry is ignored.
    EXPECT_EQ(offers, (std::vector<Offer>{{desktop, true}, {documents, true}}));
}

TEST_F(UserFoldersTest, UnusableRecordsFallBackToThePlainNames) {
    make("Desktop");
    make("Documents");
    make("Downloads");
    const fs::path absolute = dir.path() / "elsewhere" / "My \"Pictures\"";
    fs::create_directories(absolute);
    const std::vector<Offer> offers = read(
        "garbage without an equals sign\n"
        "XDG_DESKTOP_DIR=Desktop\n"                 // not quoted
        "XDG_DOCUMENTS_DIR=\"relative/Documents\"\n"  // relative
        "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n"           // does not exist: not offered
        "XDG_PICTURES_DIR=\"" + (dir.path() / "elsewhere").native() + "/My \\\"Pictures\\\"\"\n");
    // The unquoted and the relative entry fall back to Desktop and Documents. The well-formed
    // entry for Gone does not, although Downloads exists. The pictures folder may lie outside
    // home, and its escaped quotes are read as plain ones.
    EXPECT_EQ(offers, (std::vector<Offer>{{home / "Desktop", true}, {home / "Documents", true}, {absolute, false}}));
}

}  // namespace
}  // namespace quarn
