// The login a post's URL carries. The program puts the gateway login into the query of both
// endpoints' URLs as well as into the form: the index.php URL as composed
// ("?user_name=U&password=P", only bytes that would break the request line percent-encoded),
// the sql_scripts.php URL wholly percent-encoded, its "=" among the encoded bytes
// ("?user_name%3DU&pass_word%3DP"). The URL comes before the body: a wrong login there lets a
// post be refused before its body is read.
#pragma once

#include <string>
#include <string_view>

namespace trial {

enum class UrlLogin {
    Absent,  // no user name and password in the query: only the form can tell
    Right,
    Wrong,
};

// The login of `target` (the request target as sent, path and query) against the one the
// clients must send. Either encoding and either password key name is taken for either
// endpoint, and so is any other order of the fields or other fields beside them.
UrlLogin urlLogin(std::string_view target, const std::string& user, const std::string& password);

// "%XX" turned into its byte; a "%" not followed by two hexadecimal digits is kept.
std::string percentDecoded(std::string_view text);

}  // namespace trial
