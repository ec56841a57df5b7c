#include "QuarnApp/Onboarding/OnboardingModel.hpp"

namespace quarn {

OnboardingModel::OnboardingModel(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {}

}  // namespace quarn
