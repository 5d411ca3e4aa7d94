// The multipart/form-data body of a form post, byte for byte as the server expects it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace du
