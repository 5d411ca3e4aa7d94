// The cycle log: what the program did, one event per line, for the people who support the
// stores. Writing it is best effort: an implementation never throws and never changes what
// the upload does. Texts are ANSI bytes; never pass a password or a URL with its query.
#pragma once

#include <string>

namespace du {

class Log {
  public:
    virtual ~Log() = default;
    // One event; line breaks in the text become spaces.
    virtual void event(const std::string& text) noexcept = 0;

    // A log that writes nothing: for the parts that run without one (tests, tools).
    static Log& none();
};

// A reply or other outside text cut to a readable length for one log line.
std::string logExcerpt(const std::string& text, std::size_t maxBytes = 200);

}  // namespace du
