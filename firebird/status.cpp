#include "firebird/status.h"

#include <cstring>

#include "common/errors.h"

namespace platform::fb {

std::string statusText(const Api& api, const ISC_STATUS* status) {
    std::string text;
    char line[1024];
    const ISC_STATUS* cursor = status;
    for (;;) {
        ISC_LONG length = 0;
        if (api.fb_interpret != nullptr) {
            length = api.fb_interpret(line, sizeof line, &cursor);
        } else {
            auto* mutableCursor = const_cast<ISC_STATUS*>(cursor);
            length = api.isc_interprete(line, &mutableCursor);
            cursor = mutableCursor;
        }
        if (length <= 0) break;
        if (!text.empty()) text += '\n';
        text.append(line, std::strlen(line));
    }
    return text.empty() ? "Unknown database error" : text;
}

bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

bool unreachable(const ISC_STATUS* status) {
    for (const ISC_STATUS* item = status; *item != isc_arg_end;) {
        if (item[0] == isc_arg_gds) {
            switch (item[1]) {
                case isc_network_error:
                case isc_net_read_err:
                case isc_net_write_err:
                case isc_lost_db_connection:
                case isc_conn_lost:
                case isc_shutdown:
                case isc_att_shutdown:
                    return true;
                default:
                    break;
            }
        }
        item += item[0] == isc_arg_cstring ? 3 : 2;  // a counted string: kind, length, text
    }
    return false;
}

void check(const Api& api, const ISC_STATUS* status) {
    if (!failed(status)) return;
    if (unreachable(status)) throw du::DatabaseUnreachable(statusText(api, status));
    throw du::DatabaseError(statusText(api, status));
}

}  // namespace platform::fb
