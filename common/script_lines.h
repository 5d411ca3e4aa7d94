// ScriptLines: the cycle's ordered list of text entries. Its text is every entry followed by
// CR LF; an entry may itself hold a CR LF (an INSERT statement ends with one).
//
// The entries are kept as that text itself, in one growing buffer, with where each entry
// ends: text() is the buffer, not a copy of it. The buffer grows by realloc, which moves a big
// block by remapping its pages rather than copying them, so a script of many megabytes is not
// held twice while it grows.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace du {

class ScriptLines {
public:
    ScriptLines() = default;
    ScriptLines(const ScriptLines& other);
    ScriptLines& operator=(const ScriptLines& other);
    ScriptLines(ScriptLines&&) noexcept = default;
    ScriptLines& operator=(ScriptLines&&) noexcept = default;

    void add(std::string_view entry);
    // Empties the list and gives back the memory of a big script.
    void clear();
    std::size_t count() const { return ends_.size(); }
    std::string_view entry(std::size_t index) const;
    // Every entry, for reading in tests and tools (views into the buffer).
    std::vector<std::string_view> entries() const;
    std::string_view text() const { return {buffer_.get(), size_}; }
    // Bytes reserved for the text (for tests and measurements).
    std::size_t capacity() const { return capacity_; }

private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    void grow(std::size_t needed);

    std::unique_ptr<char, Free> buffer_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> ends_;  // where each entry ends in the text, before its CR LF
};

}  // namespace du
