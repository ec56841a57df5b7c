/*
 * Builds the portal-backed implementation, so that callers need only the abstract interface.
 */
#include "ReduceMotion.hpp"

#include "PortalReduceMotion.hpp"

namespace quarn {

std::unique_ptr<ReduceMotion> makePortalReduceMotion(const QDBusConnection& bus) {
    return std::make_unique<PortalReduceMotion>(bus);
}

}  // namespace quarn
