/*
 * Runs fixed search inputs through the filter completion and reports each result through the given
 * check. One table holds inputs with the text they must be offered, the other inputs that must be
 * offered nothing. A last check joins an input with its completion and parses the whole, tying
 * completion to the parser.
 */
#include "QuarnApp/SelfCheck/CompletionChecks.hpp"

#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnKit/Search/QueryFilters.hpp"

namespace quarn::SelfCheck {
namespace {

// The folder names offered to the completion, fixed here so that the outcome does not depend on an
// index: "in:dow" is expected to give "nloads".
const std::vector<std::string> kFolders = {"desktop", "documents", "downloads"};

// The completion is only the part still to be typed, not the whole word: "type:ani" expects
// "mation".
struct Promise {
    const char* input;
    const char* completion;
};
constexpr Promise kPromises[] = {{"type:ani", "mation"},  {"type:anim", "ation"}, {"type:lott", "ie"},
                                 {"type:sprea", "dsheet"}, {"ext:lot", "tie"},     {"in:dow", "nloads"},
                                 {"typ", "e:"},            {"receipts type:pd", "f"}};

constexpr const char* kSilentInputs[] = {"",   "type:",         "type:a", "t",
                                         "type:image", "type:nonsense", "in:",    "bank statement",
                                         "type:animation "};

// No completion stays apart from an empty one, which the checks for silent inputs would count as a
// failure.
std::optional<QString> completionOf(const char* input) {
    const std::optional<std::string> completion = QueryFilters::completion(input, kFolders);
    if (!completion) return std::nullopt;
    return fromCore(*completion);
}

}  // namespace

void runCompletionChecks(const CheckRecorder::Check& check) {
    for (const Promise& promise : kPromises) {
        const std::optional<QString> completion = completionOf(promise.input);
        const QString promised = QString::fromUtf8(promise.completion);
        // A missing completion compares unequal to the promised text, so it fails the check and
        // shows as "nothing".
        check(completion == promised,
              QStringLiteral("complete: %1 \u2192 %2").arg(QString::fromUtf8(promise.input), promised),
              completion.value_or(QStringLiteral("nothing")));
    }
    for (const char* input : kSilentInputs) {
        const std::optional<QString> completion = completionOf(input);
        const QString shown = *input ? QString::fromUtf8(input) : QStringLiteral("(nothing)");
        check(!completion, QStringLiteral("complete: %1 suggests nothing").arg(shown),
              completion.value_or(QStringLiteral("nil")));
    }
    // Without a completion the bare "type:ani" is parsed, and the detail shows the text that was
    // used.
    const QString accepted = QStringLiteral("type:ani") + completionOf("type:ani").value_or(QString());
    const QueryFilters filters = QueryFilters::parse(accepted.toStdString());
    check(filters.kinds.contains(FileKind::animation),
          QStringLiteral("complete: accepting the suggestion produces the filter it promised"), accepted);
}

}  // namespace quarn::SelfCheck
