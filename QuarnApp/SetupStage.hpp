// SetupStage: where first-run setup stands. A value: one of five cases, in
// this order, each with its values.
//
// Two stages are equal when they have the same case and equal values; the
// download fraction compares by floating-point equality and is never clamped.
//
// Thread safety: a plain value.
#pragma once

#include <QString>
#include <cstdint>
#include <variant>

namespace quarn {

namespace SetupStages {

// The helper tool is downloading models. `model` is the display name of the
// model whose bytes are arriving now; `fraction` the share of all bytes still
// to download at setup start that has arrived, as computed (it may pass 1).
struct Downloading {
    QString model;
    double fraction = 0;
    bool operator==(const Downloading&) const = default;
};

// An indexing run is under way: `folder` is the last path component of the
// folder being indexed, `scanned` the files found in it so far and `processed`
// those handled; `folderIndex` is the folder's 1-based place among
// `folderCount`.
struct Indexing {
    QString folder;
    std::int64_t processed = 0;
    std::int64_t scanned = 0;
    std::int64_t folderIndex = 0;
    std::int64_t folderCount = 0;
    bool operator==(const Indexing&) const = default;
};

// The first indexing run ended without error, having indexed `files` files.
struct Finished {
    std::int64_t files = 0;
    bool operator==(const Finished&) const = default;
};

// Setup stopped; `message` is shown to the user.
struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
};

// Nothing has started yet.
struct NotStarted {
    bool operator==(const NotStarted&) const = default;
};

}  // namespace SetupStages

using SetupStage = std::variant<SetupStages::Downloading, SetupStages::Indexing, SetupStages::Finished,
                                SetupStages::Failed, SetupStages::NotStarted>;

// True for the stages during which an index counts as being prepared:
// downloading and indexing.
[[nodiscard]] inline bool isPreparing(const SetupStage& stage) {
    return std::holds_alternative<SetupStages::Downloading>(stage) ||
           std::holds_alternative<SetupStages::Indexing>(stage);
}

}  // namespace quarn
