#include "Platform/HotKey/HotKeyRegistrar.hpp"

namespace quarn {

std::unique_ptr<HotKeyRegistrar> makePortalHotKeyRegistrar(const QDBusConnection&) { return nullptr; }

}  // namespace quarn
