#include "gateway/multipart.h"

#include <chrono>
#include <cstdio>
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

// Appends the text with each "%%" reduced to "%"; throws on a lone "%".
void appendTemplate(std::string& out, std::string_view fieldName, std::string_view text) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t percent = text.find('%', pos);
        if (percent == std::string_view::npos) break;
        if (percent + 1 >= text.size() || text[percent + 1] != '%') {
            throw FormFieldError(
                "Form field \"" + std::string(fieldName) + "\" holds a single \"%\" at position " +
                std::to_string(percent + 1) + "; a percent sign must be written \"%%\"");
        }
        out.append(text, pos, percent + 1 - pos);
        pos = percent + 2;
    }
    out.append(text, pos);
}

// Where the text's "%%" pairs stand; throws on a lone "%" as appendTemplate does.
std::vector<std::size_t> templatePairs(std::string_view fieldName, std::string_view text) {
    std::vector<std::size_t> pairs;
    std::size_t pos = 0;
    while (true) {
        const std::size_t percent = text.find('%', pos);
        if (percent == std::string_view::npos) break;
        if (percent + 1 >= text.size() || text[percent + 1] != '%') {
            std::string ignored;
            appendTemplate(ignored, fieldName, text.substr(0, percent + 1));  // throws
        }
        pairs.push_back(percent);
        pos = percent + 2;
    }
    return pairs;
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
        head.append("--").append(boundary).append(kCrLf);
        head.append("Content-Disposition: form-data; name=\"").append(field.name).append("\"");
        head.append(kCrLf).append(kCrLf);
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
