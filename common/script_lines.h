// ScriptLines: the cycle's ordered list of text entries. Its text is every entry followed by
// CR LF; an entry may itself hold a CR LF (an INSERT statement ends with one).
//
// The entries are kept as that text itself, in one growing block, with where each entry
// ends: text() is the block, not a copy of it. A big script's block grows in place (see
// platform::GrowingBlock), so a script of many megabytes is neither held twice nor copied
// while it grows.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "memory/growing_block.h"

namespace du {

class ScriptLines {
  public:
    ScriptLines() = default;
    ScriptLines(const ScriptLines& other);
    ScriptLines& operator=(const ScriptLines& other);
    ScriptLines(ScriptLines&& other) noexcept;
    ScriptLines& operator=(ScriptLines&& other) noexcept;

    // AppError when the text would outgrow what the process can hold.
    void add(std::string_view entry);
    // Empties the list and gives back the memory of a big script.
    void clear();
    std::size_t count() const { return count_; }
    // The entry at `index` (std::out_of_range past the end). Found by walking the entries
    // from the first: for tests and tools, not for a loop over a day's script.
    std::string_view entry(std::size_t index) const;
    // Every entry, for reading in tests and tools (views into the buffer).
    std::vector<std::string_view> entries() const;
    std::string_view text() const { return {block_.data(), size_}; }
    // Bytes reserved for the text (for tests and measurements).
    std::size_t capacity() const { return block_.capacity(); }

  private:
    // Makes room for `needed` bytes of text, keeping those written; AppError when the text
    // cannot be held at all.
    void grow(std::size_t needed);

    platform::GrowingBlock block_;
    std::size_t size_ = 0;
    // Each entry's length, 7 bits a byte, lowest first, the high bit set on all but the last
    // byte: one or two bytes for a statement, where a position would take eight.
    std::vector<unsigned char> lengths_;
    std::size_t count_ = 0;
};

}  // namespace du
