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

#include "platform/growing_block.h"

namespace du {

class ScriptLines {
public:
    ScriptLines() = default;
    ScriptLines(const ScriptLines& other);
    ScriptLines& operator=(const ScriptLines& other);
    ScriptLines(ScriptLines&& other) noexcept;
    ScriptLines& operator=(ScriptLines&& other) noexcept;

    void add(std::string_view entry);
    // Empties the list and gives back the memory of a big script.
    void clear();
    std::size_t count() const { return ends_.size(); }
    std::string_view entry(std::size_t index) const;
    // Every entry, for reading in tests and tools (views into the buffer).
    std::vector<std::string_view> entries() const;
    std::string_view text() const { return {block_.data(), size_}; }
    // Bytes reserved for the text (for tests and measurements).
    std::size_t capacity() const { return block_.capacity(); }

private:
    platform::GrowingBlock block_;
    std::size_t size_ = 0;
    std::vector<std::size_t> ends_;  // where each entry ends in the text, before its CR LF
};

}  // namespace du
