// The bytes of form fields the trial server holds at once, all requests together.
#pragma once

#include <cstddef>
#include <mutex>

namespace trial {

class BodyMemory {
  public:
    explicit BodyMemory(std::size_t limit) : limit_(limit) {}

    // One request's share, given back when it ends.
    class Share {
      public:
        explicit Share(BodyMemory& memory) : memory_(memory) {}
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        // False, taking nothing, when the bytes would pass the limit.
        bool take(std::size_t bytes);
        // Bytes no longer held (a streamed script's statements once run); at most those taken.
        void giveBack(std::size_t bytes);

      private:
        BodyMemory& memory_;
        std::size_t taken_ = 0;
    };

  private:
    std::mutex mutex_;
    const std::size_t limit_;
    std::size_t held_ = 0;
};

}  // namespace trial
