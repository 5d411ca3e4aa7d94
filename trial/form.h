// The form fields of a post to the trial server, read from the multipart body as it arrives.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>

#include "trial/body_memory.h"
#include "trial/endpoints.h"

namespace trial {

// Where the sql field goes when it is read as it arrives instead of held: `begin` when it starts,
// told whether both login fields came before it (and were found right), then `take` with its
// bytes; false from `take` stops the read.
struct SqlStream {
    std::function<void(const Form& form, bool loginChecked)> begin;
    std::function<bool(const char* data, std::size_t size)> take;
};

enum class FormRead {
    Whole,         // the body was read to its end
    TooLarge,      // its fields grew past the limit; the rest is left unread
    NoRoom,        // the bodies held at once would pass their limit; the rest is left unread
    LoginRefused,  // the login fields came before the script and are wrong; the rest is unread
    Broken,        // it ended early, stalled, or is no multipart body the library can parse
    Stopped,       // the sql field's stream stopped it; the rest is unread
};

// Reads the fields user_name, password and sql into `form`, each field's text held once
// (other fields are read past, a field sent again keeps its first text). A body that is no
// multipart form is read past and leaves the form empty. `maxBytes` bounds the body's bytes;
// the fields' texts are held in `share`. When both login fields came before the sql field,
// `loginWrong` is asked before the script is read, and the script is not read when it says so.
// `arrived`, when given, is told the size of each piece of the body as it is read. With `sql`,
// the sql field goes there as it arrives, not into the form nor the share.
FormRead readForm(const httplib::Request& request, const httplib::ContentReader& reader,
                  std::size_t maxBytes, BodyMemory::Share& share,
                  const std::function<bool(const Form&)>& loginWrong, Form& form,
                  const std::function<void(std::size_t)>& arrived = {},
                  const SqlStream* sql = nullptr);

}  // namespace trial
