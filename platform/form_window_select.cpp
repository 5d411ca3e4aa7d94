#include <cstdlib>
#include <cstring>

#include "platform/form_window.h"

namespace platform {

#if defined(DATAUPLOAD_HAVE_WINDOW)
std::unique_ptr<FormWindow> createScreenFormWindow(const FormSpec& spec,
                                                   const std::string& appTitle);
#endif

std::unique_ptr<FormWindow> createFormWindow(const FormSpec& spec, const std::string& appTitle) {
    const char* headless = std::getenv("DATAUPLOAD_HEADLESS");
    const bool forced = headless != nullptr && std::strcmp(headless, "1") == 0;
#if defined(DATAUPLOAD_HAVE_WINDOW)
#if !defined(_WIN32)
    const char* display = std::getenv("DISPLAY");
    const bool haveDisplay = display != nullptr && *display != '\0';
#else
    const bool haveDisplay = true;
#endif
    if (!forced && haveDisplay) {
        if (auto window = createScreenFormWindow(spec, appTitle)) return window;
    }
#else
    (void)forced;
#endif
    return createHeadlessFormWindow(spec, appTitle);
}

}  // namespace platform
