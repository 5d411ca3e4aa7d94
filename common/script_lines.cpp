#include "common/script_lines.h"

#include "common/bytes.h"

namespace du {

std::string ScriptLines::text() const {
    std::size_t size = 0;
    for (const auto& entry : entries_) size += entry.size() + kCrLf.size();
    std::string out;
    out.reserve(size);
    for (const auto& entry : entries_) {
        out += entry;
        out += kCrLf;
    }
    return out;
}

}  // namespace du
