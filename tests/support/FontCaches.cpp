#include "support/FontCaches.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

// Fontconfig keeps the patterns of the fonts Cairo has used for the life of
// the process. Emptying Cairo's static caches at exit would release them, but
// it asserts whenever a font is still referenced at that moment, which
// Pango's fontconfig start-up thread can still do on a loaded machine. Those
// patterns are fontconfig's own caches, so the leak checker is told to leave
// that library alone instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quarn::test {

void releaseFontCachesAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            // Pango (through librsvg) is a dependency of our dependencies,
            // not ours: found at run time when loaded.
            using SetDefaultMap = void (*)(void*);
            if (auto setDefault = reinterpret_cast<SetDefaultMap>(
                    dlsym(RTLD_DEFAULT, "pango_cairo_font_map_set_default"))) {
                setDefault(nullptr);
            }
        });
    });
}

}  // namespace quarn::test
