#include "gateway/multipart.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/local_time.h"

namespace du {

LocalTime LocalTime::now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const std::tm tm = platform::localTime(seconds);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
            tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

std::string makeBoundary(const LocalTime& t) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", t.month, t.day,
                  t.year % 100, t.hour, t.minute, t.second, t.millisecond);
    return std::string("--------") + digits;
}

namespace {

// The field's text holds a "%" that is no part of a pair at `offset`.
[[noreturn]] void refuseLonePercent(std::string_view fieldName, std::uint64_t offset) {
    throw FormFieldError("Form field \"" + std::string(fieldName) +
                         "\" holds a single \"%\" at position " + std::to_string(offset + 1) +
                         "; a percent sign must be written \"%%\"");
}

// How many "%%" pairs the field's text holds; a lone "%" is refused.
std::uint64_t percentPairsOf(std::string_view fieldName, std::string_view text) {
    std::uint64_t pairs = 0;
    const std::size_t lone = forEachPercentPair(text, [&](std::size_t) { ++pairs; });
    if (lone != std::string_view::npos) refuseLonePercent(fieldName, lone);
    return pairs;
}

// Reduces a piece of a text in place and returns what is left of it: of each "%%" the first
// "%" is kept and the second dropped, wherever the text was cut into pieces (`pairOpen` carries
// a pair begun at the end of one piece into the next). Every "%" of the text is in a pair: a
// lone one was refused before the first piece.
std::size_t reducePairs(char* bytes, std::size_t size, bool& pairOpen) {
    char* out = bytes;
    const char* in = bytes;
    const char* const end = bytes + size;
    while (in < end) {
        const void* found = std::memchr(in, '%', static_cast<std::size_t>(end - in));
        const char* percent = found ? static_cast<const char*>(found) : end;
        if (out != in) std::memmove(out, in, static_cast<std::size_t>(percent - in));
        out += percent - in;
        in = percent;
        if (in == end) break;
        if (!pairOpen) *out++ = '%';
        pairOpen = !pairOpen;
        ++in;
    }
    return static_cast<std::size_t>(out - bytes);
}

}  // namespace

std::string applyFormFieldTemplate(std::string_view fieldName, std::string_view text) {
    percentPairsOf(fieldName, text);
    std::string out(text);
    bool pairOpen = false;
    out.resize(reducePairs(out.data(), out.size(), pairOpen));
    return out;
}

FormBody::FormBody(const std::vector<FormField>& fields, std::string_view boundary)
    : FormBody(fields, {}, nullptr, boundary) {}

FormBody::FormBody(const std::vector<FormField>& fields, std::string_view name,
                   const ScriptLines& script, std::string_view boundary)
    : FormBody(fields, name, &script, boundary) {}

FormBody::FormBody(const std::vector<FormField>& fields, std::string_view name,
                   const ScriptLines* script, std::string_view boundary)
    : contentType_("multipart/form-data; boundary=" + std::string(boundary)) {
    // Every text is checked before anything is sent.
    for (const FormField& field : fields)
        size_ += field.text.size() - percentPairsOf(field.name, field.text);
    if (script != nullptr) {
        if (const auto lone = script->lonePercent()) refuseLonePercent(name, *lone);
        scriptBytes_ = script->size() - script->percentPairs();
        size_ += scriptBytes_;
        reader_.emplace(*script);
    }
    std::string frame;
    const auto head = [&](std::string_view fieldName) {
        frame.append("--").append(boundary).append(kCrLf);
        frame.append("Content-Disposition: form-data; name=\"").append(fieldName).append("\"");
        frame.append(kCrLf).append(kCrLf);
        frames_.push_back(std::move(frame));
        frame.assign(kCrLf);  // the end of the field's text
    };
    for (const FormField& field : fields) {
        head(field.name);
        texts_.push_back(field.text);
    }
    if (script != nullptr) head(name);
    frame.append(kCrLf).append("--").append(boundary).append("--").append(kCrLf);
    frames_.push_back(std::move(frame));
    for (const std::string& bytes : frames_) size_ += bytes.size();
}

void FormBody::rewind() {
    if (reader_) reader_->rewind();
    step_ = 0;
    offset_ = 0;
    pairOpen_ = false;
    scriptSent_ = 0;
}

std::string_view FormBody::next() {
    // A small body goes in one piece, a script's a buffer's worth at a time.
    if (buffer_.empty())
        buffer_.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(size_, ScriptLines::kBufferBytes)));
    return {buffer_.data(), fill(buffer_.data(), buffer_.size())};
}

std::size_t FormBody::fill(char* into, std::size_t room) {
    const std::size_t steps = 2 * frames_.size() - 1;
    std::size_t filled = 0;
    while (filled < room && step_ < steps) {
        char* const at = into + filled;
        const std::size_t left = room - filled;
        const std::size_t index = step_ / 2;
        if (step_ % 2 == 0 || index < texts_.size()) {
            // A frame as it is, a field's text reduced.
            const bool frame = step_ % 2 == 0;
            const std::string_view bytes = frame ? frames_[index] : texts_[index];
            const std::size_t take = std::min(left, bytes.size() - offset_);
            if (take > 0) std::memcpy(at, bytes.data() + offset_, take);
            offset_ += take;
            filled += frame ? take : reducePairs(at, take, pairOpen_);
            if (offset_ == bytes.size()) {
                ++step_;
                offset_ = 0;
            }
            continue;
        }
        // The list's text, reduced as it is read.
        const std::size_t got = reader_->read(at, left);
        if (got == 0) {
            ++step_;
            continue;
        }
        const std::size_t reduced = reducePairs(at, got, pairOpen_);
        // Fewer "%%" than counted: the file is not what was written, and the body would run
        // past its length before the reader could tell at the file's end.
        scriptSent_ += reduced;
        if (scriptSent_ > scriptBytes_)
            throw ScriptChanged(
                "The script's text holds fewer \"%%\" than were counted while it was written: "
                "its file was changed.");
        filled += reduced;
    }
    return filled;
}

std::string buildMultipartBody(const std::vector<FormField>& fields, std::string_view boundary) {
    FormBody body(fields, boundary);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(body.size()));
    for (std::string_view piece = body.next(); !piece.empty(); piece = body.next())
        bytes.append(piece);
    return bytes;
}

}  // namespace du
