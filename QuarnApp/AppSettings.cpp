#include "QuarnApp/AppSettings.hpp"

#include "Platform/Defaults/SettingsFile.hpp"

namespace quarn::AppSettings {

Defaults& defaults() {
    // A function-local static: its one initialisation is safe against
    // concurrent first use.
    static SettingsFile store(SettingsFile::defaultPath());
    return store;
}

bool watchFiles(const Defaults& store) { return store.boolean(kWatchFiles).value_or(true); }

bool describeImages(const Defaults& store) { return store.boolean(kDescribeImages).value_or(true); }

}  // namespace quarn::AppSettings
