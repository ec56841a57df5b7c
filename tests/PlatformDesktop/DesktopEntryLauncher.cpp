/*
 * Loads the entry file, launches it through GLib and turns each way of failing into a message.
 */
#include "DesktopEntryLauncher.hpp"

#include <gio/gdesktopappinfo.h>

namespace quarn::test {

std::string launchDesktopEntry(const std::string& path) {
    GDesktopAppInfo* entry = g_desktop_app_info_new_from_filename(path.c_str());
    if (entry == nullptr) return "GLib does not read " + path + " as a desktop entry";
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(entry), nullptr, nullptr, &error);
    // Copies the message, because g_error_free below releases the original.
    std::string failure = launched ? "" : (error != nullptr ? error->message : "launch failed");
    if (error != nullptr) g_error_free(error);
    g_object_unref(entry);
    return failure;
}

}  // namespace quarn::test
