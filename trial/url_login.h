// The login a post's URL carries. The program puts the gateway login into the query of both
// endpoints' URLs as well as into the form, in the text of its settings file (where a "%" is
// written "%%") rather than as the form carries it: the index.php URL as composed
// ("?user_name=U&password=P", only bytes that would break the request line percent-encoded),
// the sql_scripts.php URL wholly percent-encoded, its "=" among the encoded bytes
// ("?user_name%3DU&pass_word%3DP") but "&", "#" and "?" kept. Either way the password runs raw
// to the end of the target. The URL comes before the body: a login there that the program
// could not have sent lets a post be refused before its body is read.
#pragma once

#include <string>
#include <string_view>

namespace trial {

enum class UrlLogin {
    Absent,  // no user name and password in the query, or none that can be read: the form tells
    Right,
    Wrong,  // neither the program nor a client writing the fields one by one could have sent it
};

// The login of `target` (the request target as sent, path and query) against the one the
// clients must send (as the form carries it). Any reading that finds the right login wins:
// the program's two forms, either key name, the settings file's text or the plain one, and
// the fields one by one in any order beside other fields. Wrong only when the query names both
// a user and a password and no reading gives the right ones.
UrlLogin urlLogin(std::string_view target, const std::string& user, const std::string& password);

// The HTTP library of the trial server refuses a request target with a second "?" and drops
// everything from a "#" on, and the program sends both raw in its URLs' passwords. The request
// line is therefore rewritten before the library reads it: each "?" and "#" after the target's
// first "?" becomes one of these bytes, which no client sends raw in a target (both of the
// program's encodings encode control bytes), and urlLogin reads them back.
inline constexpr char kRawQuestionMark = '\x01';
inline constexpr char kRawHash = '\x02';

// `line` (a request line with its CR LF) rewritten so; "" when it needs no rewriting or is no
// HTTP request line.
std::string rawTargetLine(std::string_view line);

// "%XX" turned into its byte; a "%" not followed by two hexadecimal digits is kept.
std::string percentDecoded(std::string_view text);

// A text as the settings file holds it: each "%" written "%%".
std::string settingsText(std::string_view text);

}  // namespace trial
