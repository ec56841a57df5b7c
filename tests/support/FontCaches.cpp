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
            // Pango (through librsvg) and fontconfig are dependencies of our
            // dependencies, not ours: found at run time when loaded.
            using SetDefaultMap = void (*)(void*);
            if (auto setDefault = reinterpret_cast<SetDefaultMap>(
                    dlsym(RTLD_DEFAULT, "pango_cairo_font_map_set_default"))) {
                setDefault(nullptr);
            }
            cairo_debug_reset_static_data();
            using Fini = void (*)();
            if (auto fini = reinterpret_cast<Fini>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
        });
    });
}

}  // namespace quarn::test
