#include "platform/form_window.h"

namespace platform {

std::unique_ptr<FormWindow> createScreenFormWindow(const FormSpec& spec,
                                                   const std::string& appTitle) {
    return createHeadlessFormWindow(spec, appTitle);
}

}  // namespace platform
