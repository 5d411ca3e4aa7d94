#include "platform/files.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "common/errors.h"

namespace platform {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw du::FileError::cannotCreate(path, why);
}

std::string temporaryName(const std::string& path) {
#ifdef _WIN32
    return path + ".tmp." + std::to_string(GetCurrentProcessId());
#else
    return path + ".tmp." + std::to_string(getpid());
#endif
}

// The process id a leftover's name ends with, when it is one this system can have: a number
// that does not fit (a foreign file, or one from another kind of system) is no id.
std::optional<std::uint64_t> processIdOf(const std::string& digits) {
#ifdef _WIN32
    constexpr std::uint64_t kLargest = std::numeric_limits<DWORD>::max();
#else
    constexpr std::uint64_t kLargest = std::numeric_limits<pid_t>::max();
#endif
    std::uint64_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid == 0 || pid > kLargest)
        return {};
    return pid;
}

bool processRunning(std::uint64_t pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

}  // namespace

std::vector<std::string> removeLeftoverTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    const fs::path file(path);
    const std::string prefix = file.filename().string() + ".tmp.";
    std::error_code error;
    // Nothing found here may stop the program: a folder that cannot be read, a name this
    // code page cannot spell, a number that is no process id each leave the file alone.
    for (fs::directory_iterator entry(file.has_parent_path() ? file.parent_path() : fs::path("."),
                                      error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
        try {
            const std::string name = entry->path().filename().string();
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string digits = name.substr(prefix.size());
            if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
            const auto pid = processIdOf(digits);
            if (!pid || processRunning(*pid)) continue;
            std::error_code notRemoved;
            if (fs::remove(entry->path(), notRemoved)) removed.push_back(name);
        } catch (const std::system_error&) {
        }
    }
    return removed;
}

void writeFileReplacing(const std::string& path, std::string_view bytes) {
    writeFileReplacing(path, {bytes});
}

void writeFileReplacing(const std::string& path, std::initializer_list<std::string_view> pieces) {
    const std::string temp = temporaryName(path);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) fail(path, std::strerror(errno));
    // An empty piece may come without a buffer (an empty ScriptLines has none), and fwrite
    // must not be handed a null pointer even for no bytes.
    bool written = true;
    for (const std::string_view bytes : pieces)
        written = written &&
                  (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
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
