// DownloadProgress: the state of one run of the setup helper's download as
// its output lines arrive, and the setup stage each line gives.
//
// The helper prints, for each model it fetches: "STAGE <text ending with the
// model's name>", "PROGRESS <that model's fraction, C locale>" and "DONE";
// and, when a download fails, "ERROR <why, in words for the user>".
// The stage's fraction is the share of all the run's bytes that has arrived:
// (bytes of completed models + fraction × the current model's bytes) ÷ the
// run's total. It is not clamped, so a value above 1 or below 0 carries
// through; a value that is not finite, or that makes the fraction not finite,
// counts as 0.
//
// Thread safety: a plain value; main thread in use.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

#include "QuarnApp/SetupStage.hpp"
#include "QuarnML/BundledModel.hpp"

namespace quarn {

class DownloadProgress {
public:
    // Requires: `models` is not empty. `total` is their bytes summed.
    DownloadProgress(std::vector<BundledModel> models, double total);

    // The stage the run begins with: the first model at 0.
    [[nodiscard]] SetupStage initialStage() const;

    // Applies one trimmed line: the new stage for PROGRESS and DONE, nothing
    // for STAGE (which may change the current model), ERROR (which sets the
    // reason) and any other line.
    [[nodiscard]] std::optional<SetupStage> apply(QStringView line);

    // The value of the last ERROR line with a value, its first letter upper
    // case ("Could not reach the model hub"); nothing before one.
    [[nodiscard]] const std::optional<QString>& reason() const { return reason_; }

    // Whether `line` is a PROGRESS line (which only the last of a row of them
    // needs applying, as each replaces the one before).
    [[nodiscard]] static bool isProgress(QStringView line);

    // The value of a PROGRESS line: the text as the C library's strtod reads
    // it in the C locale, when it is consumed whole and does not begin with
    // white space; else 0. Not finite: 0.
    [[nodiscard]] static double parseValue(QStringView text);

private:
    [[nodiscard]] SetupStage stageAt(double fraction) const;
    [[nodiscard]] double currentBytes() const;

    std::vector<BundledModel> models_;
    double total_ = 0;
    double done_ = 0;
    std::size_t current_ = 0;
    std::optional<QString> reason_;
};

}  // namespace quarn
