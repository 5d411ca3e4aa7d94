// GrowingBlock: the memory of one big text that grows at its end, such as a day's script.
//
// Where the system allows it (64-bit Linux), the block is an address range reserved once and
// made usable as the text grows: it never moves, so growing copies nothing, and its pages are
// asked for as huge pages, so that writing a text of many megabytes costs a page fault per
// 2 MB instead of one per 4 KB. Only the pages written are taken from the system. Elsewhere
// the block grows by realloc. Either way the bytes beyond the ones written are not set.
#pragma once

#include <cstddef>

namespace platform {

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
    // capacity); the data may move only in the realloc form. Throws std::bad_alloc.
    void reserve(std::size_t needed, std::size_t kept);
    // Gives every page back to the system.
    void release();

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t reserved_ = 0;  // the whole reserved range, 0 in the realloc form
};

}  // namespace platform
