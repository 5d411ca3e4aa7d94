#pragma once

#include <string>
#include <string_view>

namespace du {

// The script endpoint's URL encoding: letters (compared upper-cased, kept as they are),
// digits and $-_@.&+!*"(),;/#?: are kept; a space becomes "%20"; every other byte "%" and
// two upper-case hexadecimal digits.
std::string EncodeUrl(std::string_view text);

// The query endpoint's URL goes out as composed, except bytes that would break the request
// line (space, control bytes, DEL), which are percent-encoded.
std::string encodeRequestLineBreakers(std::string_view text);

}  // namespace du
