/*
 * Feeds fixed names and small JSON documents to the Lottie reader and records whether its answers
 * are the expected ones. The name lists are judged in both directions, so that a reader which
 * drops everything or keeps everything fails one of the two checks. The documents then test
 * recognition by shape and the text gathered from nested layers and markers.
 */
#include "QuarnApp/SelfCheck/LottieChecks.hpp"

#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnKit/Extract/Lottie.hpp"

namespace quarn::SelfCheck {

// The header's extern declarations give these constants external linkage; a namespace-scope const
// without one would be visible in this file only.
const std::string_view kLottieAnimation =
    R"({"v":"5.7.4","fr":30,"ip":0,"op":90,"w":300,"h":300,"nm":"Main Scene","layers":[]})";
// The "layers" member is a string here, so a reader that looked only for a member of that name
// would take this manifest for an animation.
const std::string_view kLottiePackageManifest =
    R"({"name":"app","version":"1.0.0","dependencies":{"react":"18"},"layers":"nonsense"})";
// Each authored name sits in a different place: "hat" in the top layers, "headphones" only in an
// asset's layers, "bark" only in a marker. Tool-made names stand beside each of them, so one text
// serves both the finding and the dropping check.
const std::string_view kLottieWithPrecomp =
    "{\"v\":\"5.7.4\",\"fr\":30,\"ip\":0,\"op\":90,\"w\":300,\"h\":300,\"nm\":\"Main Scene\",\n"
    " \"layers\":[{\"nm\":\"Shape Layer 1\"},{\"nm\":\"hat\"},{\"nm\":\"Ellipse 2\"}],\n"
    " \"assets\":[{\"id\":\"comp_0\",\"layers\":[{\"nm\":\"headphones\"},{\"nm\":\"Rect 3\"}]}],\n"
    " \"markers\":[{\"cm\":\"bark\"},{\"cm\":\"Marker 1\"}]}";

namespace {

const QStringList kBoilerplateNames = {
    QStringLiteral("Shape Layer 24"), QStringLiteral("Ellipse 3"),      QStringLiteral("Ellipse Shape 1"),
    QStringLiteral("Rect Shape 1"),   QStringLiteral("Nested Scene 9"), QStringLiteral("Main Scene"),
    QStringLiteral("Segment 1"),      QStringLiteral("Untitled-6"),     QStringLiteral("Path Curve 1"),
    QStringLiteral("Transform"),      QStringLiteral("Merge Paths 1"),  QStringLiteral("Marker 1"),
    QStringLiteral("Opacity"),        QStringLiteral("XMLID_00000079454632177056660600000000255077185179766697_")};

// Some of these end in a number as the boilerplate does, such as "trophy_1" and "hand2", so a
// trailing number alone must not get a name dropped.
const QStringList kAuthoredNames = {
    QStringLiteral("eyes"),    QStringLiteral("hat"),        QStringLiteral("head"),
    QStringLiteral("body"),    QStringLiteral("tail"),       QStringLiteral("headphones"),
    QStringLiteral("glasses"), QStringLiteral("trophy_1"),   QStringLiteral("eyebrows_2"),
    QStringLiteral("eye r"),   QStringLiteral("necklase"),   QStringLiteral("note blue2"),
    QStringLiteral("hand2")};

// The names whose isAuthored() answer is `authored`, in list order.
QStringList namesJudged(const QStringList& names, bool authored) {
    QStringList judged;
    for (const QString& name : names) {
        if (Lottie::isAuthored(name.toStdString()) == authored) judged.append(name);
    }
    return judged;
}

// Matches substrings and minds the case, so the caller lowers the text first and passes lower-case
// words.
bool containsAll(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (!text.contains(QLatin1String(word))) return false;
    }
    return true;
}

bool containsNone(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (text.contains(QLatin1String(word))) return false;
    }
    return true;
}

}  // namespace

void runLottieChecks(const CheckRecorder::Check& check) {
    // Asks for the names judged wrongly, so that an empty list is the pass and a failure can name
    // the culprits.
    const QStringList kept = namesJudged(kBoilerplateNames, true);
    check(kept.isEmpty(), QStringLiteral("lottie: After Effects boilerplate is dropped"),
          kept.isEmpty() ? QStringLiteral("%1 rejected").arg(kBoilerplateNames.size())
                         : QStringLiteral("kept ") + quotedList(kept));
    const QStringList dropped = namesJudged(kAuthoredNames, false);
    check(dropped.isEmpty(), QStringLiteral("lottie: names a person wrote are kept"),
          dropped.isEmpty() ? QStringLiteral("%1 kept").arg(kAuthoredNames.size())
                            : QStringLiteral("dropped ") + quotedList(dropped));
    check(Lottie::looksLikeLottie(kLottieAnimation), QStringLiteral("lottie: an animation is recognised by shape"),
          {});
    check(!Lottie::looksLikeLottie(kLottiePackageManifest),
          QStringLiteral("lottie: a package.json is not mistaken for one"), {});
    // Lowered so that a leftover "Shape Layer 1" is caught by "shape layer" in the second check;
    // both checks read this one text.
    const QString text = fromCore(Lottie::authoredText(kLottieWithPrecomp)).toLower();
    check(containsAll(text, {"hat", "headphones", "bark"}),
          QStringLiteral("lottie: names are found through precomps and markers"), text);
    // These are substrings too: "rect" would also be found inside "direct", so an authored name
    // added to the document must contain none of the four.
    check(containsNone(text, {"ellipse", "shape layer", "rect", "marker"}),
          QStringLiteral("lottie: and the boilerplate around them is not"), text);
}

}  // namespace quarn::SelfCheck
