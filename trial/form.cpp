#include "trial/form.h"

#include <string>

namespace trial {

// The URL's query also carries the credentials: the server looks at them before the body.
FormRead readForm(const httplib::Request& request, const httplib::ContentReader& reader,
                  std::size_t maxBytes, BodyMemory::Share& share,
                  const std::function<bool(const Form&)>& loginWrong, Form& form,
                  const std::function<void(std::size_t)>& arrived, const SqlStream* sql) {
    std::size_t taken = 0;
    FormRead stopped = FormRead::Broken;
    const auto take = [&](std::size_t size) {
        if (arrived) arrived(size);
        if (size > maxBytes - taken) {
            stopped = FormRead::TooLarge;
            return false;
        }
        taken += size;
        return true;
    };
    bool read = false;
    if (request.is_multipart_form_data()) {
        std::string* field = nullptr;
        bool streaming = false;
        bool seenUser = false, seenPassword = false, seenSql = false;
        read = reader(
            [&](const httplib::MultipartFormData& part) {
                field = nullptr;
                streaming = false;
                if (part.name == "user_name" && !seenUser) {
                    seenUser = true;
                    field = &form.userName;
                } else if (part.name == "password" && !seenPassword) {
                    seenPassword = true;
                    field = &form.password;
                } else if (part.name == "sql" && !seenSql) {
                    seenSql = true;
                    if (seenUser && seenPassword && loginWrong(form)) {
                        stopped = FormRead::LoginRefused;
                        return false;
                    }
                    if (sql != nullptr) {
                        sql->begin(form, seenUser && seenPassword);
                        streaming = true;
                    } else {
                        field = &form.sql;
                    }
                }
                return true;
            },
            [&](const char* data, std::size_t size) {
                if (!take(size)) return false;
                if (streaming && !sql->take(data, size)) {
                    stopped = FormRead::Stopped;
                    return false;
                }
                if (field == nullptr) return true;
                if (!share.take(size)) {
                    stopped = FormRead::NoRoom;
                    return false;
                }
                field->append(data, size);
                return true;
            });
    } else {
        read = reader([&](const char*, std::size_t size) { return take(size); });
    }
    if (!read) return stopped;
    // The client ends its body with one CR LF more than the multipart rules ask for, and the
    // parser leaves it on the last field.
    if (form.sql.size() >= 2 && form.sql.compare(form.sql.size() - 2, 2, "\r\n") == 0) {
        form.sql.resize(form.sql.size() - 2);
    }
    return FormRead::Whole;
}

}  // namespace trial
