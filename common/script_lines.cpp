#include "common/script_lines.h"

#include <cstring>
#include <utility>

#include "common/bytes.h"

namespace du {

ScriptLines::ScriptLines(const ScriptLines& other) { *this = other; }

ScriptLines& ScriptLines::operator=(const ScriptLines& other) {
    if (this == &other) return *this;
    clear();
    if (other.size_ > 0) {
        block_.reserve(other.size_, 0);
        std::memcpy(block_.data(), other.block_.data(), other.size_);
        size_ = other.size_;
    }
    ends_ = other.ends_;
    return *this;
}

ScriptLines::ScriptLines(ScriptLines&& other) noexcept
    : block_(std::move(other.block_)),
      size_(std::exchange(other.size_, 0)),
      ends_(std::exchange(other.ends_, {})) {}

ScriptLines& ScriptLines::operator=(ScriptLines&& other) noexcept {
    if (this != &other) {
        block_ = std::move(other.block_);
        size_ = std::exchange(other.size_, 0);
        ends_ = std::exchange(other.ends_, {});
    }
    return *this;
}

void ScriptLines::add(std::string_view entry) {
    // An entry taken from this list's own text stays valid if the block moves.
    const char* base = block_.data();
    const bool inside = base != nullptr && entry.data() >= base && entry.data() < base + size_;
    const std::size_t offset = inside ? static_cast<std::size_t>(entry.data() - base) : 0;
    block_.reserve(size_ + entry.size() + kCrLf.size(), size_);
    const char* from = inside ? block_.data() + offset : entry.data();
    if (!entry.empty()) std::memmove(block_.data() + size_, from, entry.size());
    size_ += entry.size();
    ends_.push_back(size_);
    std::memcpy(block_.data() + size_, kCrLf.data(), kCrLf.size());
    size_ += kCrLf.size();
}

void ScriptLines::clear() {
    block_.release();
    size_ = 0;
    std::vector<std::size_t>().swap(ends_);
}

std::string_view ScriptLines::entry(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : ends_.at(index - 1) + kCrLf.size();
    return text().substr(start, ends_.at(index) - start);
}

std::vector<std::string_view> ScriptLines::entries() const {
    std::vector<std::string_view> out;
    out.reserve(ends_.size());
    for (std::size_t i = 0; i < ends_.size(); ++i) out.push_back(entry(i));
    return out;
}

}  // namespace du
