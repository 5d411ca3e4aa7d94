#include "common/spilling_text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace du {

void SpillingText::appendLine(std::string_view line) {
    if (!path_.empty() && buffer_.size() + line.size() + kCrLf.size() > kBufferBytes) {
        spill();
        if (line.size() + kCrLf.size() > kBufferBytes) {
            try {
                file_.write(line);
                file_.write(kCrLf);
            } catch (const platform::FileFailure& failure) {
                fileFailed(failure);
            }
            fileBytes_ += line.size() + kCrLf.size();
            return;
        }
    }
    buffer_.append(line).append(kCrLf);
}

void SpillingText::spill() {
    if (spilled_ && buffer_.empty()) return;
    try {
        if (!file_.isOpen()) {
            if (spilled_) throw platform::FileFailure(path_, "the text was complete");
            file_ = platform::PieceFile(path_);
        }
        spilled_ = true;
        file_.write(buffer_);
    } catch (const platform::FileFailure& failure) {
        fileFailed(failure);
    }
    fileBytes_ += buffer_.size();
    buffer_.clear();
}

void SpillingText::fileFailed(const platform::FileFailure& failure) {
    // A temporary file is named as it is: it is no diagnostic file of the system's.
    const std::string file =
        keep_ == Keep::kTemporary ? platform::temporaryNameOf(path_) : failure.file;
    throw FileError::cannotCreate(file, failure.why);
}

void SpillingText::clear() {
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
}

void SpillingText::clearInto(std::string path, Keep keep) {
    clear();
    path_ = std::move(path);
    keep_ = keep;
    buffer_.reserve(kBufferBytes);
}

void SpillingText::complete() {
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

std::string_view SpillingText::text() const {
    if (spilled_) throw std::logic_error("SpillingText::text: the text is in its file");
    return buffer_;
}

void SpillingText::leaveIn(const std::string& path) {
    if (file_.placed() && file_.path() == path) return;
    if (spilled_ && keep_ == Keep::kTemporary && path_ == path) {
        // The text's own file is the one `path` is written through: it is put in place.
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

SpillingText::Reader::Reader(const SpillingText& text) : text_(text) {}

std::size_t SpillingText::Reader::read(char* into, std::size_t most) {
    if (fileAt_ < text_.fileBytes_) {
        try {
            if (!file_) file_.emplace(text_.file_);
            const std::uint64_t left = text_.fileBytes_ - fileAt_;
            const std::size_t got = file_->read(into, left < most ? std::size_t(left) : most);
            if (got == 0) throw platform::FileFailure(text_.file_.name(), "the file is short");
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
    const std::size_t got = std::min(most, text_.buffer_.size() - bufferAt_);
    if (got > 0) std::memcpy(into, text_.buffer_.data() + bufferAt_, got);
    bufferAt_ += got;
    return got;
}

void SpillingText::Reader::rewind() {
    if (file_) file_->rewind();
    fileAt_ = 0;
    bufferAt_ = 0;
}

}  // namespace du
