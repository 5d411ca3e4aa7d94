// PieceFile: a file written from its first byte to its last a piece at a time, and read back a
// piece at a time: where a text too large to hold in memory is kept (a day's script, a long
// reply).
//
// It is written under "<path>.tmp.<pid>" and then either put in place under its own name,
// replacing the file there (a reader never sees half of it), or removed. A run ended while
// writing it leaves the temporary name, which start-up cleans up as it does for every
// diagnostic file.
//
// What is read back is what was written, whatever other programs do meanwhile. It is never
// opened again by name, so a file renamed over its name (another copy of the program writing
// the same diagnostic file) is not read. On Linux it is read through the handle it was written
// with, and a digest of the bytes written is checked against the bytes read, so that a change
// made in place (anyone may write the file) is found before the last byte read is handed over.
// On Windows nobody else may open what is read: the bytes also go to a private twin, open to
// this process only and gone when it closes, from which they are read back, so that the file
// under the name stays free for others to read and replace (Windows replaces no file that is
// open); the digest is checked there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "memory/running_digest.h"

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

// The bytes read back are not those written: another program changed the file meanwhile.
class FileChanged : public FileFailure {
  public:
    using FileFailure::FileFailure;
};

// "<path>.tmp.<pid>": the name under which this process writes the file `path`.
std::string temporaryNameOf(const std::string& path);

class PieceFile {
  public:
    // Whether the bytes will be read back (a script to be sent), or only left for others (a
    // reply file), which needs no twin.
    enum class Use { kReadBack, kWriteOnly };

    PieceFile() = default;
    // Creates "<path>.tmp.<pid>" empty (replacing one of that name), open for writing (and
    // reading back). FileFailure naming `path`.
    explicit PieceFile(std::string path, Use use = Use::kReadBack);
    // Closes it and removes the temporary file if it is still there.
    ~PieceFile();
    PieceFile(PieceFile&& other) noexcept;
    PieceFile& operator=(PieceFile&& other) noexcept;
    PieceFile(const PieceFile&) = delete;
    PieceFile& operator=(const PieceFile&) = delete;

    bool isOpen() const { return file_ != kNoHandle || twin_ != kNoHandle; }
    // Appends the bytes. FileFailure naming the file written (the disk full, for one).
    void write(std::string_view bytes);
    std::uint64_t size() const { return size_; }
    // The digest of every byte written so far (of a file to be read back).
    std::uint64_t digest() const { return digest_.value(); }
    // Renames the file to its own name, replacing the file there; it can still be read back,
    // no more written. FileFailure naming `path`; the temporary file is then removed.
    void putInPlace();
    // Lets go of the file, which keeps its name (temporary, or its own once put in place): it
    // can be neither written nor read back any more.
    void close();
    // Closes it and removes it, best effort (a temporary one, or the one put in place: not).
    void discard();

    const std::string& path() const { return path_; }
    // Where its bytes are now: the temporary name, or its own once put in place.
    const std::string& name() const { return placed_ ? path_ : temp_; }
    bool placed() const { return placed_; }

    // Up to `most` bytes from `offset` (at most to what was written), without moving where the
    // writing goes on. FileFailure naming the file when it is closed, written only, or the
    // system fails.
    std::size_t readAt(std::uint64_t offset, char* into, std::size_t most) const;

  private:
    // An fd or a HANDLE; -1 is neither (INVALID_HANDLE_VALUE is -1 too).
    static constexpr std::intptr_t kNoHandle = -1;

    [[noreturn]] void failed(const std::string& file, const std::string& why);
    void closeHandles();

    std::string path_;
    std::string temp_;
    // The file under its temporary name, then its own (on Linux also what is read back).
    std::intptr_t file_ = kNoHandle;
    // Windows: the private twin that is read back.
    std::intptr_t twin_ = kNoHandle;
    bool readBack_ = false;
    std::uint64_t size_ = 0;
    RunningDigest digest_;
    bool placed_ = false;
};

// Reads a PieceFile from its first byte, a piece at a time, through the file's own handle. The
// read that reaches the end of what was written compares the digest of every byte read with
// the file's and throws FileChanged instead of handing those last bytes over when they differ.
class PieceReader {
  public:
    explicit PieceReader(const PieceFile& file) : file_(file) {}

    // Up to `most` bytes into `into`; 0 at the end of what was written. FileFailure when the
    // system fails or the file is shorter than what was written; FileChanged as above.
    std::size_t read(char* into, std::size_t most);
    // Back to the first byte.
    void rewind();
    std::uint64_t position() const { return at_; }

  private:
    const PieceFile& file_;
    std::uint64_t at_ = 0;
    RunningDigest digest_;
};

}  // namespace platform
