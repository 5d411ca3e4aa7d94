// RunningDigest: a 64-bit digest (XXH64, seed 0) of bytes that come a piece at a time, the
// same however the pieces are cut. A file's bytes are digested as they are written and again
// as they are read back, so that a reader can tell that what it read is what was written
// without holding either. It guards against bytes changed by accident or by another program
// going about its own work, not against someone forging a script to match: it is no
// cryptographic hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class RunningDigest {
  public:
    RunningDigest() { reset(); }

    void add(std::string_view bytes);
    // The digest of every byte added so far; more may be added after.
    std::uint64_t value() const;
    std::uint64_t size() const { return total_; }
    void reset();

  private:
    static constexpr std::size_t kStripe = 32;

    std::uint64_t lanes_[4];
    unsigned char held_[kStripe];
    std::size_t heldBytes_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace platform
