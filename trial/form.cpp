#include "trial/form.h"

namespace trial {

// The URL's query also carries the credentials, but the form is what counts.
Form readForm(const httplib::Request& request) {
    const auto field = [&](const char* name) {
        return request.has_file(name) ? request.get_file_value(name).content : std::string();
    };
    Form form{field("user_name"), field("password"), field("sql")};
    // The client ends its body with one CR LF more than the multipart rules ask for, and the
    // parser leaves it on the last field.
    if (form.sql.size() >= 2 && form.sql.compare(form.sql.size() - 2, 2, "\r\n") == 0) {
        form.sql.resize(form.sql.size() - 2);
    }
    return form;
}

}  // namespace trial
