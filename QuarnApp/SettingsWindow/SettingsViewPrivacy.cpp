// The Privacy tab: three promises, where the index file lies, and where the
// system decides what can be read. It reads nothing from the model.
#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <array>

#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/SettingsWindow/Card.hpp"
#include "QuarnApp/SettingsWindow/SettingsParts.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/SettingsWindow/SubtleButton.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {

namespace {

// Lays out fixed statements about privacy and two rows with buttons. The statements live in a
// constant table that privacyTab() walks, turning each entry into widgets through promise().
// Building the tab asks the model for nothing, so no change of the model makes it out of date; the
// model is reached when a button is pressed. The table holds bare pointers, so its texts must be
// string literals or otherwise last as long as the program.
struct Promise {
    const char* symbol;
    const char* title;
    const char* detail;
};

// The size is deduced from the entries, and the loop in privacyTab() follows it: a further promise
// needs just another entry here.
constexpr std::array kPromises{
    Promise{"wifi.slash", "Your files never touch the network",
            "Reading, indexing and searching all happen here. The models are downloaded once by a separate helper. "
            "Nothing else opens a socket."},
    Promise{"externaldrive.badge.person.crop", "Everything stays here",
            "There is no account, no telemetry and no analytics. Your files, their contents and your searches never "
            "leave this computer."},
    Promise{"hand.raised", "Read, never written",
            "Quarn opens your files to read them. It does not move, rename, change or delete anything."},
};

}  // namespace

QWidget* SettingsView::promise(const std::string& symbol, const QString& title, const QString& detail) {
    auto* promise = new QWidget;
    promise->setObjectName(QStringLiteral("promise"));
    auto* line = new QHBoxLayout(promise);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(11);
    // The method is static and has no view to ask, so the accent colour comes from the new
    // widget's own palette. Aligned to the top, the symbol stays beside the title when the detail
    // wraps over several lines.
    line->addWidget(new SymbolView(symbol, 13, QSize(18, 16), accent(promise->palette())), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    WrappingText* titleText = SettingsParts::text(title, 12, Foreground::primary, QFont::Medium);
    titleText->setObjectName(QStringLiteral("promiseTitle"));
    WrappingText* detailText = SettingsParts::text(detail, 11, Foreground::secondary);
    detailText->setObjectName(QStringLiteral("promiseDetail"));
    texts->addWidget(titleText);
    texts->addWidget(detailText);
    // The stretch gives the texts the remaining width, in which they wrap.
    line->addLayout(texts, 1);
    return promise;
}

QWidget* SettingsView::privacyTab() {
    auto* promises = new Card;
    promises->setObjectName(QStringLiteral("promisesCard"));
    for (std::size_t i = 0; i < kPromises.size(); ++i) {
        if (i > 0) promises->add(SettingsParts::cardDivider());
        // The table holds the source texts; they are translated here, at build time, so the
        // language in force when the tab is built applies.
        promises->add(promise(kPromises[i].symbol, tr(kPromises[i].title), tr(kPromises[i].detail)));
    }

    // Its handler asks for the database path when pressed, not while building, so it uses the path
    // current at that moment. The path is encoded back to file name bytes for the workspace.
    auto* reveal = new SubtleButton(tr("Show in File Manager"));
    reveal->setObjectName(QStringLiteral("showIndexFile"));
    // The file may not exist yet; the file manager is asked all the same.
    connect(reveal, &QAbstractButton::clicked, this,
            [this] { model_.workspace().reveal(QFile::encodeName(model_.databasePath()).toStdString()); });
    auto* access = new SubtleButton(tr("Open File Manager"));
    access->setObjectName(QStringLiteral("folderAccess"));
    // The press is handed on to the model, which decides what is opened; nothing in the tab
    // changes.
    connect(access, &QAbstractButton::clicked, this, [this] { model_.openPrivacySettings(); });
    auto* handles = new Card;
    handles->setObjectName(QStringLiteral("handlesCard"));
    handles->add(row(tr("Index file"),
                     tr("Everything read from your files is kept here. Deleting it removes the index, not your "
                        "files."),
                     reveal));
    // Both rows share one card, so a divider is needed between them, as between the promises.
    handles->add(SettingsParts::cardDivider());
    handles->add(row(tr("Folder access"),
                     tr("The system decides what Quarn may read. A folder it cannot open sends no change "
                        "notices."),
                     access));

    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("privacyTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kTabSpacing);
    // Adding the cards to the column gives them to the tab; until then they have no parent.
    column->addWidget(promises);
    column->addWidget(handles);
    return tab;
}

}  // namespace quarn
