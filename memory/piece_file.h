// PieceFile: a file written from its first byte to its last a piece at a time, and read back a
// piece at a time: where a text too large to hold in memory is kept (a day's script, a long
// reply).
//
// It is written under "<path>.tmp.<pid>" and then either put in place under its own name,
// replacing the file there (a reader never sees half of it), or removed. A run ended while
// writing it leaves the temporary name, which start-up cleans up as it does for every
// diagnostic file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A file that could not be created, written, put in place or read: its name and the
// system's reason ("No space left on device").
class FileFailure : public std::runtime_error {
  public:
    FileFailure(std::string file, std::string why)
        : std::runtime_error(file + ": " + why), file(std::move(file)), why(std::move(why)) {}
    std::string file;
    std::string why;
};

// "<path>.tmp.<pid>": the name under which this process writes the file `path`.
std::string temporaryNameOf(const std::string& path);

class PieceFile {
  public:
    PieceFile() = default;
    // Creates "<path>.tmp.<pid>" empty (replacing one of that name). FileFailure naming `path`.
    explicit PieceFile(std::string path);
    // Removes the temporary file if it is still there.
    ~PieceFile();
    PieceFile(PieceFile&& other) noexcept;
    PieceFile& operator=(PieceFile&& other) noexcept;
    PieceFile(const PieceFile&) = delete;
    PieceFile& operator=(const PieceFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    // Appends the bytes. FileFailure naming the file written (the disk full, for one).
    void write(std::string_view bytes);
    std::uint64_t size() const { return size_; }
    // Ends the writing; the file keeps its temporary name. FileFailure as for write.
    void close();
    // Ends the writing and renames the file to its own name, replacing the file there.
    // FileFailure naming `path`; the temporary file is then removed.
    void putInPlace();
    // Removes the file, best effort (a temporary one, or the one put in place: not).
    void discard();

    const std::string& path() const { return path_; }
    // Where its bytes are now: the temporary name, or its own once put in place.
    const std::string& name() const { return placed_ ? path_ : temp_; }
    bool placed() const { return placed_; }

  private:
    [[noreturn]] void failed(const std::string& file, int error);

    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    bool placed_ = false;
};

// Reads a file from its first byte, a piece at a time.
class PieceReader {
  public:
    // FileFailure naming `name` when it cannot be opened.
    explicit PieceReader(const std::string& name);
    ~PieceReader();
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // Up to `most` bytes into `into`; 0 at the end. FileFailure when the system fails.
    std::size_t read(char* into, std::size_t most);
    // Back to the first byte.
    void rewind();

  private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

}  // namespace platform
