#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Replaces the file with `bytes`: written beside it under a temporary name, then renamed
// over it, so a reader never sees half a file. Throws du::FileError naming the file.
void writeFileReplacing(const std::string& path, std::string_view bytes);
// The same with the file's bytes in pieces, written one after another (no joined copy).
void writeFileReplacing(const std::string& path, std::initializer_list<std::string_view> pieces);

// Removes what writeFileReplacing left beside `path` when its process was ended while writing
// ("<name>.tmp.<pid>" of a process no longer running; a running one's is left alone). Returns
// the names removed. Best effort, never an error: a file that cannot be removed is left, and so
// is one whose number is no process id of this system (0, or too large for one).
std::vector<std::string> removeLeftoverTemporaries(const std::string& path);

// Whether a file (or folder) of that name exists.
bool fileExists(const std::string& path);

// The whole file, or throws du::FileError.
std::string readFile(const std::string& path);

}  // namespace platform
