/*
 * Appends timestamped lines to a diagnostic log file, masking registered secrets and keeping the
 * file near a byte limit. An event is stamped, flattened to one line and masked before the size
 * check, so the check counts the bytes really written. Secrets must be registered before the
 * events that might contain them, since masking happens only at write time.
 */
#include "platform/file_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/bytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/paths.h"

namespace platform {

namespace {

std::string stamp() {
    char text[64];
#ifdef _WIN32
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                  static_cast<unsigned long>(GetCurrentProcessId()));
#else
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm t{};
    localtime_r(&seconds, &t);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms),
                  static_cast<long>(getpid()));
#endif
    return text;
}

}  // namespace

FileLog::FileLog(std::string path, std::uintmax_t limitBytes)
    : path_(std::move(path)), limitBytes_(limitBytes) {}

void FileLog::hide(const std::string& secret) {
    // Strings under four characters are not stored, as masking them would blot out ordinary text.
    if (secret.size() >= 4) secrets_.push_back(secret);
}

void FileLog::event(const std::string& text) noexcept {
    try {
        std::string line = stamp();
        // Line breaks become spaces so that one event stays one line.
        for (const char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
        for (const std::string& secret : secrets_) line = du::replaceAll(line, secret, "***");
        line += "\r\n";

        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path_, ec);
        // With a limit of 1000, a 950-byte file and an 80-byte line give 1030, so the file moves
        // to ".1", replacing an earlier one. An empty file is never rotated, and a missing one
        // sets ec and is created by the append below.
        if (!ec && size > 0 && size + line.size() > limitBytes_) {
            std::filesystem::rename(path_, path_ + ".1", ec);
        }
        if (std::FILE* f = std::fopen(path_.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    } catch (...) {
        // Nothing the log does may end or change the upload.
    }
}

std::unique_ptr<FileLog> openProgramLog() {
    std::uintmax_t limit = kLogLimitBytes;
    if (const char* text = std::getenv("DATAUPLOAD_LOG_LIMIT_BYTES")) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        // The whole value must parse: "5000" is taken, while "5k" stops at the k and keeps the
        // default.
        if (*text != '\0' && *end == '\0' && value > 0) limit = value;
    }
    return std::make_unique<FileLog>(diagnosticFilePath("c:\\DataUpload.log"), limit);
}

}  // namespace platform
