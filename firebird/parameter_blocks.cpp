#include "firebird/parameter_blocks.h"

#include <ibase.h>

#include "firebird/client_library.h"

namespace platform::fb {

ParameterBlock attachBlock(const ConnectParams& params, const Api& api) {
    ParameterBlock dpb(isc_dpb_version1);
    if (!params.user.empty()) dpb.addText(isc_dpb_user_name, params.user, "The user name");
    if (!params.password.empty()) dpb.addText(isc_dpb_password, params.password, "The password");
    if (!params.role.empty()) dpb.addText(isc_dpb_sql_role_name, params.role, "The role name");
    if (!params.charset.empty()) dpb.addText(isc_dpb_lc_ctype, params.charset, "The character set");
    // The number of buffers of the classic parameter (isc_dpb_num_buffers) is not taken by a
    // Firebird 3 engine in its default (Super) mode; the per-database setting of the
    // configuration is, by the engine that opens the file.
    if (params.inProcessCachePages != 0 && api.readsAttachmentConfig) {
        dpb.addText(isc_dpb_config,
                    "DefaultDbCachePages = " + std::to_string(params.inProcessCachePages),
                    "The configuration");
    }
    return dpb;
}

std::string transactionBlock(bool waitOnLocks) {
    return {static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_write),
            static_cast<char>(isc_tpb_read_committed), static_cast<char>(isc_tpb_rec_version),
            static_cast<char>(waitOnLocks ? isc_tpb_wait : isc_tpb_nowait)};
}

}  // namespace platform::fb
