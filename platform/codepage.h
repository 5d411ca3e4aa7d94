// The machine's ANSI code page: GetACP() on Windows, the locale's character set (LC_CTYPE)
// elsewhere. Texts stay bytes of that code page everywhere; only the program's own messages
// (written in UTF-8 in the source) and the window's display are converted.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Takes the user's locale for character handling; call once at start-up.
void initLocale();

// The program's own UTF-8 text in the ANSI code page. A text the code page cannot hold is
// returned unchanged rather than lost.
std::string ansiFromUtf8(std::string_view utf8);

// ANSI bytes as UTF-8 for display; bytes that do not decode are shown as U+FFFD.
std::string utf8FromAnsi(std::string_view ansi);

// Whether the byte starts a double-byte character in the ANSI code page (Big5: 0x81-0xFE).
bool isAnsiLeadByte(unsigned char byte);

}  // namespace platform
