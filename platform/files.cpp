#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/errors.h"

namespace platform {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw du::FileError("Cannot create file \"" + path + "\". " + why);
}

}  // namespace

void writeFileReplacing(const std::string& path, std::string_view bytes) {
#ifdef _WIN32
    const std::string temp = path + ".tmp." + std::to_string(GetCurrentProcessId());
#else
    const std::string temp = path + ".tmp." + std::to_string(getpid());
#endif
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) fail(path, std::strerror(errno));
    // An empty text may come without a buffer (an empty ScriptLines has none), and fwrite
    // must not be handed a null pointer even for no bytes.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int saved = errno;
    if (std::fclose(f) != 0 || !written) {
        std::remove(temp.c_str());
        fail(path, std::strerror(written ? errno : saved));
    }
#ifdef _WIN32
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::remove(temp.c_str());
        fail(path, "Error " + std::to_string(GetLastError()));
    }
#else
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        std::remove(temp.c_str());
        fail(path, std::strerror(err));
    }
#endif
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw du::FileError("Cannot open file \"" + path + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace platform
