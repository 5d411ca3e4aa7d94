/* A database client for the Windows program under Wine, for tests only: a Winelib DLL named
 * gds32.dll whose functions forward to the Linux client library. The program finds it beside
 * itself like the client library of a store's machine. Built by scripts/test-windows:
 *   cp gds32.exports gds32.spec; winegcc -m64 -shared -o gds32.dll gds32.spec gds32.c -ldl
 *   (-m32 for the 32-bit program; winegcc knows the export list by the ending .spec)
 *
 * ibase.h is not included: under winegcc _WIN32 is defined, and it would declare the Linux
 * library's functions with the Windows calling convention. The types below have the same size
 * on both sides of each processor (status words as wide as a pointer, 32-bit handles), so the
 * program's arguments pass through as they are. */
#include <dlfcn.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#if defined(__x86_64__)
#define LINUX_ABI __attribute__((sysv_abi))
#define WINDOWS_ABI __attribute__((ms_abi))
#define WINDOWS_VARARG_ABI __attribute__((ms_abi))
typedef __builtin_ms_va_list windows_va_list;
#define windows_va_start(list, arg) __builtin_ms_va_start(list, arg)
#define windows_va_end(list) __builtin_ms_va_end(list)
#else
/* Spelled with underscores: Wine's windef.h defines cdecl and stdcall as macros. */
#define LINUX_ABI __attribute__((__cdecl__))
#define WINDOWS_ABI __attribute__((__stdcall__))
#define WINDOWS_VARARG_ABI __attribute__((__cdecl__))
typedef va_list windows_va_list;
#define windows_va_start(list, arg) va_start(list, arg)
#define windows_va_end(list) va_end(list)
#endif

typedef intptr_t STATUS;
typedef uint32_t HANDLE32; /* FB_API_HANDLE: unsigned int on 64-bit, a pointer on 32-bit */
typedef struct XSQLDA XSQLDA;

/* Firebird's transaction element block, as isc_start_multiple reads it. */
typedef struct {
    HANDLE32* database;
    int tpb_length;
    const char* tpb;
} TEB;

#define CLIENT_FUNCTIONS(X)                                                                        \
    X(isc_attach_database, (STATUS*, short, const char*, HANDLE32*, short, const char*))           \
    X(isc_create_database, (STATUS*, short, const char*, HANDLE32*, short, const char*, short))    \
    X(isc_detach_database, (STATUS*, HANDLE32*))                                                   \
    X(isc_start_multiple, (STATUS*, HANDLE32*, short, void*))                                      \
    X(isc_commit_transaction, (STATUS*, HANDLE32*))                                                \
    X(isc_rollback_transaction, (STATUS*, HANDLE32*))                                              \
    X(isc_dsql_allocate_statement, (STATUS*, HANDLE32*, HANDLE32*))                                \
    X(isc_dsql_prepare,                                                                            \
      (STATUS*, HANDLE32*, HANDLE32*, unsigned short, const char*, unsigned short, XSQLDA*))       \
    X(isc_dsql_describe, (STATUS*, HANDLE32*, unsigned short, XSQLDA*))                            \
    X(isc_dsql_execute, (STATUS*, HANDLE32*, HANDLE32*, unsigned short, const XSQLDA*))            \
    X(isc_dsql_execute_immediate,                                                                  \
      (STATUS*, HANDLE32*, HANDLE32*, unsigned short, const char*, unsigned short, const XSQLDA*)) \
    X(isc_dsql_fetch, (STATUS*, HANDLE32*, unsigned short, const XSQLDA*))                         \
    X(isc_dsql_free_statement, (STATUS*, HANDLE32*, unsigned short))                               \
    X(isc_open_blob2,                                                                              \
      (STATUS*, HANDLE32*, HANDLE32*, HANDLE32*, void*, unsigned short, const unsigned char*))     \
    X(isc_get_segment, (STATUS*, HANDLE32*, unsigned short*, unsigned short, char*))               \
    X(isc_close_blob, (STATUS*, HANDLE32*))

#define DECLARE_POINTER(name, params) static STATUS(LINUX_ABI* linux_##name) params;
CLIENT_FUNCTIONS(DECLARE_POINTER)
#undef DECLARE_POINTER
static int(LINUX_ABI* linux_fb_interpret)(char*, unsigned int, const STATUS**);

static const char kLinuxClient[] = "libfbclient.so.2";

/* Loads the Linux library and every function; a failure makes LoadLibrary fail, and the
 * program reports that the client library cannot be loaded. */
static BOOL load_linux_client(void) {
    void* library = dlopen(kLinuxClient, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "gds32.dll (test client): %s\n", dlerror());
        return FALSE;
    }
#define RESOLVE(name, params)                                                           \
    if ((*(void**)& linux_##name = dlsym(library, #name)) == NULL) {                    \
        fprintf(stderr, "gds32.dll (test client): %s lacks %s\n", kLinuxClient, #name); \
        return FALSE;                                                                   \
    }
    CLIENT_FUNCTIONS(RESOLVE)
    RESOLVE(fb_interpret, ())
#undef RESOLVE
    return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        return load_linux_client();
    }
    return TRUE;
}

/* ---- Database names ------------------------------------------------------------------------
 * The program names a database as a store's machine does: a Windows path ("C:\Data\x.fdb"),
 * or a server's "host:path" / "host/port:path", which pass unchanged. A drive path becomes the
 * Linux path of the file: Wine gives "/x/y.fdb" for Z:, but for C: a path through the prefix's
 * "dosdevices/c:", whose colon the client would read as a host name, hence realpath (of the
 * folder when the file does not exist yet, as for a new database). A client without an engine
 * of its own (the 32-bit one) is given a server in DU_CLIENT_SERVER ("host/port"): the Linux
 * path is then named on that server, "host/port:/path". */

static int is_drive_path(const char* name) {
    return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
           name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

/* `out` receives the name for the Linux client, NUL-terminated; false when it is too long. */
static int linux_database_name(const char* given, short length, char* out, size_t size) {
    const size_t n = length > 0 ? (size_t)length : strlen(given);
    if (n >= size) return 0;
    memcpy(out, given, n);
    out[n] = '\0';
    if (!is_drive_path(out)) return 1;

    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, out, -1, wide, MAX_PATH) == 0) return 1;
    char* unix_name = wine_get_unix_file_name(wide);
    if (unix_name == NULL) return 1; /* the client reports the name it cannot open */

    char resolved[PATH_MAX];
    int ok = 1;
    if (realpath(unix_name, resolved) != NULL) {
        ok = strlen(resolved) < size;
        if (ok) strcpy(out, resolved);
    } else {
        char* slash = strrchr(unix_name, '/');
        if (slash != NULL && slash != unix_name) {
            *slash = '\0';
            if (realpath(unix_name, resolved) != NULL) {
                ok = strlen(resolved) + 1 + strlen(slash + 1) < size;
                if (ok) {
                    strcpy(out, resolved);
                    strcat(out, "/");
                    strcat(out, slash + 1);
                }
            } else {
                *slash = '/';
                ok = strlen(unix_name) < size;
                if (ok) strcpy(out, unix_name);
            }
        } else {
            ok = strlen(unix_name) < size;
            if (ok) strcpy(out, unix_name);
        }
    }
    HeapFree(GetProcessHeap(), 0, unix_name);
    const char* server = getenv("DU_CLIENT_SERVER");
    if (ok && server != NULL && *server != '\0') {
        ok = strlen(server) + 1 + strlen(out) < size;
        if (ok) {
            memmove(out + strlen(server) + 1, out, strlen(out) + 1);
            memcpy(out, server, strlen(server));
            out[strlen(server)] = ':';
        }
    }
    return ok;
}

/* An error of the client's own in the status vector: the program shows its text. */
static STATUS client_error(STATUS* status, STATUS code, const char* argument) {
    int i = 0;
    status[i++] = 1; /* isc_arg_gds */
    status[i++] = code;
    if (argument != NULL) {
        status[i++] = 2; /* isc_arg_string */
        status[i++] = (STATUS)argument;
    }
    status[i] = 0; /* isc_arg_end */
    return code;
}

static STATUS name_too_long(STATUS* status) {
    return client_error(status, 335544323L /* isc_bad_db_format */, "(a name too long)");
}

/* ---- The exports ----------------------------------------------------------------------------*/

WINDOWS_ABI STATUS isc_attach_database(STATUS* status, short length, const char* name, HANDLE32* db,
                                       short dpb_length, const char* dpb) {
    char path[PATH_MAX + 256];
    if (!linux_database_name(name, length, path, sizeof path)) return name_too_long(status);
    return linux_isc_attach_database(status, 0, path, db, dpb_length, dpb);
}

WINDOWS_ABI STATUS isc_create_database(STATUS* status, short length, const char* name, HANDLE32* db,
                                       short dpb_length, const char* dpb, short type) {
    char path[PATH_MAX + 256];
    if (!linux_database_name(name, length, path, sizeof path)) return name_too_long(status);
    return linux_isc_create_database(status, 0, path, db, dpb_length, dpb, type);
}

/* Variadic: a database handle, a parameter block's length and the block per database. */
WINDOWS_VARARG_ABI STATUS isc_start_transaction(STATUS* status, HANDLE32* transaction, short count,
                                                ...) {
    enum { kMaxDatabases = 16 };
    TEB teb[kMaxDatabases];
    if (count < 1 || count > kMaxDatabases) {
        return client_error(status, 335544885L /* isc_bad_teb_form */, NULL);
    }
    windows_va_list args;
    windows_va_start(args, count);
    for (short i = 0; i < count; ++i) {
        teb[i].database = va_arg(args, HANDLE32*);
        teb[i].tpb_length = va_arg(args, int);
        teb[i].tpb = va_arg(args, const char*);
    }
    windows_va_end(args);
    return linux_isc_start_multiple(status, transaction, count, teb);
}

WINDOWS_ABI STATUS isc_detach_database(STATUS* status, HANDLE32* db) {
    return linux_isc_detach_database(status, db);
}

WINDOWS_ABI STATUS isc_commit_transaction(STATUS* status, HANDLE32* transaction) {
    return linux_isc_commit_transaction(status, transaction);
}

WINDOWS_ABI STATUS isc_rollback_transaction(STATUS* status, HANDLE32* transaction) {
    return linux_isc_rollback_transaction(status, transaction);
}

WINDOWS_ABI STATUS isc_dsql_allocate_statement(STATUS* status, HANDLE32* db, HANDLE32* statement) {
    return linux_isc_dsql_allocate_statement(status, db, statement);
}

WINDOWS_ABI STATUS isc_dsql_prepare(STATUS* status, HANDLE32* transaction, HANDLE32* statement,
                                    unsigned short length, const char* sql, unsigned short dialect,
                                    XSQLDA* sqlda) {
    return linux_isc_dsql_prepare(status, transaction, statement, length, sql, dialect, sqlda);
}

WINDOWS_ABI STATUS isc_dsql_describe(STATUS* status, HANDLE32* statement, unsigned short version,
                                     XSQLDA* sqlda) {
    return linux_isc_dsql_describe(status, statement, version, sqlda);
}

WINDOWS_ABI STATUS isc_dsql_execute(STATUS* status, HANDLE32* transaction, HANDLE32* statement,
                                    unsigned short version, const XSQLDA* sqlda) {
    return linux_isc_dsql_execute(status, transaction, statement, version, sqlda);
}

WINDOWS_ABI STATUS isc_dsql_execute_immediate(STATUS* status, HANDLE32* db, HANDLE32* transaction,
                                              unsigned short length, const char* sql,
                                              unsigned short dialect, const XSQLDA* sqlda) {
    return linux_isc_dsql_execute_immediate(status, db, transaction, length, sql, dialect, sqlda);
}

WINDOWS_ABI STATUS isc_dsql_fetch(STATUS* status, HANDLE32* statement, unsigned short version,
                                  const XSQLDA* sqlda) {
    return linux_isc_dsql_fetch(status, statement, version, sqlda);
}

WINDOWS_ABI STATUS isc_dsql_free_statement(STATUS* status, HANDLE32* statement,
                                           unsigned short option) {
    return linux_isc_dsql_free_statement(status, statement, option);
}

WINDOWS_ABI STATUS isc_open_blob2(STATUS* status, HANDLE32* db, HANDLE32* transaction,
                                  HANDLE32* blob, void* id, unsigned short bpb_length,
                                  const unsigned char* bpb) {
    return linux_isc_open_blob2(status, db, transaction, blob, id, bpb_length, bpb);
}

WINDOWS_ABI STATUS isc_get_segment(STATUS* status, HANDLE32* blob, unsigned short* got,
                                   unsigned short size, char* buffer) {
    return linux_isc_get_segment(status, blob, got, size, buffer);
}

WINDOWS_ABI STATUS isc_close_blob(STATUS* status, HANDLE32* blob) {
    return linux_isc_close_blob(status, blob);
}

WINDOWS_ABI int fb_interpret(char* buffer, unsigned int size, const STATUS** status) {
    return linux_fb_interpret(buffer, size, status);
}
