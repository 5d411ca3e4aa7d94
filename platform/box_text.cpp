/*
 * Filters a text byte by byte into a new string, so that only LF is left as a line break.
 */
#include "platform/box_text.h"

namespace platform {

std::string boxText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // Skips the LF of a CR LF pair, which would otherwise give two line breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            shown += '\n';
        } else if (c == '\n' || c == '\t' ||
                   (static_cast<unsigned char>(c) >= 0x20 && c != '\x7f')) {
            shown += c;
        }
    }
    return shown;
}

}  // namespace platform
