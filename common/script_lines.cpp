#include "common/script_lines.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace du {

ScriptLines::ScriptLines(const ScriptLines& other) { *this = other; }

ScriptLines& ScriptLines::operator=(const ScriptLines& other) {
    if (this == &other) return *this;
    clear();
    if (other.size_ > 0) {
        grow(other.size_);
        std::memcpy(block_.data(), other.block_.data(), other.size_);
        size_ = other.size_;
    }
    lengths_ = other.lengths_;
    count_ = other.count_;
    return *this;
}

ScriptLines::ScriptLines(ScriptLines&& other) noexcept
    : block_(std::move(other.block_)),
      size_(std::exchange(other.size_, 0)),
      lengths_(std::exchange(other.lengths_, {})),
      count_(std::exchange(other.count_, 0)) {}

ScriptLines& ScriptLines::operator=(ScriptLines&& other) noexcept {
    if (this != &other) {
        block_ = std::move(other.block_);
        size_ = std::exchange(other.size_, 0);
        lengths_ = std::exchange(other.lengths_, {});
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

void ScriptLines::add(std::string_view entry) {
    // An entry taken from this list's own text stays valid if the block moves.
    const char* base = block_.data();
    const bool inside = base != nullptr && entry.data() >= base && entry.data() < base + size_;
    const std::size_t offset = inside ? static_cast<std::size_t>(entry.data() - base) : 0;
    grow(size_ + entry.size() + kCrLf.size());
    const char* from = inside ? block_.data() + offset : entry.data();
    if (!entry.empty()) std::memmove(block_.data() + size_, from, entry.size());
    size_ += entry.size();
    for (std::size_t length = entry.size();; length >>= 7) {
        const auto low = static_cast<unsigned char>(length & 0x7F);
        if (length < 0x80) {
            lengths_.push_back(low);
            break;
        }
        lengths_.push_back(static_cast<unsigned char>(low | 0x80));
    }
    ++count_;
    std::memcpy(block_.data() + size_, kCrLf.data(), kCrLf.size());
    size_ += kCrLf.size();
}

void ScriptLines::grow(std::size_t needed) {
    try {
        block_.reserve(needed, size_);
    } catch (const platform::BlockTooLarge& e) {
        // The day is too large for this machine's program: said plainly, with the figures,
        // instead of a crash when the address space runs out. Nothing was sent or marked.
        constexpr std::size_t kMb = 1 << 20;
        throw AppError("The script is too large for this program's memory: " +
                       std::to_string((e.needed + kMb - 1) / kMb) + " MB needed, at most " +
                       std::to_string(e.limit / kMb) + " MB can be held.");
    }
}

void ScriptLines::clear() {
    block_.release();
    size_ = 0;
    std::vector<unsigned char>().swap(lengths_);
    count_ = 0;
}

namespace {

// Reads one length at `at`, moving `at` past it.
std::size_t readLength(const std::vector<unsigned char>& lengths, std::size_t& at) {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = lengths[at++];
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return length;
    }
}

}  // namespace

std::string_view ScriptLines::entry(std::size_t index) const {
    if (index >= count_) throw std::out_of_range("ScriptLines::entry");
    std::size_t at = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start += readLength(lengths_, at) + kCrLf.size();
    return text().substr(start, readLength(lengths_, at));
}

std::vector<std::string_view> ScriptLines::entries() const {
    std::vector<std::string_view> out;
    out.reserve(count_);
    std::size_t at = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t length = readLength(lengths_, at);
        out.push_back(text().substr(start, length));
        start += length + kCrLf.size();
    }
    return out;
}

}  // namespace du
