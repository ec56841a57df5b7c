#include "support/FontCaches.hpp"

#include <cairo.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace quarn::test {

void releaseFontCachesAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            cairo_debug_reset_static_data();
            // fontconfig is cairo's dependency, not ours: found at run time.
            using Fini = void (*)();
            if (auto fini = reinterpret_cast<Fini>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
        });
    });
}

}  // namespace quarn::test
