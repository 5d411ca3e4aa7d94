// The multipart/form-data body of a form post, byte for byte as the server expects it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/script_lines.h"
#include "http/http_client.h"

namespace du {

// A form field; the text is not copied (a query's text, the user's name and password).
struct FormField {
    std::string name;
    std::string_view text;
};

// A moment of local time, to the millisecond.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    static LocalTime now();
};

// "--------" followed by month, day, two-digit year, hour, minute, second (two digits each)
// and milliseconds (three digits).
std::string makeBoundary(const LocalTime& time);

// Every field text is a template in which "%%" stands for one "%". A "%" that is not part of
// such a pair is refused with FormFieldError naming the field, never showing its text (the
// password is a field too).
std::string applyFormFieldTemplate(std::string_view fieldName, std::string_view text);

// The body of every form post, handed over a piece at a time. Each field: "--" boundary CRLF,
// the Content-Disposition line, CRLF CRLF, the reduced text, CRLF; after the last one CRLF,
// "--" boundary "--", CRLF. The last field may be a list (a script) whose text is read from
// where it is kept, in memory or in its file, a buffer's worth at a time. Its size is known,
// and a refused field or list refused (FormFieldError), before the first byte is read. The
// fields' texts and the list must outlive the body and not change while it is sent. A list's
// file that another program changed meanwhile is ScriptChanged before the text's last bytes
// and the tail go, so that the server never has the whole body.
class FormBody : public platform::BodySource {
  public:
    FormBody(const std::vector<FormField>& fields, std::string_view boundary);
    FormBody(const std::vector<FormField>& fields, std::string_view name, const ScriptLines& script,
             std::string_view boundary);

    // "multipart/form-data; boundary=" and the boundary: the post's Content-Type.
    const std::string& contentType() const { return contentType_; }

    std::uint64_t size() const override { return size_; }
    void rewind() override;
    std::string_view next() override;

  private:
    FormBody(const std::vector<FormField>& fields, std::string_view name, const ScriptLines* script,
             std::string_view boundary);
    std::size_t fill(char* into, std::size_t room);

    std::string contentType_;
    // The bytes between the texts: frames_[i] goes before text i, the last one after them all.
    std::vector<std::string> frames_;
    std::vector<std::string_view> texts_;
    std::optional<ScriptLines::Reader> reader_;  // the list's text, after texts_
    std::uint64_t size_ = 0;
    std::uint64_t scriptBytes_ = 0;  // the list's reduced text
    std::string buffer_;
    // Where the sending stands: frames and texts in turn (frame i at step 2i, text i at 2i+1),
    // and how far into the current one.
    std::size_t step_ = 0;
    std::size_t offset_ = 0;
    bool pairOpen_ = false;         // the last "%" read began a pair: the next one is dropped
    std::uint64_t scriptSent_ = 0;  // the list's reduced text handed over so far
};

// The whole body as one string: for tests and tools.
std::string buildMultipartBody(const std::vector<FormField>& fields, std::string_view boundary);

}  // namespace du
