// The central server's two endpoints as the trial server answers them, apart from HTTP: the
// form fields in, the reply text out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/firebird.h"

namespace trial {

struct Settings {
    std::string user;  // the gateway login the form fields must carry
    std::string password;
    platform::fb::ConnectParams database;
};

// The form fields of one post; a field that was not sent is empty.
struct Form {
    std::string userName;
    std::string password;
    std::string sql;
};

struct Reply {
    std::string body;
    std::string outcome;  // one line for the request log, without credentials
};

// Query endpoint: a data packet of the SELECT's rows, or "<RESULT>" + why not.
Reply answerQuery(const Settings& settings, const Form& form);

// Script endpoint: "success" when every statement ran in the one transaction, else the
// database's complaint (rolled back), which never holds the word "success".
Reply answerScript(const Settings& settings, const Form& form);

// The statements of a script: cut at every ";" outside single-quoted literals ('' inside a
// literal is a quote), each "%%" turned into "%" (the client doubles the percent signs of
// stored texts for the server's script runner), trimmed, empty ones left out.
std::vector<std::string> splitScript(std::string_view script);

}  // namespace trial
