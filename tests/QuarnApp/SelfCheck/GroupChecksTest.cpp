/*
 * Runs the lottie and completion check groups with a callback that only collects, then pins how
 * many checks each reports, in which order, and some of their texts. The remaining tests pin the
 * sizes of the lottie documents and the exact format of the text helpers used for details.
 */
#include <gtest/gtest.h>

#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnApp/SelfCheck/LottieChecks.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"

namespace quarn {
namespace {

struct Recorded {
    bool passed;
    QString label;
    QString detail;
};

// Takes a plain function pointer, so a group must be a free or static member function. The
// callback refers to the local vector, so a group has to make its calls before it returns.
std::vector<Recorded> record(void (*group)(const CheckRecorder::Check&)) {
    std::vector<Recorded> recorded;
    group([&](bool passed, const QString& label, const QString& detail) {
        recorded.push_back({passed, label, detail});
    });
    return recorded;
}

TEST(SelfCheckGroups, LottieAndCompletionPassAgainstTheRealCode) {
    const std::vector<Recorded> lottie = record(&AppDelegate::runLottieTest);
    const std::vector<Recorded> completion = record(&AppDelegate::runCompletionTest);
    // Both sizes are asserted before the indexing below, which reaches lottie[5] and
    // completion[17], the last entry of each.
    ASSERT_EQ(lottie.size(), 6u);
    ASSERT_EQ(completion.size(), 18u);
    for (const auto* group : {&lottie, &completion}) {
        for (const Recorded& check : *group)
            EXPECT_TRUE(check.passed) << check.label.toStdString() << " — " << check.detail.toStdString();
    }
    EXPECT_EQ(lottie[0].label, "lottie: After Effects boilerplate is dropped");
    EXPECT_EQ(lottie[0].detail, "14 rejected");
    EXPECT_EQ(lottie[1].detail, "13 kept");
    EXPECT_EQ(lottie[2].detail, "");
    EXPECT_EQ(lottie[4].detail, lottie[5].detail);
    EXPECT_TRUE(lottie[4].detail.contains("headphones"));

    // A suggestion is only the part still to be typed: "type:ani" gets "mation", and together they
    // give the "type:animation" of the last check.
    EXPECT_EQ(completion[0].label, "complete: type:ani \u2192 mation");
    EXPECT_EQ(completion[0].detail, "mation");
    EXPECT_EQ(completion[7].label, "complete: receipts type:pd \u2192 f");
    EXPECT_EQ(completion[8].label, "complete: (nothing) suggests nothing");
    EXPECT_EQ(completion[8].detail, "nil");
    EXPECT_EQ(completion[16].label, "complete: type:animation  suggests nothing");
    EXPECT_EQ(completion[17].label, "complete: accepting the suggestion produces the filter it promised");
    EXPECT_EQ(completion[17].detail, "type:animation");
}

TEST(SelfCheckGroups, LottieDocumentsAreByteForByteTheFixedOnes) {
    // These are byte counts, so added or dropped whitespace in a document fails here even where
    // its JSON would mean the same.
    EXPECT_EQ(SelfCheck::kLottieAnimation.size(), 82u);
    EXPECT_EQ(SelfCheck::kLottiePackageManifest.size(), 82u);
    EXPECT_EQ(SelfCheck::kLottieWithPrecomp.size(), 260u);
    EXPECT_EQ(std::count(SelfCheck::kLottieWithPrecomp.begin(), SelfCheck::kLottieWithPrecomp.end(), '\n'), 3);
}

TEST(SelfCheckText, WritesListsAndMissingValuesAsTheFailureDetailsDo) {
    EXPECT_EQ(SelfCheck::quotedList({}), "[]");
    EXPECT_EQ(SelfCheck::quotedList({"Untitled-6"}), "[\"Untitled-6\"]");
    EXPECT_EQ(SelfCheck::quotedList({"eye r", "hand2"}), "[\"eye r\", \"hand2\"]");
    EXPECT_EQ(SelfCheck::numberList({25, 25, 24}), "[25, 25, 24]");
    EXPECT_EQ(SelfCheck::orNil(std::nullopt), "nil");
    EXPECT_EQ(SelfCheck::orNil(42), "42");
    // The bytes c3 a9 decode to one character, while ff never occurs in UTF-8 and becomes U+FFFD.
    EXPECT_EQ(SelfCheck::fromCore("caf\xc3\xa9 \xff"), "caf\u00e9 \uFFFD");
}

}  // namespace
}  // namespace quarn
