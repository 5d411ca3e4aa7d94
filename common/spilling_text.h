// SpillingText: a text written from its first byte to its last, held in memory (a query, a
// small script) until it is given a file: from then on it goes into that file through a buffer
// of fixed size as it grows, so that a day's script of any size costs the program no more
// memory than the buffer. It is read back in pieces (Reader): through the handle its file was
// written with, never by the file's name, and checked against what was written
// (platform::PieceReader), so that what another program does to the file meanwhile is never
// handed on as the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "memory/piece_file.h"

namespace du {

class SpillingText {
  public:
    // What becomes of the file once the text is complete: put in place under its own name (a
    // diagnostic file), or removed with the text (only written when the text outgrows the
    // buffer).
    enum class Keep { kInPlace, kTemporary };
    // The most bytes of a text with a file held in memory.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

    SpillingText() = default;
    SpillingText(SpillingText&&) noexcept = default;
    SpillingText& operator=(SpillingText&&) noexcept = default;
    SpillingText(const SpillingText&) = delete;
    SpillingText& operator=(const SpillingText&) = delete;

    // Appends `line` and CR LF. FileError naming the file when it cannot take the text (a full
    // disk). `line` must not point into this text.
    void appendLine(std::string_view line);
    // Whether `bytes` points into the part of the text held in memory.
    bool holds(std::string_view bytes) const {
        return !buffer_.empty() && bytes.data() >= buffer_.data() &&
               bytes.data() < buffer_.data() + buffer_.size();
    }
    // Empties the text, held in memory from now on; a temporary file is removed.
    void clear();
    // Empties the text, which goes into the file `path` from now on: written as
    // "<path>.tmp.<pid>", and with kInPlace renamed to `path` by complete().
    void clearInto(std::string path, Keep keep);
    // The text is whole: the buffer goes into the file, and a kInPlace file is put in place
    // (written even when empty). Nothing for a text held in memory. FileError naming the file.
    void complete();

    // Bytes of text.
    std::uint64_t size() const { return fileBytes_ + buffer_.size(); }
    // Whether the whole text is in memory.
    bool held() const { return !spilled_; }
    // The text, when held; std::logic_error once it went to its file.
    std::string_view text() const;

    // Leaves the text in the file `path`, replacing it: a temporary file of that name is put
    // in place, anything else copied in pieces. FileError naming the file.
    void leaveIn(const std::string& path);

    // Reads the text from its first byte, a piece at a time: what went to the file, then the
    // buffer. The text must not change while it reads.
    class Reader {
      public:
        explicit Reader(const SpillingText& text);
        // Up to `most` bytes of the text into `into`; 0 at the end. FileError naming the file;
        // ScriptChanged, instead of the file's last bytes, when the bytes read from the file are
        // not those written into it.
        std::size_t read(char* into, std::size_t most);
        void rewind();

      private:
        const SpillingText& text_;
        std::optional<platform::PieceReader> file_;
        std::uint64_t fileAt_ = 0;
        std::size_t bufferAt_ = 0;
    };

  private:
    // Writes the buffer into the file (made at the first time) and empties it.
    void spill();
    [[noreturn]] void fileFailed(const platform::FileFailure& failure);

    std::string buffer_;
    std::string path_;  // empty: held in memory, without bound
    Keep keep_ = Keep::kTemporary;
    platform::PieceFile file_;
    bool spilled_ = false;
    std::uint64_t fileBytes_ = 0;
};

}  // namespace du
