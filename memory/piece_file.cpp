#include "memory/piece_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

std::string temporaryNameOf(const std::string& path) {
#ifdef _WIN32
    return path + ".tmp." + std::to_string(GetCurrentProcessId());
#else
    return path + ".tmp." + std::to_string(getpid());
#endif
}

PieceFile::PieceFile(std::string path) : path_(std::move(path)), temp_(temporaryNameOf(path_)) {
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) failed(path_, errno);
    // The callers write pieces of a megabyte or so: straight to the system, and what was
    // written can be read at once.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

PieceFile::~PieceFile() { discard(); }

PieceFile::PieceFile(PieceFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      file_(std::exchange(other.file_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      placed_(std::exchange(other.placed_, false)) {
    other.temp_.clear();
}

PieceFile& PieceFile::operator=(PieceFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temp_ = std::exchange(other.temp_, {});
        file_ = std::exchange(other.file_, nullptr);
        size_ = std::exchange(other.size_, 0);
        placed_ = std::exchange(other.placed_, false);
    }
    return *this;
}

void PieceFile::failed(const std::string& file, int error) {
    const std::string why = std::strerror(error);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    throw FileFailure(file, why);
}

void PieceFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (file_ == nullptr) throw FileFailure(path_, "the file is closed");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed(path_, errno);
    size_ += bytes.size();
}

void PieceFile::close() {
    if (file_ == nullptr) return;
    std::FILE* file = std::exchange(file_, nullptr);
    if (std::fclose(file) != 0) failed(path_, errno);
}

void PieceFile::putInPlace() {
    if (placed_) return;
    close();
    if (temp_.empty()) throw FileFailure(path_, "the file was not written");
#ifdef _WIN32
    if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const std::string why = "Error " + std::to_string(GetLastError());
        std::remove(temp_.c_str());
        temp_.clear();
        throw FileFailure(path_, why);
    }
#else
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) failed(path_, errno);
#endif
    placed_ = true;
}

void PieceFile::discard() {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    if (!placed_ && !temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
}

PieceReader::PieceReader(const std::string& name) : name_(name) {
    file_ = std::fopen(name.c_str(), "rb");
    if (file_ == nullptr) throw FileFailure(name, std::strerror(errno));
}

PieceReader::~PieceReader() {
    if (file_ != nullptr) std::fclose(file_);
}

std::size_t PieceReader::read(char* into, std::size_t most) {
    const std::size_t got = std::fread(into, 1, most, file_);
    if (got < most && std::ferror(file_)) throw FileFailure(name_, std::strerror(errno));
    return got;
}

void PieceReader::rewind() {
    std::clearerr(file_);
    if (std::fseek(file_, 0, SEEK_SET) != 0) throw FileFailure(name_, std::strerror(errno));
}

}  // namespace platform
