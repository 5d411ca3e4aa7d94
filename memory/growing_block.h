// GrowingBlock: the memory of one big text that grows at its end, such as a day's script.
//
// Once the text passes 2 MB, the block is an address range reserved once and made usable as
// the text grows: it never moves, so growing copies nothing and never needs two blocks at once.
// On 64-bit Linux its pages are asked for as huge pages, so that writing a text of many
// megabytes costs a page fault per 2 MB instead of one per 4 KB. On Windows the range is half
// of what the process's address space holds (1 GiB in the 2 GiB of a 32-bit process), and a
// text that outgrows it fails with BlockTooLarge instead of exhausting the address space. Only
// the pages written are taken from the system. Smaller texts, and systems that give no range,
// grow by realloc. Either way the bytes beyond the ones written are not set.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace platform {

// A text larger than the address range this process can give it.
class BlockTooLarge : public std::length_error {
  public:
    BlockTooLarge(std::size_t needed, std::size_t limit)
        : std::length_error("block too large"), needed(needed), limit(limit) {}
    std::size_t needed;  // bytes
    std::size_t limit;   // bytes
};

class GrowingBlock {
  public:
    GrowingBlock() = default;
    ~GrowingBlock() { release(); }
    GrowingBlock(const GrowingBlock&) = delete;
    GrowingBlock& operator=(const GrowingBlock&) = delete;
    GrowingBlock(GrowingBlock&& other) noexcept;
    GrowingBlock& operator=(GrowingBlock&& other) noexcept;

    char* data() const { return data_; }
    // Bytes usable from data().
    std::size_t capacity() const { return capacity_; }
    // Makes at least `needed` bytes usable, keeping the first `kept` bytes (kept <= the
    // capacity); the data may move only in the realloc form. Throws std::bad_alloc, or
    // BlockTooLarge where the reserved range is the limit.
    void reserve(std::size_t needed, std::size_t kept);
    // Gives every page back to the system.
    void release();

    // The most bytes that any block of the process may hold, 0 for no limit but the system's:
    // a block asked to grow beyond it throws BlockTooLarge. Set once, at the start.
    static void setLimit(std::size_t bytes) { limit_ = bytes; }

  private:
    // Moves the first `kept` bytes into `range`, a fresh reserved range of `reserved` bytes
    // whose first `usable` are usable, and lets the old block go.
    void adopt(char* range, std::size_t usable, std::size_t reserved, std::size_t kept);

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t reserved_ = 0;  // the whole reserved range, 0 in the realloc form
    static inline std::size_t limit_ = 0;
};

}  // namespace platform
