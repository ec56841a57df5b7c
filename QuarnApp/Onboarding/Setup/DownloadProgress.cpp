/*
 * Turns the helper's output lines into setup stages with a fraction of the whole run. STAGE picks
 * the current model, PROGRESS adds that model's share to done_ without storing it, and DONE moves
 * the model's bytes into done_. DONE leaves current_ alone, so the next model's STAGE has to come
 * before its progress.
 */
#include "QuarnApp/Onboarding/Setup/DownloadProgress.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace quarn {
namespace {

struct Line {
    QStringView keyword;
    QStringView value;
};

// The line split at its first space; an empty value when there is none.
Line split(QStringView line) {
    const qsizetype space = line.indexOf(u' ');
    if (space < 0) return {line, {}};
    return {line.first(space), line.sliced(space + 1)};
}

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

// Made once and kept for the life of the process. A user locale with a decimal comma would
// otherwise stop reading "0.5" at the point.
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

DownloadProgress::DownloadProgress(std::vector<BundledModel> models, double total)
    : models_(std::move(models)), total_(total) {}

SetupStage DownloadProgress::initialStage() const {
    return SetupStages::Downloading{QString::fromStdString(models_.front().name), 0};
}

bool DownloadProgress::isProgress(QStringView line) { return split(line).keyword == u"PROGRESS"; }

double DownloadProgress::parseValue(QStringView text) {
    const QByteArray bytes = text.toUtf8();
    // strtod skips leading white space by itself, so it has to be refused here.
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front()))) return 0;
    char* end = nullptr;
    const double value = ::strtod_l(bytes.constData(), &end, cLocale());
    if (end != bytes.constData() + bytes.size()) return 0;
    return finiteOrZero(value);
}

std::optional<SetupStage> DownloadProgress::apply(QStringView line) {
    const Line parts = split(line);
    if (parts.keyword == u"STAGE") {
        for (std::size_t i = 0; i < models_.size(); ++i) {
            // The first match wins, and a name that matches none leaves the current model as it
            // was.
            if (parts.value.endsWith(QString::fromStdString(models_[i].name))) {
                current_ = i;
                break;
            }
        }
        return std::nullopt;
    }
    if (parts.keyword == u"PROGRESS") {
        // With models of 100 and 300 bytes, the first done and the second at 0.5, this is 100 +
        // 150 = 250 of 400, a fraction of 0.625.
        const double arrived = done_ + parseValue(parts.value) * currentBytes();
        return stageAt(total_ > 0 ? arrived / total_ : 0);
    }
    if (parts.keyword == u"ERROR") {
        if (!parts.value.isEmpty())
            reason_ = parts.value.first(1).toString().toUpper() + parts.value.sliced(1).toString();
        return std::nullopt;
    }
    if (parts.keyword == u"DONE") {
        done_ += currentBytes();
        return stageAt(total_ > 0 ? done_ / total_ : 1);
    }
    return std::nullopt;
}

SetupStage DownloadProgress::stageAt(double fraction) const {
    return SetupStages::Downloading{QString::fromStdString(models_[current_].name), finiteOrZero(fraction)};
}

double DownloadProgress::currentBytes() const { return double(models_[current_].approximateBytes); }

}  // namespace quarn
