/*
 * Asks glibc to trim its heaps, keeping no spare top padding.
 */
#include "Platform/Linux/FreedMemory.hpp"

#include <malloc.h>

namespace quarn::FreedMemory {

bool giveBack() noexcept { return ::malloc_trim(0) == 1; }

}  // namespace quarn::FreedMemory
