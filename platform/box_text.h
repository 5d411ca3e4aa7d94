// The text of a box as a window draws it: line breaks as the toolkit takes them, and no other
// control character, which some toolkits draw as "^M".
#pragma once

#include <string>
#include <string_view>

namespace platform {

// CR LF and a lone CR become LF; tabs stay; every other control character (below 0x20, and
// DEL) is left out. Bytes from 0x80 up pass unchanged, so UTF-8 and ANSI texts alike.
std::string boxText(std::string_view text);

}  // namespace platform
