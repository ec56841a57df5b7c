// OnboardingDemo: the canned lessons of the first-run window's demo of the
// search panel. Nothing here searches: every query, row, preview and fact is
// fixed data in DemoScene::all(), played by DemoDirector and drawn by
// SearchDemoStage.
//
// Invariants of the table:
//  1. It is never empty.
//  2. Every scene, and every scope switch, has at least one row.
//  3. It is built once per process, on first use; the ids it holds
//     (QUuid::createUuid()) are stable for the life of the process.
//
// Thread safety: the records are immutable values; all() may be called from
// any thread (it is built under the static-initialisation guard).
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <variant>
#include <vector>

namespace quarn {

// The icon tints of the demo rows and pictures: one fixed colour each.
enum class DemoTint { red, blue, purple, pink, orange, teal, green, cyan };

[[nodiscard]] QColor demoTintColour(DemoTint tint);

// One label and value line of a preview.
struct DemoFact {
    QUuid id;
    QString label;
    QString value;
};

// The preview shown beside the panel for a selected row.
struct DemoPreview {
    // A text page with a number of lines.
    struct Page {
        int lines = 0;
    };
    // A photo placeholder in a tint, with a symbol name.
    struct Photo {
        DemoTint tint;
        QString symbol;
    };
    // A spreadsheet grid, without data.
    struct Spreadsheet {};
    using Art = std::variant<Page, Photo, Spreadsheet>;

    Art art;
    QString name;
    std::optional<QString> caption;
    std::vector<DemoFact> facts;
};

// One result row of the mock panel.
struct DemoRow {
    QUuid id;
    QString symbol;  // the icon's symbol name
    DemoTint tint;
    QString title;
    QString subtitle;  // the folder, " · ", then a passage or a description
    QString badge;
    std::optional<DemoPreview> preview;
};

// One lesson.
struct DemoScene {
    // What the panel shows after the switch to code scope.
    struct ScopeSwitch {
        QStringList chips;
        std::vector<DemoRow> rows;  // never empty
    };

    QUuid id;
    QString lesson;  // the short title on the lesson's button
    QString detail;  // the paragraph that explains it
    // Said in place of `detail` while the image model is not on this
    // computer, for a lesson whose detail relies on it; none for the others.
    std::optional<QString> detailWithoutImageModel;
    QString query;   // typed into the mock field
    QStringList chips;
    std::vector<DemoRow> rows;  // never empty
    std::optional<ScopeSwitch> afterScopeSwitch;

    // Whether any of the scene's own rows has a preview.
    [[nodiscard]] bool hasPreviews() const;

    // The paragraph to show: `detail`, or detailWithoutImageModel when there
    // is one and `imageModelHere` is false.
    [[nodiscard]] const QString& explanation(bool imageModelHere) const;

    // The five lessons, in order.
    [[nodiscard]] static const std::vector<DemoScene>& all();
};

}  // namespace quarn
