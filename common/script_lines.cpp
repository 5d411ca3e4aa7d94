#include "common/script_lines.h"

#include <cstring>
#include <new>

#include "common/bytes.h"

namespace du {

ScriptLines::ScriptLines(const ScriptLines& other) { *this = other; }

ScriptLines& ScriptLines::operator=(const ScriptLines& other) {
    if (this == &other) return *this;
    clear();
    if (other.size_ > 0) {
        grow(other.size_);
        std::memcpy(buffer_.get(), other.buffer_.get(), other.size_);
        size_ = other.size_;
    }
    ends_ = other.ends_;
    return *this;
}

void ScriptLines::grow(std::size_t needed) {
    if (needed <= capacity_) return;
    std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
    while (capacity < needed) capacity += capacity / 2;
    void* moved = std::realloc(buffer_.get(), capacity);
    if (moved == nullptr) throw std::bad_alloc();
    buffer_.release();
    buffer_.reset(static_cast<char*>(moved));
    capacity_ = capacity;
}

void ScriptLines::add(std::string_view entry) {
    // An entry taken from this list's own text stays valid across the realloc.
    const char* base = buffer_.get();
    const bool inside = base != nullptr && entry.data() >= base && entry.data() < base + size_;
    const std::size_t offset = inside ? static_cast<std::size_t>(entry.data() - base) : 0;
    grow(size_ + entry.size() + kCrLf.size());
    const char* from = inside ? buffer_.get() + offset : entry.data();
    if (!entry.empty()) std::memmove(buffer_.get() + size_, from, entry.size());
    size_ += entry.size();
    ends_.push_back(size_);
    std::memcpy(buffer_.get() + size_, kCrLf.data(), kCrLf.size());
    size_ += kCrLf.size();
}

void ScriptLines::clear() {
    buffer_.reset();
    size_ = 0;
    capacity_ = 0;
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
