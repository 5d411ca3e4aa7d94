#include "common/log.h"

namespace du {

namespace {

class NoLog final : public Log {
  public:
    void event(const std::string&) noexcept override {}
};

}  // namespace

Log& Log::none() {
    static NoLog log;
    return log;
}

std::string logExcerpt(const std::string& text, std::size_t maxBytes) {
    std::string out = text.substr(0, maxBytes);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    if (out.size() < text.size()) {
        // The cut may fall inside a double-byte character: end at the last ASCII byte.
        while (!out.empty() && static_cast<unsigned char>(out.back()) >= 0x80) out.pop_back();
        out += "...";
    }
    // A reply's closing line break says nothing on a log line.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace du
