#pragma once

#include <string>
#include <initializer_list>
#include <string_view>

namespace platform {

// Replaces the file with `bytes`: written beside it under a temporary name, then renamed
// over it, so a reader never sees half a file. Throws du::FileError naming the file.
void writeFileReplacing(const std::string& path, std::string_view bytes);
// The same with the file's bytes in pieces, written one after another (no joined copy).
void writeFileReplacing(const std::string& path, std::initializer_list<std::string_view> pieces);

// Whether a file (or folder) of that name exists.
bool fileExists(const std::string& path);

// The whole file, or throws du::FileError.
std::string readFile(const std::string& path);

}  // namespace platform
