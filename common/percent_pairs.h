// The form template's reading of a text: each "%%" stands for one "%", and a "%" that is not
// part of such a pair is refused before a byte is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace du {

// Calls pair(offset) for each "%%" pair of `text`, first to last, and returns the offset of the
// first lone "%" (the pairs before it reported), or npos.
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

// The figures of a text that comes a line at a time, for a post that must know its length
// before it sends and refuse a bad text before its first byte: the "%%" pairs, and where the
// first lone "%" stands. A pair never spans two lines: the CR LF between them parts them.
class PercentTally {
  public:
    // A line of the text that starts at offset `at`.
    void add(std::string_view line, std::uint64_t at) {
        const std::size_t lone = forEachPercentPair(line, [&](std::size_t) { ++pairs_; });
        // The pairs after a lone "%" need no count: the text is refused whatever they are.
        if (lone != std::string_view::npos && !lone_) lone_ = at + lone;
    }
    void clear() {
        pairs_ = 0;
        lone_.reset();
    }

    std::uint64_t pairs() const { return pairs_; }
    std::optional<std::uint64_t> lone() const { return lone_; }

  private:
    std::uint64_t pairs_ = 0;
    std::optional<std::uint64_t> lone_;
};

}  // namespace du
