// Status vectors: the client's report of each call, turned into the program's exceptions.
#pragma once

#include <ibase.h>

#include <string>

#include "firebird/client_library.h"

namespace platform::fb {

// The client's message of a failed call, its lines joined by "\n".
std::string statusText(const Api& api, const ISC_STATUS* status);

bool failed(const ISC_STATUS* status);

struct Status {
    ISC_STATUS_ARRAY vector{};
    ISC_STATUS* get() { return vector; }
};

// Whether an error code of the status says that the database cannot be reached any more (or
// at all): the network, the server, a shutdown.
bool unreachable(const ISC_STATUS* status);

// Throws du::DatabaseUnreachable or du::DatabaseError with the client's message when the call
// that filled `status` failed.
void check(const Api& api, const ISC_STATUS* status);

}  // namespace platform::fb
