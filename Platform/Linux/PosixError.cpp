/*
 * Builds the message once, at construction, and keeps the number beside it.
 */
#include "Platform/Linux/PosixError.hpp"

#include <cstring>

namespace quarn {

PosixError::PosixError(const std::string& context, int code)
    : std::runtime_error(context + ": " + std::strerror(code)), code_(code) {}

}  // namespace quarn
