// The multipart/form-data body of a form post, byte for byte as the server expects it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/script_lines.h"
#include "http/http_client.h"

namespace du {

// A form field; the text is not copied (a script can be many megabytes).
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

// Each field: "--" boundary CRLF, the Content-Disposition line, CRLF CRLF, the reduced text,
// CRLF; after the last one CRLF, "--" boundary "--", CRLF.
std::string buildMultipartBody(const std::vector<FormField>& fields, std::string_view boundary);

// The same body as pieces to be sent one after another (a gathered write), so that a field's
// text is sent from where it lies instead of being copied into the body: the reduced text of a
// field is its text cut around the one "%" of each "%%" it drops. A text with very many "%%"
// is reduced into a copy instead, which costs less than a piece per pair. The pieces point
// into the fields' texts and into the body itself, which must outlive them and not be moved
// (hence no copy or move).
class MultipartPieces {
  public:
    MultipartPieces(const std::vector<FormField>& fields, std::string_view boundary);
    MultipartPieces(const MultipartPieces&) = delete;
    MultipartPieces& operator=(const MultipartPieces&) = delete;

    const std::vector<std::string_view>& pieces() const { return pieces_; }
    std::size_t size() const;
    std::string joined() const;

  private:
    std::string_view own(std::string text);

    std::deque<std::string> owned_;  // a deque: its elements never move
    std::vector<std::string_view> pieces_;
};

// The same body when its last field's text is a list that may be in its file: the fields
// before it and the heads and tail are held, the list's text is read a piece at a time with
// each "%%" reduced to "%". Its size is known, and a refused field or list refused, before the
// first byte is read (FormFieldError, as MultipartPieces). The list must outlive the body and
// not change while it is sent. A file that another program changed meanwhile is ScriptChanged
// before the text's last bytes and the tail go, so that the server never has the whole body.
class ScriptFormBody : public platform::BodySource {
  public:
    ScriptFormBody(const std::vector<FormField>& fields, std::string_view name,
                   const ScriptLines& script, std::string_view boundary);

    std::uint64_t size() const override;
    void rewind() override;
    std::string_view next() override;

  private:
    enum class Part { kHead, kText, kTail, kDone };

    std::string head_;
    std::string tail_;
    const ScriptLines& script_;
    ScriptLines::Reader reader_;
    std::string buffer_;
    Part part_ = Part::kHead;
    bool pairOpen_ = false;       // the last "%" read began a pair: the next one is dropped
    std::uint64_t textSent_ = 0;  // the reduced text handed over so far
};

}  // namespace du
