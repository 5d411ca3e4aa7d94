// The form fields of a post to the trial server, as its HTTP library parsed the multipart
// request.
#pragma once

#include <httplib.h>

#include "trial/endpoints.h"

namespace trial {

// The fields user_name, password and sql; a field that was not sent is empty.
Form readForm(const httplib::Request& request);

}  // namespace trial
