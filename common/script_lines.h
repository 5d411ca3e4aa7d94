// ScriptLines: the cycle's ordered list of text entries. Its text is every entry followed by
// CR LF; an entry may itself hold a CR LF (an INSERT statement ends with one).
//
// A list is held in memory (a query, a small script) until it is given a file: from then on its
// text goes into that file through a buffer of fixed size as the entries are added, so that a
// day's script of any size costs the program no more memory than the buffer. The text is read
// back in pieces (Reader), to be sent or copied: through the handle its file was written with,
// never by the file's name, and checked against what was written (platform::PieceReader), so
// that what another program does to the file meanwhile is never handed on as the list's text.
// What the entries are is known only while the text is in memory; the form template's count of
// "%%" pairs and its first lone "%" are kept for every list, so that the post knows its length
// and refuses a bad text before a byte goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/piece_file.h"

namespace du {

// The form template's reading of a text: each "%%" stands for one "%", and a "%" that is not
// part of such a pair is refused. Calls pair(offset) for each pair, first to last, and returns
// the offset of the first lone "%" (the pairs before it reported), or npos.
template <typename Pair>
std::size_t forEachPercentPair(std::string_view text, Pair&& pair) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t percent = text.find('%', pos);
        if (percent == std::string_view::npos) return std::string_view::npos;
        if (percent + 1 >= text.size() || text[percent + 1] != '%') return percent;
        pair(percent);
        pos = percent + 2;
    }
}

class ScriptLines {
  public:
    // What becomes of a list's file once the text is complete: put in place under its own
    // name (a diagnostic file), or removed with the list (only written when the text outgrows
    // the buffer).
    enum class Keep { kInPlace, kTemporary };
    // The most bytes of text a list with a file holds in memory.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

    ScriptLines() = default;
    ScriptLines(ScriptLines&&) noexcept = default;
    ScriptLines& operator=(ScriptLines&&) noexcept = default;
    ScriptLines(const ScriptLines&) = delete;
    ScriptLines& operator=(const ScriptLines&) = delete;

    // FileError naming the file when the list's file cannot take the text (a full disk).
    void add(std::string_view entry);
    // Empties the list, held in memory from now on; a temporary file is removed.
    void clear();
    // Empties the list, whose text goes into the file `path` from now on: written as
    // "<path>.tmp.<pid>", and with kInPlace renamed to `path` by complete().
    void clearInto(std::string path, Keep keep);
    // The text is whole: the buffer goes into the file, and a kInPlace file is put in place
    // (written even when empty). Nothing for a list held in memory. FileError naming the file.
    void complete();

    std::size_t count() const { return count_; }
    // Bytes of text.
    std::uint64_t size() const { return fileBytes_ + buffer_.size(); }
    // Whether the whole text is in memory (then text() and the entries can be had).
    bool held() const { return !spilled_; }
    // The text, for a list held in memory; std::logic_error once it went to its file.
    std::string_view text() const;
    // The entry at `index` (std::out_of_range past the end), for a list held in memory. Found
    // by walking the entries from the first: for tests and tools.
    std::string_view entry(std::size_t index) const;
    // Every entry, for a list held in memory (views into the text): for tests and tools.
    std::vector<std::string_view> entries() const;

    // The form template's figures of the text: "%%" pairs, and where the first lone "%" is.
    std::uint64_t percentPairs() const { return percentPairs_; }
    std::optional<std::uint64_t> lonePercent() const { return lonePercent_; }

    // Leaves the text in the file `path`, replacing it: a temporary file of that name is put
    // in place, anything else copied in pieces. FileError naming the file.
    void leaveIn(const std::string& path);

    // Reads the text from its first byte, a piece at a time: what went to the file, then the
    // buffer. The list must not change while it reads.
    class Reader {
      public:
        explicit Reader(const ScriptLines& lines);
        // Up to `most` bytes of the text into `into`; 0 at the end. FileError naming the file;
        // ScriptChanged, instead of the file's last bytes, when the bytes read from the file are
        // not those written into it.
        std::size_t read(char* into, std::size_t most);
        void rewind();

      private:
        const ScriptLines& lines_;
        std::optional<platform::PieceReader> file_;
        std::uint64_t fileAt_ = 0;
        std::size_t bufferAt_ = 0;
    };

  private:
    void append(std::string_view entry);
    // Writes the buffer into the file (made at the first time) and empties it.
    void spill();
    [[noreturn]] void fileFailed(const platform::FileFailure& failure);

    std::string buffer_;
    std::string path_;  // empty: held in memory, without bound
    Keep keep_ = Keep::kTemporary;
    platform::PieceFile file_;
    bool spilled_ = false;
    std::uint64_t fileBytes_ = 0;
    // Each entry's length while the text is held, 7 bits a byte, lowest first, the high bit
    // set on all but the last byte: one or two bytes for a statement.
    std::vector<unsigned char> lengths_;
    std::size_t count_ = 0;
    std::uint64_t percentPairs_ = 0;
    std::optional<std::uint64_t> lonePercent_;
};

}  // namespace du
