// LottieChecks: the self-check's Lottie group — the reader drops the names
// animation tools make up and keeps those a person wrote, recognises an
// animation by its shape and a package manifest as none, and finds names in
// precompositions and markers. Six checks, labels beginning "lottie:".
//
// Thread safety: any thread; the recorder's own rules apply.
#pragma once

#include <string_view>

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn::SelfCheck {

// The group's fixed documents, as their text's bytes: an animation (A), a
// package manifest with a "layers" member (B), and an animation with a
// precomposition and markers (C).
extern const std::string_view kLottieAnimation;
extern const std::string_view kLottiePackageManifest;
extern const std::string_view kLottieWithPrecomp;

void runLottieChecks(const CheckRecorder::Check& check);

}  // namespace quarn::SelfCheck
