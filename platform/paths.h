// Where the program's files are: its own directory and the diagnostic files.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The directory holding the running executable, from the operating system (never the
// working directory), without a trailing separator.
std::string executableDir();

// The running executable's full path.
std::string executablePath();

// The executable's file name without directory and extension: the application's title.
std::string executableTitle();

std::string joinPath(std::string_view dir, std::string_view name);
// `path` as it stands when it is absolute ("/x", "C:\x", "\\server\x" on Windows), else
// joined to `dir`.
std::string resolvePath(std::string_view dir, std::string_view path);

// The path of a diagnostic file that the system names at the root of drive C
// ("c:\Result.txt"). On Windows it is that path. Elsewhere it is the file of the same name in
// the directory of DATAUPLOAD_DIAG_DIR, else in the program's own directory.
std::string diagnosticFilePath(std::string_view systemName);

// An environment variable as a positive number of milliseconds, or `fallback`.
int envMilliseconds(const char* name, int fallback);

}  // namespace platform
