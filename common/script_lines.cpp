#include "common/script_lines.h"

#include <stdexcept>
#include <utility>

namespace du {

void ScriptLines::add(std::string_view entry) {
    // An entry taken from this list's own text must outlive the buffer's moves and spills.
    if (text_.holds(entry)) {
        const std::string copy(entry);
        add(copy);
        return;
    }
    percents_.add(entry, text_.size());
    text_.appendLine(entry);
    if (text_.held()) {
        lengths_.add(entry.size());
    } else if (!lengths_.empty()) {
        lengths_.clear();
    }
    ++count_;
}

void ScriptLines::clear() {
    text_.clear();
    lengths_.clear();
    count_ = 0;
    percents_.clear();
}

void ScriptLines::clearInto(std::string path, Keep keep) {
    clear();
    text_.clearInto(std::move(path), keep);
}

std::string_view ScriptLines::entry(std::size_t index) const {
    if (index >= count_) throw std::out_of_range("ScriptLines::entry");
    return lengths_.entry(text(), index);
}

std::vector<std::string_view> ScriptLines::entries() const {
    return lengths_.entries(text(), count_);
}

}  // namespace du
