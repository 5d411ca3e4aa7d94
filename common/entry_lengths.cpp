#include "common/entry_lengths.h"

#include "common/bytes.h"

namespace du {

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

void EntryLengths::add(std::size_t length) {
    for (;; length >>= 7) {
        const auto low = static_cast<unsigned char>(length & 0x7F);
        if (length < 0x80) {
            bytes_.push_back(low);
            return;
        }
        bytes_.push_back(static_cast<unsigned char>(low | 0x80));
    }
}

void EntryLengths::clear() { std::vector<unsigned char>().swap(bytes_); }

std::string_view EntryLengths::entry(std::string_view text, std::size_t index) const {
    std::size_t at = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start += readLength(bytes_, at) + kCrLf.size();
    return text.substr(start, readLength(bytes_, at));
}

std::vector<std::string_view> EntryLengths::entries(std::string_view text,
                                                    std::size_t count) const {
    std::vector<std::string_view> out;
    out.reserve(count);
    std::size_t at = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = readLength(bytes_, at);
        out.push_back(text.substr(start, length));
        start += length + kCrLf.size();
    }
    return out;
}

}  // namespace du
