#include "common/script_lines.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace du {

void ScriptLines::add(std::string_view entry) {
    // An entry taken from this list's own text must outlive the buffer's moves and spills.
    if (!buffer_.empty() && entry.data() >= buffer_.data() &&
        entry.data() < buffer_.data() + buffer_.size()) {
        const std::string copy(entry);
        append(copy);
        return;
    }
    append(entry);
}

void ScriptLines::append(std::string_view entry) {
    const std::uint64_t at = size();
    const std::size_t lone = forEachPercentPair(entry, [&](std::size_t) { ++percentPairs_; });
    // The pairs after a lone "%" need no count: the text is refused whatever they are.
    if (lone != std::string_view::npos && !lonePercent_) lonePercent_ = at + lone;
    if (!path_.empty() && buffer_.size() + entry.size() + kCrLf.size() > kBufferBytes) {
        spill();
        if (entry.size() + kCrLf.size() > kBufferBytes) {
            try {
                file_.write(entry);
                file_.write(kCrLf);
            } catch (const platform::FileFailure& failure) {
                fileFailed(failure);
            }
            fileBytes_ += entry.size() + kCrLf.size();
            ++count_;
            return;
        }
    }
    buffer_.append(entry).append(kCrLf);
    if (!spilled_) {
        for (std::size_t length = entry.size();; length >>= 7) {
            const auto low = static_cast<unsigned char>(length & 0x7F);
            if (length < 0x80) {
                lengths_.push_back(low);
                break;
            }
            lengths_.push_back(static_cast<unsigned char>(low | 0x80));
        }
    }
    ++count_;
}

void ScriptLines::spill() {
    if (spilled_ && buffer_.empty()) return;
    try {
        if (!file_.isOpen()) {
            if (spilled_) throw platform::FileFailure(path_, "the text was complete");
            file_ = platform::PieceFile(path_);
        }
        spilled_ = true;
        std::vector<unsigned char>().swap(lengths_);
        file_.write(buffer_);
    } catch (const platform::FileFailure& failure) {
        fileFailed(failure);
    }
    fileBytes_ += buffer_.size();
    buffer_.clear();
}

void ScriptLines::fileFailed(const platform::FileFailure& failure) {
    // A temporary file is named as it is: it is no diagnostic file of the system's.
    const std::string file =
        keep_ == Keep::kTemporary ? platform::temporaryNameOf(path_) : failure.file;
    throw FileError::cannotCreate(file, failure.why);
}

void ScriptLines::clear() {
    if (buffer_.capacity() > 2 * kBufferBytes) {
        std::string().swap(buffer_);
    } else {
        buffer_.clear();
    }
    path_.clear();
    keep_ = Keep::kTemporary;
    file_ = platform::PieceFile();  // removes a temporary file
    spilled_ = false;
    fileBytes_ = 0;
    std::vector<unsigned char>().swap(lengths_);
    count_ = 0;
    percentPairs_ = 0;
    lonePercent_.reset();
}

void ScriptLines::clearInto(std::string path, Keep keep) {
    clear();
    path_ = std::move(path);
    keep_ = keep;
    buffer_.reserve(kBufferBytes);
}

void ScriptLines::complete() {
    if (path_.empty() || (keep_ == Keep::kTemporary && !spilled_)) return;
    if (file_.placed()) return;
    if (!spilled_) {
        // A text that the buffer holds whole stays held, and is read from there: the file gets
        // a copy and is let go.
        try {
            platform::PieceFile file(path_, platform::PieceFile::Use::kWriteOnly);
            file.write(buffer_);
            file.putInPlace();
            file.close();
            file_ = std::move(file);
        } catch (const platform::FileFailure& failure) {
            fileFailed(failure);
        }
        return;
    }
    spill();
    // The file stays open: the text is read back through it, never by its name.
    if (keep_ == Keep::kInPlace) {
        try {
            file_.putInPlace();
        } catch (const platform::FileFailure& failure) {
            fileFailed(failure);
        }
    }
}

std::string_view ScriptLines::text() const {
    if (spilled_) throw std::logic_error("ScriptLines::text: the text is in its file");
    return buffer_;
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
    const std::string_view all = text();
    std::size_t at = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start += readLength(lengths_, at) + kCrLf.size();
    return all.substr(start, readLength(lengths_, at));
}

std::vector<std::string_view> ScriptLines::entries() const {
    const std::string_view all = text();
    std::vector<std::string_view> out;
    out.reserve(count_);
    std::size_t at = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t length = readLength(lengths_, at);
        out.push_back(all.substr(start, length));
        start += length + kCrLf.size();
    }
    return out;
}

void ScriptLines::leaveIn(const std::string& path) {
    if (file_.placed() && file_.path() == path) return;
    if (spilled_ && keep_ == Keep::kTemporary && path_ == path) {
        // The list's own file is the one `path` is written through: it is put in place.
        keep_ = Keep::kInPlace;
        complete();
        return;
    }
    try {
        platform::PieceFile copy(path, platform::PieceFile::Use::kWriteOnly);
        if (held()) {
            copy.write(buffer_);
        } else {
            std::string piece(kBufferBytes, '\0');
            Reader reader(*this);
            while (const std::size_t got = reader.read(piece.data(), piece.size()))
                copy.write(std::string_view(piece.data(), got));
        }
        copy.putInPlace();
    } catch (const platform::FileFailure& failure) {
        throw FileError::cannotCreate(failure.file, failure.why);
    }
}

ScriptLines::Reader::Reader(const ScriptLines& lines) : lines_(lines) {}

std::size_t ScriptLines::Reader::read(char* into, std::size_t most) {
    if (fileAt_ < lines_.fileBytes_) {
        try {
            if (!file_) file_.emplace(lines_.file_);
            const std::uint64_t left = lines_.fileBytes_ - fileAt_;
            const std::size_t got = file_->read(into, left < most ? std::size_t(left) : most);
            if (got == 0) throw platform::FileFailure(lines_.file_.name(), "the file is short");
            fileAt_ += got;
            return got;
        } catch (const platform::FileChanged& changed) {
            throw ScriptChanged("The file \"" + changed.file +
                                "\" was changed by another program while it was read: its "
                                "bytes are no longer those the program wrote.");
        } catch (const platform::FileFailure& failure) {
            throw FileError("Cannot read file \"" + failure.file + "\". " + failure.why);
        }
    }
    const std::size_t got = std::min(most, lines_.buffer_.size() - bufferAt_);
    if (got > 0) std::memcpy(into, lines_.buffer_.data() + bufferAt_, got);
    bufferAt_ += got;
    return got;
}

void ScriptLines::Reader::rewind() {
    if (file_) file_->rewind();
    fileAt_ = 0;
    bufferAt_ = 0;
}

}  // namespace du
