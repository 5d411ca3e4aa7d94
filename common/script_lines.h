// ScriptLines: the cycle's ordered list of text entries. Its text is every entry followed by
// CR LF; an entry may itself hold a CR LF (an INSERT statement ends with one).
//
// The list puts three things together: its text (SpillingText: held in memory until it is
// given a file, then written into the file through a buffer of fixed size and read back from
// there), the entries' lengths while the text is held (EntryLengths: what the entries are is
// known only then), and the form template's figures of the text (PercentTally: its "%%" pairs
// and its first lone "%", kept for every list, so that the post knows its length and refuses a
// bad text before a byte goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/entry_lengths.h"
#include "common/percent_pairs.h"
#include "common/spilling_text.h"

namespace du {

class ScriptLines {
  public:
    using Keep = SpillingText::Keep;
    // The most bytes of text a list with a file holds in memory.
    static constexpr std::size_t kBufferBytes = SpillingText::kBufferBytes;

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
    void complete() { text_.complete(); }

    std::size_t count() const { return count_; }
    // Bytes of text.
    std::uint64_t size() const { return text_.size(); }
    // Whether the whole text is in memory (then text() and the entries can be had).
    bool held() const { return text_.held(); }
    // The text, for a list held in memory; std::logic_error once it went to its file.
    std::string_view text() const { return text_.text(); }
    // The entry at `index` (std::out_of_range past the end), for a list held in memory. Found
    // by walking the entries from the first: for tests and tools.
    std::string_view entry(std::size_t index) const;
    // Every entry, for a list held in memory (views into the text): for tests and tools.
    std::vector<std::string_view> entries() const;

    // The form template's figures of the text: "%%" pairs, and where the first lone "%" is.
    std::uint64_t percentPairs() const { return percents_.pairs(); }
    std::optional<std::uint64_t> lonePercent() const { return percents_.lone(); }

    // Leaves the text in the file `path`, replacing it: a temporary file of that name is put
    // in place, anything else copied in pieces. FileError naming the file.
    void leaveIn(const std::string& path) { text_.leaveIn(path); }

    // Reads the text from its first byte, a piece at a time: what went to the file, then the
    // buffer. The list must not change while it reads.
    class Reader {
      public:
        explicit Reader(const ScriptLines& lines) : text_(lines.text_) {}
        // Up to `most` bytes of the text into `into`; 0 at the end. FileError naming the file;
        // ScriptChanged, instead of the file's last bytes, when the bytes read from the file are
        // not those written into it.
        std::size_t read(char* into, std::size_t most) { return text_.read(into, most); }
        void rewind() { text_.rewind(); }

      private:
        SpillingText::Reader text_;
    };

  private:
    SpillingText text_;
    EntryLengths lengths_;  // while the text is held
    PercentTally percents_;
    std::size_t count_ = 0;
};

}  // namespace du
