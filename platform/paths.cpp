/*
 * Finds where the running program lies and builds file paths from that, with the separator rules
 * of each platform. The directory and title are both cut from the executable's path, which is
 * asked of the system on each call. A separate helper reads a bounded time span from the
 * environment.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace platform {

std::string executablePath() {
#ifdef _WIN32
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
#else
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length; a
    // failure gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
#endif
}

namespace {

std::size_t lastSeparator(std::string_view path) {
#ifdef _WIN32
    return path.find_last_of("\\/");
#else
    return path.find_last_of('/');
#endif
}

}  // namespace

std::string executableDir() {
    const std::string path = executablePath();
    const std::size_t sep = lastSeparator(path);
    return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
}

std::string executableTitle() {
    const std::string path = executablePath();
    const std::size_t sep = lastSeparator(path);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const std::size_t dot = name.rfind('.');
    // A dot in first place is part of the name: ".tool" stays whole, while "tool.exe" becomes
    // "tool".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string resolvePath(std::string_view dir, std::string_view path) {
#ifdef _WIN32
    const bool absolute =
        (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
        path.starts_with('\\') || path.starts_with('/');
#else
    const bool absolute = path.starts_with('/');
#endif
    return absolute ? std::string(path) : joinPath(dir, path);
}

std::string joinPath(std::string_view dir, std::string_view name) {
#ifdef _WIN32
    constexpr char sep = '\\';
#else
    constexpr char sep = '/';
#endif
    std::string out(dir);
    // An empty dir adds no separator, which would otherwise turn a relative name into an absolute
    // one.
    if (!out.empty() && out.back() != '/' && out.back() != sep) out += sep;
    out += name;
    return out;
}

std::string diagnosticFilePath(std::string_view systemName) {
#ifdef _WIN32
    return std::string(systemName);
#else
    // Backslash and colon count as separators here too, so C:\logs\a.log is reduced to a.log
    // before it is joined to a local directory.
    const std::size_t sep = systemName.find_last_of("\\/:");
    const std::string_view name =
        sep == std::string_view::npos ? systemName : systemName.substr(sep + 1);
    const char* dir = std::getenv("DATAUPLOAD_DIAG_DIR");
    return joinPath(dir != nullptr && *dir != '\0' ? std::string(dir) : executableDir(), name);
#endif
}

int envMilliseconds(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 3600000: "250" gives 250, while "5s" stops at the
    // s and gives the fallback. Overflow makes strtol return a limit of long, which the range
    // check also rejects.
    return (*end == '\0' && value > 0 && value <= 3600000) ? static_cast<int>(value) : fallback;
}

}  // namespace platform
