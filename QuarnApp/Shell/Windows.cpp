// The delegate's windows, their action bundles and the Edit actions.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "QuarnApp/Shell/AppDelegate.hpp"

namespace quarn {
namespace {

// `body` called with the delegate while it exists; nothing once it is gone.
template <class... Args, class Body>
std::function<void(Args...)> whileAlive(AppDelegate* delegate, Body body) {
    // The pointer is tested at each call, not just when the callback is made, so a model may keep
    // the callback longer than the delegate lives. The test does not lock the delegate: call it on
    // the delegate's own thread. The lambda is not mutable, so `body` must be callable as const.
    return [weak = QPointer<AppDelegate>(delegate), body = std::move(body)](Args... args) {
        if (weak) body(*weak, std::move(args)...);
    };
}

enum class EditAction { Undo, Redo, Cut, Copy, Paste, SelectAll };

// Performs `action` on the focused text field, whichever kind it is.
template <class Field>
bool performOn(QWidget* focus, EditAction action) {
    // The cast gives null for a widget of another class, and false then tells the caller to try
    // the next kind. True means only that the kind matched, even if the action changed nothing,
    // such as an undo with no history.
    auto* field = qobject_cast<Field*>(focus);
    if (!field) return false;
    switch (action) {
        case EditAction::Undo: field->undo(); break;
        case EditAction::Redo: field->redo(); break;
        case EditAction::Cut: field->cut(); break;
        case EditAction::Copy: field->copy(); break;
        case EditAction::Paste: field->paste(); break;
        case EditAction::SelectAll: field->selectAll(); break;
    }
    return true;
}

void performOnFocus(EditAction action) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    // The first matching kind ends the chain: for a focused QTextEdit the first call returns
    // false, the second acts and the third is skipped. QPlainTextEdit does not derive from
    // QTextEdit, so it needs its own attempt.
    performOn<QLineEdit>(focus, action) || performOn<QTextEdit>(focus, action) ||
        performOn<QPlainTextEdit>(focus, action);
}

}  // namespace

SettingsModel::Actions AppDelegate::settingsActions() {
    // Callbacks are matched by position. The two without arguments share one type, as do the two
    // taking a bool, so swapping either pair would still compile but wire the wrong action.
    return {
        whileAlive<std::vector<std::filesystem::path>>(
            this, [](AppDelegate& self, std::vector<std::filesystem::path> folders) {
                self.indexRoots(std::move(folders));
            }),
        whileAlive<std::filesystem::path>(
            this, [](AppDelegate& self, std::filesystem::path folder) { self.removeRoot(folder); }),
        whileAlive<>(this, [](AppDelegate& self) { self.presentOnboarding(); }),
        whileAlive<bool>(this,
                         [](AppDelegate& self, bool on) { on ? self.startCaptioning() : self.stopCaptioning(); }),
        whileAlive<bool>(this, [](AppDelegate& self, bool on) { self.setWatching(on); }),
        whileAlive<>(this, [](AppDelegate& self) { self.rescanRoots(); }),
    };
}

OnboardingModel::Actions AppDelegate::onboardingActions() {
    // Position matters here too: the three callbacks without arguments have the same type, and the
    // compiler cannot tell them apart.
    return {
        whileAlive<std::vector<std::filesystem::path>, ProgressCallback, Completion>(
            this, [](AppDelegate& self, std::vector<std::filesystem::path> folders, ProgressCallback progress,
                     Completion completion) {
                self.indexRoots(std::move(folders), std::move(progress), std::move(completion));
            }),
        whileAlive<>(this, [](AppDelegate& self) { self.startCaptioning(); }),
        whileAlive<>(this, [](AppDelegate& self) { self.showOverlay(); }),
        whileAlive<>(this, [](AppDelegate& self) {
            // Closes the window only; the controller stays in onboarding_, and presentOnboarding()
            // shows the same one again.
            if (self.onboarding_ && self.onboarding_->window()) self.onboarding_->window()->close();
        }),
        whileAlive<SetupStage>(this, [](AppDelegate& self, SetupStage stage) {
            // A stage that is not a preparing one clears the preparation, so the model does not
            // keep showing the last step once setup has moved past it.
            self.model_->setPreparation(isPreparing(stage) ? std::optional(stage) : std::nullopt);
        }),
    };
}

void AppDelegate::showSettings() {
    if (!settings_) {
        SettingsModel::Services services;
        services.settings = &appSettings();
        // The services go in as raw pointers and remain the delegate's, so they must stay alive as
        // long as the settings model uses them.
        services.folderChooser = services_.folderChooser.get();
        services.workspace = services_.workspace.get();
        services.reduceMotion = reduceMotion_.get();
        services.openPrivacySettings = whileAlive<>(this, [](AppDelegate& self) { self.openPrivacySettings(); });
        settings_ = std::make_unique<SettingsController>(
            std::make_unique<SettingsModel>(settingsActions(), std::move(services)));
        // Root states found before the model existed are handed over once, at creation. Later
        // calls skip this block, so showing the window again does not refresh them.
        settings_->model().setWaitingRoots(roomWaiting_);
        settings_->model().setMissingRoots(missingRoots());
    }
    settings_->show();
}

void AppDelegate::showFolderSettings() {
    // Must come first: settings_ may be null until showSettings() has created it.
    showSettings();
    settings_->model().setTab(SettingsModel::Tab::folders);
}

void AppDelegate::presentOnboarding() {
    if (!onboarding_) {
        OnboardingModel::Environment environment;
        environment.settings = &appSettings();
        environment.chooser = services_.folderChooser.get();
        environment.workspace = services_.workspace.get();
        // The helper folder is copied into the lambda, which therefore does not depend on the
        // delegate. The lookup runs anew at each call, so a helper that appears later can still be
        // found.
        environment.locateTool = [folder = engine_.helperFolder]() -> std::optional<std::filesystem::path> {
            const std::optional<QString> helper = helperURL(folder);
            if (!helper) return std::nullopt;
            return std::filesystem::path(QFile::encodeName(*helper).toStdString());
        };
        onboarding_ = std::make_unique<OnboardingController>(
            std::make_unique<OnboardingModel>(onboardingActions(), std::move(environment)), reduceMotion_.get());
    }
    onboarding_->show();
}

void AppDelegate::openPrivacySettings() {
    if (!services_.workspace) return;
    // Reveals just the first unreadable root: with A readable and B and C not, B is shown and the
    // loop ends. The home folder opens only when no watched root is unreadable.
    for (const IndexWatcher::WatchedRoot& root : watchedRoots_) {
        if (!root.readable) {
            services_.workspace->reveal(std::filesystem::path(root.path));
            return;
        }
    }
    static_cast<void>(services_.workspace->openFolder(QFile::encodeName(QDir::homePath()).toStdString()));
}

void AppDelegate::installEditMenu() {
    editMenu_ = std::make_unique<QMenu>(tr("Edit"));
    struct Row {
        const char* title;
        EditAction action;
        QKeySequence keys;
    };
    const Row rows[] = {{"Undo", EditAction::Undo, QKeySequence(Qt::CTRL | Qt::Key_Z)},
                        {"Redo", EditAction::Redo, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z)},
                        {"Cut", EditAction::Cut, QKeySequence(Qt::CTRL | Qt::Key_X)},
                        {"Copy", EditAction::Copy, QKeySequence(Qt::CTRL | Qt::Key_C)},
                        {"Paste", EditAction::Paste, QKeySequence(Qt::CTRL | Qt::Key_V)},
                        {"Select All", EditAction::SelectAll, QKeySequence(Qt::CTRL | Qt::Key_A)}};
    for (const Row& row : rows) {
        // Splits the history actions from the clipboard ones; the test relies on Cut being the
        // first row after Redo.
        if (row.action == EditAction::Cut) editMenu_->addSeparator();
        QAction* item = editMenu_->addAction(tr(row.title));
        item->setShortcut(row.keys);
        // Keys reach the focused field of any of the application's windows;
        // a field that takes the key itself never sees the action as well.
        item->setShortcutContext(Qt::ApplicationShortcut);
        // Only the enum value is captured; the target field is looked up when the action fires, so
        // one action serves whichever field has focus then.
        connect(item, &QAction::triggered, item, [action = row.action] { performOnFocus(action); });
        // The menu owns the actions that addAction() creates, so these entries are good only while
        // editMenu_ lives.
        editActions_.push_back(item);
    }
}

}  // namespace quarn
