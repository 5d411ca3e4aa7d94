#include "gateway/multipart.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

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

// Appends the text with each "%%" reduced to "%"; throws on a lone "%".
void appendTemplate(std::string& out, std::string_view fieldName, std::string_view text) {
    std::size_t pos = 0;
    const std::size_t lone = forEachPercentPair(text, [&](std::size_t pair) {
        out.append(text, pos, pair + 1 - pos);
        pos = pair + 2;
    });
    if (lone != std::string_view::npos) refuseLonePercent(fieldName, lone);
    out.append(text, pos);
}

// Where the text's "%%" pairs stand; throws on a lone "%" as appendTemplate does.
std::vector<std::size_t> templatePairs(std::string_view fieldName, std::string_view text) {
    std::vector<std::size_t> pairs;
    const std::size_t lone =
        forEachPercentPair(text, [&](std::size_t pair) { pairs.push_back(pair); });
    if (lone != std::string_view::npos) refuseLonePercent(fieldName, lone);
    return pairs;
}

// The head of a field: boundary line, Content-Disposition line, empty line.
void appendFieldHead(std::string& out, std::string_view name, std::string_view boundary) {
    out.append("--").append(boundary).append(kCrLf);
    out.append("Content-Disposition: form-data; name=\"").append(name).append("\"");
    out.append(kCrLf).append(kCrLf);
}

}  // namespace

std::string_view MultipartPieces::own(std::string text) {
    owned_.push_back(std::move(text));
    return owned_.back();
}

MultipartPieces::MultipartPieces(const std::vector<FormField>& fields, std::string_view boundary) {
    // Every field is checked before any piece is kept, as the joined body is built whole
    // before anything is sent.
    std::vector<std::vector<std::size_t>> pairs;
    pairs.reserve(fields.size());
    for (const auto& field : fields) pairs.push_back(templatePairs(field.name, field.text));

    std::string head;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const FormField& field = fields[f];
        appendFieldHead(head, field.name, boundary);
        // A piece per pair costs 16 bytes; past one pair in 64 bytes a copy is cheaper.
        const bool copy = pairs[f].size() > 16 && pairs[f].size() > field.text.size() / 64;
        if (copy || field.text.size() < 256) {
            appendTemplate(head, field.name, field.text);
        } else {
            pieces_.push_back(own(std::move(head)));
            head.clear();
            std::size_t start = 0;
            for (const std::size_t pair : pairs[f]) {
                // Up to and with the first "%" of the pair; the second is dropped.
                pieces_.push_back(field.text.substr(start, pair + 1 - start));
                start = pair + 2;
            }
            pieces_.push_back(field.text.substr(start));
        }
        head.append(kCrLf);
    }
    head.append(kCrLf).append("--").append(boundary).append("--").append(kCrLf);
    pieces_.push_back(own(std::move(head)));
}

std::size_t MultipartPieces::size() const {
    std::size_t total = 0;
    for (const std::string_view piece : pieces_) total += piece.size();
    return total;
}

std::string MultipartPieces::joined() const {
    std::string body;
    body.reserve(size());
    for (const std::string_view piece : pieces_) body.append(piece);
    return body;
}

ScriptFormBody::ScriptFormBody(const std::vector<FormField>& fields, std::string_view name,
                               const ScriptLines& script, std::string_view boundary)
    : script_(script), reader_(script) {
    for (const FormField& field : fields) templatePairs(field.name, field.text);
    if (const auto lone = script.lonePercent()) refuseLonePercent(name, *lone);
    for (const FormField& field : fields) {
        appendFieldHead(head_, field.name, boundary);
        appendTemplate(head_, field.name, field.text);
        head_.append(kCrLf);
    }
    appendFieldHead(head_, name, boundary);
    tail_.append(kCrLf).append(kCrLf).append("--").append(boundary).append("--").append(kCrLf);
}

std::uint64_t ScriptFormBody::size() const {
    return head_.size() + (script_.size() - script_.percentPairs()) + tail_.size();
}

void ScriptFormBody::rewind() {
    reader_.rewind();
    part_ = Part::kHead;
    pairOpen_ = false;
    textSent_ = 0;
}

std::string_view ScriptFormBody::next() {
    switch (part_) {
        case Part::kHead:
            part_ = Part::kText;
            return head_;
        case Part::kText: {
            buffer_.resize(ScriptLines::kBufferBytes);
            // A piece may be all dropped "%": the next is read then.
            for (;;) {
                const std::size_t got = reader_.read(buffer_.data(), buffer_.size());
                if (got == 0) break;
                // Every "%" of the text is in a pair (a lone one was refused): the first of
                // each pair is kept, the second dropped, wherever the pieces are cut.
                char* const start = buffer_.data();
                char* out = start;
                const char* in = start;
                const char* const end = start + got;
                while (in < end) {
                    const void* found = std::memchr(in, '%', static_cast<std::size_t>(end - in));
                    const char* percent = found ? static_cast<const char*>(found) : end;
                    if (out != in) std::memmove(out, in, static_cast<std::size_t>(percent - in));
                    out += percent - in;
                    in = percent;
                    if (in == end) break;
                    if (!pairOpen_) *out++ = '%';
                    pairOpen_ = !pairOpen_;
                    ++in;
                }
                const auto reduced = static_cast<std::size_t>(out - start);
                // Fewer "%%" than counted: the file is not what was written, and the body would
                // run past its length before the reader could tell at the file's end.
                textSent_ += reduced;
                if (textSent_ > script_.size() - script_.percentPairs())
                    throw ScriptChanged(
                        "The script's text holds fewer \"%%\" than were counted "
                        "while it was written: its file was changed.");
                if (reduced > 0) return {start, reduced};
            }
            part_ = Part::kTail;
            return tail_;
        }
        case Part::kTail:
            part_ = Part::kDone;
            return {};
        case Part::kDone:
            return {};
    }
    return {};
}

std::string applyFormFieldTemplate(std::string_view fieldName, std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendTemplate(out, fieldName, text);
    return out;
}

std::string buildMultipartBody(const std::vector<FormField>& fields, std::string_view boundary) {
    return MultipartPieces(fields, boundary).joined();
}

}  // namespace du
