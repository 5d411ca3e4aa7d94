#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/form_window.h"

namespace platform {

#if defined(DATAUPLOAD_HAVE_WINDOW)
std::unique_ptr<FormWindow> createScreenFormWindow(const FormSpec& spec,
                                                   const std::string& appTitle);
#endif

bool headlessRequested() {
    const char* headless = std::getenv("DATAUPLOAD_HEADLESS");
    return headless != nullptr && std::strcmp(headless, "1") == 0;
}

std::unique_ptr<FormWindow> createFormWindow(const FormSpec& spec, const std::string& appTitle) {
    const bool forced = headlessRequested();
#if defined(DATAUPLOAD_HAVE_WINDOW)
#if !defined(_WIN32)
    const char* display = std::getenv("DISPLAY");
    const bool haveDisplay = display != nullptr && *display != '\0';
#else
    const bool haveDisplay = true;
#endif
    // A display that is named but fails is an error, not a reason to run unseen: the user
    // would wait for a window that never comes.
    if (!forced && haveDisplay) return createScreenFormWindow(spec, appTitle);
#else
    (void)forced;
#endif
    return createHeadlessFormWindow(spec, appTitle);
}

void showInformation(const std::string& title, const std::string& ansiText) {
#ifdef _WIN32
    if (!headlessRequested()) {
        MessageBoxA(nullptr, ansiText.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    }
#else
    (void)title;
#endif
    std::fwrite(ansiText.data(), 1, ansiText.size(), stdout);
    std::fflush(stdout);
}

}  // namespace platform
