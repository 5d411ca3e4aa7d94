// The client library's functions, found by name in a library loaded at run time.
#pragma once

#include <ibase.h>

#include <string>

namespace platform::fb {

#define DU_FB_REQUIRED_FUNCTIONS(X) \
    X(isc_attach_database)          \
    X(isc_create_database)          \
    X(isc_detach_database)          \
    X(isc_start_transaction)        \
    X(isc_commit_transaction)       \
    X(isc_rollback_transaction)     \
    X(isc_dsql_allocate_statement)  \
    X(isc_dsql_prepare)             \
    X(isc_dsql_describe)            \
    X(isc_dsql_execute)             \
    X(isc_dsql_execute_immediate)   \
    X(isc_dsql_fetch)               \
    X(isc_dsql_free_statement)      \
    X(isc_open_blob2)               \
    X(isc_get_segment)              \
    X(isc_close_blob)

struct Api {
#define DU_FB_MEMBER(name) decltype(&::name) name = nullptr;
    DU_FB_REQUIRED_FUNCTIONS(DU_FB_MEMBER)
    // One of the two message functions: old InterBase clients have only isc_interprete.
    DU_FB_MEMBER(fb_interpret)
#undef DU_FB_MEMBER
    // Spelt out: ibase.h marks it deprecated, and naming it there would warn.
    ISC_LONG(ISC_EXPORT* isc_interprete)(ISC_SCHAR*, ISC_STATUS**) = nullptr;
    // Firebird 3 or newer (the library has fb_get_master_interface, never called here): its
    // dispatcher reads an attachment's configuration text (isc_dpb_config). Older Firebird
    // clients and InterBase's gds32.dll are never sent one.
    bool readsAttachmentConfig = false;
};

// The functions of the library named (loaded on first use, then kept for the process: see
// connection.h). Throws du::DatabaseError when the library cannot be loaded or lacks a function.
const Api& clientApi(const std::string& libraryName);

}  // namespace platform::fb
