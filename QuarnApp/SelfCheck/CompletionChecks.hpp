// CompletionChecks: the self-check's completion group — fixed inputs of the
// search field against the filter completion: each promised completion, the
// inputs that must suggest nothing, and that accepting a suggestion gives the
// filter it promised. Eighteen checks, labels beginning "complete:".
//
// Thread safety: any thread; the recorder's own rules apply.
#pragma once

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn::SelfCheck {

void runCompletionChecks(const CheckRecorder::Check& check);

}  // namespace quarn::SelfCheck
