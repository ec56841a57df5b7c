#include "QuarnApp/SettingsWindow/SettingsModel.hpp"

namespace quarn {

SettingsModel::SettingsModel(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {}

}  // namespace quarn
