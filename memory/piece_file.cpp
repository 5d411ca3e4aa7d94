#include "memory/piece_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The C library's words for a full disk, a refusal or a missing folder, as its own file calls
// said them before; other failures by their number.
std::string reasonOf(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::strerror(EACCES);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::strerror(ENOENT);
        default:
            return "Error " + std::to_string(error);
    }
}

std::string lastReason() { return reasonOf(GetLastError()); }

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// "<temporary folder>\DataUpload-<pid>-<n>.send": a name no other process uses.
std::string twinName() {
    static std::atomic<unsigned> made{0};
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    const std::string base =
        length > 0 && length < sizeof folder ? std::string(folder, length) : std::string(".\\");
    return base + "DataUpload-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(made++) + ".send";
}

// All of `bytes` at `offset`; false with GetLastError() set when the system fails.
bool writeAllAt(HANDLE file, std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        OVERLAPPED where = at(offset);
        DWORD wrote = 0;
        const auto most = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(file, bytes.data(), most, &wrote, &where)) return false;
        if (wrote == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        bytes.remove_prefix(wrote);
        offset += wrote;
    }
    return true;
}
#else
std::string lastReason() { return std::strerror(errno); }
#endif

}  // namespace

std::string temporaryNameOf(const std::string& path) {
#ifdef _WIN32
    return path + ".tmp." + std::to_string(GetCurrentProcessId());
#else
    return path + ".tmp." + std::to_string(getpid());
#endif
}

PieceFile::PieceFile(std::string path, Use use)
    : path_(std::move(path)), temp_(temporaryNameOf(path_)), readBack_(use == Use::kReadBack) {
#ifdef _WIN32
    const HANDLE file = CreateFileA(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        temp_.clear();
        throw FileFailure(path_, lastReason());
    }
    file_ = reinterpret_cast<std::intptr_t>(file);
    if (readBack_) {
        // In the system's folder for temporary files, beside nothing of the program's; shared
        // with nobody, and gone with its handle however the process ends.
        const HANDLE twin =
            CreateFileA(twinName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (twin == INVALID_HANDLE_VALUE) failed(path_, lastReason());
        twin_ = reinterpret_cast<std::intptr_t>(twin);
    }
#else
    const int fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        temp_.clear();
        throw FileFailure(path_, lastReason());
    }
    file_ = fd;
#endif
}

PieceFile::~PieceFile() { discard(); }

PieceFile::PieceFile(PieceFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, {})),
      file_(std::exchange(other.file_, kNoHandle)),
      twin_(std::exchange(other.twin_, kNoHandle)),
      readBack_(std::exchange(other.readBack_, false)),
      size_(std::exchange(other.size_, 0)),
      digest_(std::exchange(other.digest_, {})),
      placed_(std::exchange(other.placed_, false)) {}

PieceFile& PieceFile::operator=(PieceFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temp_ = std::exchange(other.temp_, {});
        file_ = std::exchange(other.file_, kNoHandle);
        twin_ = std::exchange(other.twin_, kNoHandle);
        readBack_ = std::exchange(other.readBack_, false);
        size_ = std::exchange(other.size_, 0);
        digest_ = std::exchange(other.digest_, {});
        placed_ = std::exchange(other.placed_, false);
    }
    return *this;
}

void PieceFile::closeHandles() {
    for (std::intptr_t* handle : {&file_, &twin_}) {
        if (*handle == kNoHandle) continue;
#ifdef _WIN32
        CloseHandle(asHandle(std::exchange(*handle, kNoHandle)));
#else
        ::close(static_cast<int>(std::exchange(*handle, kNoHandle)));
#endif
    }
}

void PieceFile::failed(const std::string& file, const std::string& why) {
    closeHandles();
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    throw FileFailure(file, why);
}

void PieceFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (file_ == kNoHandle || placed_) throw FileFailure(path_, "the file is closed");
        // Straight to the system: what was written can be read back at once.
#ifdef _WIN32
    // At offsets of their own: the reads move the twin's position.
    if (!writeAllAt(asHandle(file_), size_, bytes)) failed(path_, lastReason());
    if (twin_ != kNoHandle && !writeAllAt(asHandle(twin_), size_, bytes))
        failed(path_, lastReason());
#else
    for (std::string_view left = bytes; !left.empty();) {
        const ssize_t wrote = ::write(static_cast<int>(file_), left.data(), left.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) failed(path_, lastReason());
        if (wrote == 0) failed(path_, std::strerror(ENOSPC));
        left.remove_prefix(static_cast<std::size_t>(wrote));
    }
#endif
    // Only what is read back is checked against its digest (a reply file, written only, is not).
    if (readBack_) digest_.add(bytes);
    size_ += bytes.size();
}

void PieceFile::putInPlace() {
    if (placed_) return;
    if (temp_.empty() || file_ == kNoHandle) throw FileFailure(path_, "the file was not written");
#ifdef _WIN32
    // Closed first: Windows renames no file that is open. What is read back is the twin.
    CloseHandle(asHandle(std::exchange(file_, kNoHandle)));
    if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
        failed(path_, lastReason());
#else
    // The handle stays open: what is read back is this file, whatever gets its name later.
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) failed(path_, lastReason());
#endif
    placed_ = true;
}

void PieceFile::close() { closeHandles(); }

void PieceFile::discard() {
    closeHandles();
    if (!placed_ && !temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
}

std::size_t PieceFile::readAt(std::uint64_t offset, char* into, std::size_t most) const {
    const std::string& file = name();
#ifdef _WIN32
    const std::intptr_t source = twin_;
#else
    const std::intptr_t source = file_;
#endif
    if (!readBack_) throw FileFailure(file, "the file is written only");
    if (source == kNoHandle) throw FileFailure(file, "the file is closed");
    if (offset >= size_) return 0;
    most = static_cast<std::size_t>(std::min<std::uint64_t>(most, size_ - offset));
#ifdef _WIN32
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(most, 1u << 30));
    if (!ReadFile(asHandle(source), into, asked, &got, &where)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        throw FileFailure(file, lastReason());
    }
    return got;
#else
    for (;;) {
        const ssize_t got =
            ::pread(static_cast<int>(source), into, most, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileFailure(file, lastReason());
        return static_cast<std::size_t>(got);
    }
#endif
}

std::size_t PieceReader::read(char* into, std::size_t most) {
    const std::uint64_t written = file_.size();
    if (at_ >= written || most == 0) return 0;
    const std::size_t got = file_.readAt(at_, into, most);
    if (got == 0) throw FileFailure(file_.name(), "the file is shorter than what was written");
    digest_.add({into, got});
    at_ += got;
    if (at_ == written && digest_.value() != file_.digest())
        throw FileChanged(file_.name(), "another program changed it while it was read");
    return got;
}

void PieceReader::rewind() {
    at_ = 0;
    digest_.reset();
}

}  // namespace platform
