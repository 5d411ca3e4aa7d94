// The lengths of a text's entries, each followed by CR LF in the text, kept so that the
// entries can be found again: 7 bits a byte, lowest first, the high bit set on all but the last
// byte, so that a statement's length takes one or two bytes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace du {

class EntryLengths {
  public:
    void add(std::size_t length);
    // Empties the list and gives its memory back.
    void clear();
    bool empty() const { return bytes_.empty(); }

    // The entry at `index` of `text`, which holds at least index + 1 of the entries (found by
    // walking them from the first).
    std::string_view entry(std::string_view text, std::size_t index) const;
    // The first `count` entries of `text` (views into it).
    std::vector<std::string_view> entries(std::string_view text, std::size_t count) const;

  private:
    std::vector<unsigned char> bytes_;
};

}  // namespace du
