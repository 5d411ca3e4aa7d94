// The form fields of a post to the trial server, read from the multipart body as it arrives.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <mutex>

#include "trial/endpoints.h"

namespace trial {

// The bytes of form fields the server holds at once, all requests together.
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

      private:
        BodyMemory& memory_;
        std::size_t taken_ = 0;
    };

  private:
    std::mutex mutex_;
    const std::size_t limit_;
    std::size_t held_ = 0;
};

enum class FormRead {
    Whole,         // the body was read to its end
    TooLarge,      // its fields grew past the limit; the rest is left unread
    NoRoom,        // the bodies held at once would pass their limit; the rest is left unread
    LoginRefused,  // the login fields came before the script and are wrong; the rest is unread
    Broken,        // it ended early, stalled, or is no multipart body the library can parse
};

// Reads the fields user_name, password and sql into `form`, each field's text held once
// (other fields are read past, a field sent again keeps its first text). A body that is no
// multipart form is read past and leaves the form empty. `maxBytes` bounds the body's bytes;
// the fields' texts are held in `share`. When both login fields came before the sql field,
// `loginWrong` is asked before the script is read, and the script is not read when it says so.
// `arrived`, when given, is told the size of each piece of the body as it is read.
FormRead readForm(const httplib::Request& request, const httplib::ContentReader& reader,
                  std::size_t maxBytes, BodyMemory::Share& share,
                  const std::function<bool(const Form&)>& loginWrong, Form& form,
                  const std::function<void(std::size_t)>& arrived = {});

}  // namespace trial
