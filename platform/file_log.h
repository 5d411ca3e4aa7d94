// The cycle log as a file: "DataUpload.log" beside the diagnostic files, appended one line per
// event, renamed to "DataUpload.log.1" (replacing the older one) when the next line would take
// it past its size limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"

namespace platform {

class FileLog final : public du::Log {
  public:
    FileLog(std::string path, std::uintmax_t limitBytes);

    // A text that must never reach the file (a password): written as "***" wherever it
    // appears. Texts shorter than 4 bytes are not searched for: they would blot out figures,
    // and nothing the program logs carries a password by design.
    void hide(const std::string& secret);

    // Local date and time, process id, the text; CR LF. Failures are swallowed.
    void event(const std::string& text) noexcept override;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::uintmax_t limitBytes_;
    std::vector<std::string> secrets_;
};

inline constexpr std::uintmax_t kLogLimitBytes = 1024 * 1024;

// The program's log at its place (the diagnostic files' folder rule). The size limit is 1 MB,
// or DATAUPLOAD_LOG_LIMIT_BYTES where tests set a smaller one.
std::unique_ptr<FileLog> openProgramLog();

}  // namespace platform
