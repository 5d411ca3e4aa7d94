/*
 * Loads the Firebird or InterBase client library at run time and runs SQL through it, turning
 * fetched rows into text and number cells of a row set. Opening a connection resolves the client's
 * functions once per library name and attaches. Each query then starts or borrows a transaction,
 * prepares a cursor, binds one buffer for its columns and reads it through a reader chosen per
 * column type. Error statuses become exceptions, while handle owners release what is open during
 * unwinding. Transactions and streamed queries refer to the connection's state, so the connection
 * must outlive them.
 */
#include "platform/firebird.h"

#include <ibase.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/number_format.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform::fb {

namespace {

using du::Cell;
using du::DatabaseError;
using du::FieldType;

// ---------------------------------------------------------------------------------------------
// The client library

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

// Each member takes its type from the declaration in ibase.h through decltype, which does not
// evaluate the name, so nothing has to be linked. The same list drives loadApi, so a required
// function added to it is both declared and resolved.
struct Api {
#define DU_FB_MEMBER(name) decltype(&::name) name = nullptr;
    DU_FB_REQUIRED_FUNCTIONS(DU_FB_MEMBER)
    // One of the two message functions: old InterBase clients have only isc_interprete.
    DU_FB_MEMBER(fb_interpret)
#undef DU_FB_MEMBER
    // Spelt out: ibase.h marks it deprecated, and naming it there would warn.
    ISC_LONG(ISC_EXPORT* isc_interprete)(ISC_SCHAR*, ISC_STATUS**) = nullptr;
};

#ifdef _WIN32
using LibraryHandle = HMODULE;

// The system's text for an error code, in the ANSI code page like every text of the program.
std::string systemMessage(DWORD code) {
    // With FORMAT_MESSAGE_IGNORE_INSERTS a message holding placeholders such as %1 is returned as
    // it stands, which matters because no arguments are passed. A length of 0 means that the
    // system has no text for the code.
    char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // System messages end in a line break. If nothing but such characters is there,
    // find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is erased, so the number
    // alone is returned.
    message.erase(message.find_last_not_of("\r\n ") + 1);
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

LibraryHandle loadLibrary(const std::string& name, std::string& failure) {
    // The stores' machines may carry the InterBase client or Firebird's under its own name.
    // The failure told is that of the library the profile names: a library that is there but
    // unusable (a 64-bit one, say) matters more than the absence of the others.
    DWORD firstError = 0;
    for (const std::string& candidate :
         {name, std::string("gds32.dll"), std::string("fbclient.dll")}) {
        if (HMODULE module = LoadLibraryA(candidate.c_str())) return module;
        // GetLastError is read straight after the failed load, before another call can overwrite
        // it. Later candidates leave the first code alone.
        if (firstError == 0) firstError = GetLastError();
    }
    failure = systemMessage(firstError);
    return nullptr;
}

void* findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
#else
using LibraryHandle = void*;

LibraryHandle loadLibrary(const std::string& name, std::string& failure) {
    // RTLD_NOW makes a library with unresolved symbols fail here, where the failure can be told,
    // and not at some later call. RTLD_LOCAL keeps its symbols from serving other libraries.
    // Unlike the Windows branch, no other name is tried.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror describes the latest failure and may return null, and a null pointer must not be
        // assigned to a std::string.
        const char* text = dlerror();
        failure = text != nullptr ? text : "unknown error";
    }
    return library;
}

void* findSymbol(LibraryHandle library, const char* name) { return dlsym(library, name); }
#endif

// Function is deduced from the Api member, so the cast always matches the type declared there. A
// symbol the library lacks leaves the member null, and the caller decides whether that is an
// error.
template <typename Function>
void resolve(LibraryHandle library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(findSymbol(library, name));
}

std::unique_ptr<Api> loadApi(const std::string& libraryName) {
    std::string failure;
    LibraryHandle library = loadLibrary(libraryName, failure);
    if (library == nullptr) {
        throw DatabaseError("Cannot load the database client library \"" + libraryName +
                            "\": " + failure);
    }
    auto api = std::make_unique<Api>();
    // Only builds the exception; the places that find a function missing throw it, so the error
    // names the first one missing in list order.
    const auto missing = [&](const char* function) {
        return DatabaseError("\"" + libraryName +
                             "\" is not a usable database client library: it lacks " + function);
    };
#define DU_FB_RESOLVE(name)             \
    resolve(library, #name, api->name); \
    if (api->name == nullptr) throw missing(#name);
    DU_FB_REQUIRED_FUNCTIONS(DU_FB_RESOLVE)
#undef DU_FB_RESOLVE
    resolve(library, "fb_interpret", api->fb_interpret);
    resolve(library, "isc_interprete", api->isc_interprete);
    // Either message function will do, since statusText uses whichever is there. With neither, no
    // error of the server could be put into words, so the library is refused.
    if (api->fb_interpret == nullptr && api->isc_interprete == nullptr) {
        throw missing("fb_interpret");
    }
    return api;
}

// Libraries are never unloaded (see the header); a name is loaded once per process.
const Api& clientApi(const std::string& libraryName) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Api>> loaded;
    // The lock is held during the load too, so two threads asking for the same name cannot load it
    // twice. If loadApi throws, nothing has been put in the map and the next call tries again.
    const std::lock_guard lock(mutex);
    auto found = loaded.find(libraryName);
    if (found == loaded.end()) found = loaded.emplace(libraryName, loadApi(libraryName)).first;
    // The reference stays valid for the life of the process: entries are never erased, and each
    // Api sits in its own allocation, so a growing map does not move it.
    return *found->second;
}

// ---------------------------------------------------------------------------------------------
// Status vectors

std::string statusText(const Api& api, const ISC_STATUS* status) {
    std::string text;
    char line[1024];
    // The interpreting function moves this cursor past the message it has just written, so each
    // turn of the loop yields the next message until a length of 0 ends it. The messages are
    // joined with line feeds, and the caller's pointer is left as it was.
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

// A status vector reports an error when its first item is of kind 1 (isc_arg_gds) with a non-zero
// code. A zero code there means success, and a vector that starts with another kind, such as a
// warning, does not count as failure.
bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// Starts zeroed, so reading it before a client call has filled it shows no failure. Destructors
// use one of their own to take a result they ignore, because a destructor must not throw during
// unwinding.
struct Status {
    ISC_STATUS_ARRAY vector{};
    ISC_STATUS* get() { return vector; }
};

// Whether an error code of the status says that the database cannot be reached any more (or
// at all): the network, the server, a shutdown.
bool unreachable(const ISC_STATUS* status) {
    // The whole vector is walked because the telling code may come after a more general one. Most
    // items are a kind and a value, two slots; stepping a counted string by two would take its
    // text pointer for the next kind.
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

// Turns a status into an exception, or returns when it shows no failure. Unreachability is tested
// first so that callers can tell a lost connection from an error in the statement. The text is
// composed before the throw, while the status vector still exists.
void check(const Api& api, const ISC_STATUS* status) {
    if (!failed(status)) return;
    if (unreachable(status)) throw du::DatabaseUnreachable(statusText(api, status));
    throw DatabaseError(statusText(api, status));
}

// ---------------------------------------------------------------------------------------------
// Parameter blocks

class ParameterBlock {
public:
    // The version byte has to come first: the client reads the block as that byte followed by
    // items, each made of a code, a length byte and that many bytes of value.
    explicit ParameterBlock(char version) { bytes_.push_back(version); }

    void addText(char item, std::string_view value, std::string_view what) {
        // The length is stored in a single byte, so 256 would be written as 0 and the client would
        // take the value's bytes for further items. The message names the value only by its label,
        // so a password does not get into it.
        if (value.size() > 255) throw DatabaseError(std::string(what) + " is too long");
        bytes_.push_back(item);
        bytes_.push_back(static_cast<char>(value.size()));
        bytes_.append(value);
    }
    void addInteger(char item, std::uint32_t value) {
        bytes_.push_back(item);
        bytes_.push_back(4);
        // Integers go in lowest byte first whatever the machine's byte order: 8192 (0x2000)
        // becomes 00 20 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }

    const char* data() const { return bytes_.data(); }
    short size() const { return static_cast<short>(bytes_.size()); }

private:
    std::string bytes_;
};

// An empty parameter is left out and not sent as an empty item, so the client applies its own
// default for it.
ParameterBlock attachBlock(const ConnectParams& params) {
    ParameterBlock dpb(isc_dpb_version1);
    if (!params.user.empty()) dpb.addText(isc_dpb_user_name, params.user, "The user name");
    if (!params.password.empty()) dpb.addText(isc_dpb_password, params.password, "The password");
    if (!params.role.empty()) dpb.addText(isc_dpb_sql_role_name, params.role, "The role name");
    if (!params.charset.empty()) dpb.addText(isc_dpb_lc_ctype, params.charset, "The character set");
    return dpb;
}

// Read committed with record versions lets a reader take the last committed version of a row that
// another transaction is changing. The last byte decides whether a lock conflict waits for the
// other transaction or fails at once.
std::string transactionBlock(bool waitOnLocks) {
    return {static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_write),
            static_cast<char>(isc_tpb_read_committed), static_cast<char>(isc_tpb_rec_version),
            static_cast<char>(waitOnLocks ? isc_tpb_wait : isc_tpb_nowait)};
}

// ---------------------------------------------------------------------------------------------
// Handle owners

class StatementHandle {
public:
    // When the allocation fails, check throws out of the constructor and the destructor does not
    // run; there is no handle to free then.
    StatementHandle(const Api& api, isc_db_handle* db) : api_(api) {
        Status status;
        api_.isc_dsql_allocate_statement(status.get(), db, &handle_);
        check(api_, status.get());
    }
    ~StatementHandle() {
        if (handle_ == isc_stmt_handle{}) return;
        Status status;
        // DSQL_drop frees the statement itself; DSQL_close would only close its cursor and keep it
        // prepared.
        api_.isc_dsql_free_statement(status.get(), &handle_, DSQL_drop);
    }
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    isc_stmt_handle* get() { return &handle_; }

private:
    const Api& api_;
    isc_stmt_handle handle_{};
};

class BlobHandle {
public:
    // Holds no blob yet: the caller passes get() to the opening call, and the destructor closes
    // the blob only if that call filled the handle in.
    explicit BlobHandle(const Api& api) : api_(api) {}
    ~BlobHandle() {
        if (handle_ == isc_blob_handle{}) return;
        Status status;
        api_.isc_close_blob(status.get(), &handle_);
    }
    BlobHandle(const BlobHandle&) = delete;
    BlobHandle& operator=(const BlobHandle&) = delete;
    isc_blob_handle* get() { return &handle_; }

private:
    const Api& api_;
    isc_blob_handle handle_{};
};

// ---------------------------------------------------------------------------------------------
// Values

constexpr std::array<std::int64_t, 19> kPowersOfTen = [] {
    // The table ends at 10^18, the largest power of ten that a signed 64-bit integer holds, so a
    // scale of 19 or more has no entry. setScaled tests for that before it indexes.
    std::array<std::int64_t, 19> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// Below 10^15 the general format of an integer is its plain digits, which std::to_chars writes
// many times faster than the general path; the result is the same.
constexpr std::int64_t kPlainDigitsLimit = 1'000'000'000'000'000;

void setInteger(std::int64_t value, Cell& out) {
    out.number = static_cast<double>(value);
    // Both bounds are exclusive: 999999999999999 is written digit by digit, while 1000000000000000
    // goes to formatGeneral.
    if (value > -kPlainDigitsLimit && value < kPlainDigitsLimit) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.text.assign(digits, end);
    } else {
        out.text = du::formatGeneral(out.number);
    }
}

// A scaled integer, written by hand when the general format would give its exact decimal
// digits (at most 15 of them, and not small enough for scientific notation).
void setScaled(std::int64_t value, int scale, Cell& out) {
    // A scale of 0 or less means there is no fraction to write. The upper test keeps the index
    // inside kPowersOfTen.
    if (scale <= 0 || scale >= static_cast<int>(kPowersOfTen.size())) {
        setInteger(value, out);
        return;
    }
    const std::int64_t divisor = kPowersOfTen[static_cast<std::size_t>(scale)];
    out.number = static_cast<double>(value) / static_cast<double>(divisor);
    // The sign is removed in unsigned arithmetic because negating the smallest 64-bit value as a
    // signed number would overflow.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The general format turns to scientific notation below 0.00001.
    constexpr std::int64_t kSmallestPlain = 100000;
    // With a scale of 8 the divisor is 100000000, so the magnitude must be at least 1000: 1000
    // stands for 0.00001 and is still plain, 999 is not. A divisor under 100000 needs no such
    // test, as its smallest non-zero value is 0.0001.
    const bool plain = magnitude < static_cast<std::uint64_t>(kPlainDigitsLimit) &&
                       (magnitude == 0 || divisor < kSmallestPlain ||
                        magnitude >= static_cast<std::uint64_t>(divisor / kSmallestPlain));
    if (!plain) {
        out.text = du::formatGeneral(out.number);
        return;
    }
    std::uint64_t whole = magnitude / static_cast<std::uint64_t>(divisor);
    std::uint64_t fraction = magnitude % static_cast<std::uint64_t>(divisor);
    int fractionDigits = scale;
    // Trailing zeros are dropped: 1050 with scale 2 splits into 10 and 50, and the 50 becomes 5
    // with one digit, giving "10.5". A fraction of 0 skips the loop and is written without a
    // point.
    while (fraction != 0 && fraction % 10 == 0) {
        fraction /= 10;
        --fractionDigits;
    }
    char buffer[48];
    char* p = buffer;
    if (value < 0) *p++ = '-';
    p = std::to_chars(p, buffer + sizeof buffer, whole).ptr;
    if (fraction != 0) {
        *p++ = '.';
        char* digitsEnd = p + fractionDigits;
        // Filled from the right so that leading zeros of the fraction are kept: 5 with scale 3
        // gives fraction 5 in three places, "0.005".
        for (char* q = digitsEnd; q != p;) {
            *--q = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        p = digitsEnd;
    }
    out.text.assign(buffer, p);
}

void setFloat(double value, Cell& out) {
    // A whole number below the limit takes the quick integer path, so 3.0 becomes "3". NaN and the
    // infinities fail the magnitude test, which also keeps the cast to a 64-bit integer within
    // range.
    if (std::fabs(value) < static_cast<double>(kPlainDigitsLimit) && std::trunc(value) == value) {
        setInteger(static_cast<std::int64_t>(value), out);
        return;
    }
    out.number = value;
    out.text = du::formatGeneral(value);
}

char* writeTwoDigits(char* p, unsigned value) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

// "yyyy/mm/dd" of a day counted from 17 November 1858, the client's day zero.
char* writeDate(char* p, ISC_DATE day) {
    // Civil date from a day count (H. Hinnant's algorithm), with days counted from 1 March 0000.
    const std::int64_t z = static_cast<std::int64_t>(day) + 678881;
    // Eras are blocks of 400 years, 146097 days each; the adjustment for negative z makes the
    // division round down. Day 0 gives z = 678881, era 4 and day 94493 of the era, then year 258
    // of the era, day 261 of that year and shifted month 8, which comes out as 1858/11/17.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned dayOfMonth = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    // Months are counted from March so that the leap day falls at the end of the year. Shifted
    // months 10 and 11 are January and February and belong to the next calendar year, hence the 1
    // added to the year below.
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const auto year = static_cast<unsigned>(static_cast<std::int64_t>(yearOfEra) + era * 400 +
                                            (month <= 2 ? 1 : 0));
    // The year is written as exactly four digits in two pairs, so the date always takes 10
    // characters, the size that the callers' buffers count on.
    p = writeTwoDigits(p, year / 100 % 100);
    p = writeTwoDigits(p, year % 100);
    *p++ = '/';
    p = writeTwoDigits(p, month);
    *p++ = '/';
    return writeTwoDigits(p, dayOfMonth);
}

// "hh:nn:ss" of a time in units of 1/10000 second; fractions are not shown.
char* writeTime(char* p, ISC_TIME time) {
    // For example, 452967890 units are 45296 whole seconds and give "12:34:56".
    const unsigned seconds = time / 10000;
    p = writeTwoDigits(p, seconds / 3600 % 24);
    *p++ = ':';
    p = writeTwoDigits(p, seconds / 60 % 60);
    *p++ = ':';
    return writeTwoDigits(p, seconds % 60);
}

// Copies the bytes out, since reading a char buffer through a pointer of another type would break
// the aliasing rules and could be misaligned.
template <typename T>
T load(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// What a fetched row needs besides its own buffers: where to read text blobs from.
struct FetchContext {
    const Api& api;
    isc_db_handle* db;
    isc_tr_handle* tr;
};

// Appends the blob's text to the cell piece by piece, so the cell must come in empty, as
// Cursor::fetch sees to. The row holds only the blob's id, which is why this needs the database
// and the transaction as well as the row's buffer.
void readTextBlob(const FetchContext& context, const char* data, Cell& out) {
    ISC_QUAD id = load<ISC_QUAD>(data);
    BlobHandle blob(context.api);
    Status status;
    context.api.isc_open_blob2(status.get(), context.db, context.tr, blob.get(), &id, 0, nullptr);
    check(context.api, status.get());
    constexpr unsigned short kSegment = 32768;
    for (;;) {
        const std::size_t before = out.text.size();
        // Room for a full piece is made at the end of the text, the client writes straight into
        // it, and the text is then cut back to what arrived. A piece of 100 bytes therefore adds
        // 100 bytes, and the end of the blob adds none.
        out.text.resize(before + kSegment);
        unsigned short got = 0;
        const ISC_STATUS result = context.api.isc_get_segment(status.get(), blob.get(), &got,
                                                              kSegment, out.text.data() + before);
        out.text.resize(before + got);
        if (result == isc_segstr_eof) break;
        // isc_segment is no error: it says that the segment was longer than the buffer, and the
        // next call returns the rest of it.
        if (result != 0 && result != isc_segment) check(context.api, status.get());
    }
}

using Reader = void (*)(const XSQLVAR& var, const FetchContext& context, Cell& out);

// What describeColumn settles once per statement, so that fetching a row needs no type decisions,
// just a call through the pointer.
struct Column {
    FieldType type;
    Reader read;  // null: the value is not read, only its null test is known
};

void readVarying(const XSQLVAR& var, const FetchContext&, Cell& out) {
    // A varying value starts with its length in two bytes, and the text follows. The cast to
    // unsigned matters for lengths above 32767, which would otherwise turn negative and then into
    // a huge size.
    const auto length = static_cast<unsigned short>(load<short>(var.sqldata));
    out.text.assign(var.sqldata + 2, length);
}
void readFixed(const XSQLVAR& var, const FetchContext&, Cell& out) {
    // The full declared length is taken, so the blanks that pad a CHAR value stay in the text.
    out.text.assign(var.sqldata, static_cast<std::size_t>(var.sqllen));
}
void readShort(const XSQLVAR& var, const FetchContext&, Cell& out) {
    // The client gives the scale as a negative power of ten: -2 for two decimals becomes 2 here,
    // so a stored 12345 reads as 123.45.
    setScaled(load<ISC_SHORT>(var.sqldata), -var.sqlscale, out);
}
void readLong(const XSQLVAR& var, const FetchContext&, Cell& out) {
    setScaled(load<ISC_LONG>(var.sqldata), -var.sqlscale, out);
}
void readInt64(const XSQLVAR& var, const FetchContext&, Cell& out) {
    const auto value = load<ISC_INT64>(var.sqldata);
    if (var.sqlscale != 0) {
        setScaled(value, -var.sqlscale, out);
        return;
    }
    // A 64-bit integer (a key, a counter) keeps every digit in its text: 15 significant
    // digits would change the value the server stores.
    out.number = static_cast<double>(value);
    char digits[24];
    out.text.assign(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
void readFloat(const XSQLVAR& var, const FetchContext&, Cell& out) {
    // The float is widened to double before it is formatted, so the rounding of its 24-bit
    // precision shows in the cell: 0.1 is not the same number as a double 0.1.
    setFloat(load<float>(var.sqldata), out);
}
void readDouble(const XSQLVAR& var, const FetchContext&, Cell& out) {
    setFloat(load<double>(var.sqldata), out);
}
void readDate(const XSQLVAR& var, const FetchContext&, Cell& out) {
    char text[10];
    out.text.assign(text, writeDate(text, load<ISC_DATE>(var.sqldata)));
}
void readTime(const XSQLVAR& var, const FetchContext&, Cell& out) {
    char text[8];
    out.text.assign(text, writeTime(text, load<ISC_TIME>(var.sqldata)));
}
void readTimestamp(const XSQLVAR& var, const FetchContext&, Cell& out) {
    const auto stamp = load<ISC_TIMESTAMP>(var.sqldata);
    // 10 characters of date, a space and 8 of time.
    char text[19];
    char* end = writeDate(text, stamp.timestamp_date);
    // Midnight is shown as the date alone. The test is on the raw units, so half a second past
    // midnight still gets its time, written as "00:00:00".
    if (stamp.timestamp_time != 0) {
        *end++ = ' ';
        end = writeTime(end, stamp.timestamp_time);
    }
    out.text.assign(text, end);
}
void readBoolean(const XSQLVAR& var, const FetchContext&, Cell& out) {
    const bool value = load<FB_BOOLEAN>(var.sqldata) != 0;
    out.text = value ? "True" : "False";
    out.number = value ? 1 : 0;
}
void readMemo(const XSQLVAR& var, const FetchContext& context, Cell& out) {
    readTextBlob(context, var.sqldata, out);
}

struct TypeEntry {
    short sqlType;
    Column column;
};

// The SQL types are listed without the null flag, which describeColumn strips first. A plain blob
// has no reader, so a non-null one gives an empty cell, still distinct from null.
constexpr TypeEntry kTypes[] = {
    {SQL_VARYING, {FieldType::ftString, readVarying}},
    {SQL_TEXT, {FieldType::ftFixedChar, readFixed}},
    {SQL_SHORT, {FieldType::ftSmallint, readShort}},
    {SQL_LONG, {FieldType::ftInteger, readLong}},
    {SQL_INT64, {FieldType::ftLargeint, readInt64}},
    {SQL_FLOAT, {FieldType::ftFloat, readFloat}},
    {SQL_DOUBLE, {FieldType::ftFloat, readDouble}},
    {SQL_TYPE_DATE, {FieldType::ftDate, readDate}},
    {SQL_TYPE_TIME, {FieldType::ftTime, readTime}},
    {SQL_TIMESTAMP, {FieldType::ftTimeStamp, readTimestamp}},
    {SQL_BOOLEAN, {FieldType::ftBoolean, readBoolean}},
    {SQL_BLOB, {FieldType::ftBlob, nullptr}},
};

constexpr short kBlobSubTypeText = 1;
// Integer columns declared NUMERIC or DECIMAL carry sub-type 1 or 2 (also with scale 0).
constexpr short kIntegerSubTypeNumeric = 1;
constexpr short kIntegerSubTypeDecimal = 2;

Column describeColumn(const XSQLVAR& var) {
    // The lowest bit of sqltype tells whether the column may be null; the type codes themselves
    // are even.
    const short type = static_cast<short>(var.sqltype & ~1);
    Column column{FieldType::ftUnknown, nullptr};
    for (const TypeEntry& entry : kTypes) {
        if (entry.sqlType == type) column = entry.column;
    }
    const bool integer = type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
    // A NUMERIC(9,0) has scale 0 just like an INTEGER, and only the sub-type tells them apart. The
    // field type alone changes here: the reader stays that of the storage type, which applies the
    // scale anyway.
    if (integer && (var.sqlscale != 0 || var.sqlsubtype == kIntegerSubTypeNumeric ||
                    var.sqlsubtype == kIntegerSubTypeDecimal)) {
        column.type = FieldType::ftFMTBcd;
    }
    // Only text blobs are read into cells; blobs of other sub-types keep the table's entry without
    // a reader.
    if (type == SQL_BLOB && var.sqlsubtype == kBlobSubTypeText) {
        column = {FieldType::ftMemo, readMemo};
    }
    return column;
}

// ---------------------------------------------------------------------------------------------
// Statements

// An XSQLDA with room for `count` columns, and one buffer for every column's value and null
// indicator, laid out once per statement.
class OutputArea {
public:
    explicit OutputArea(short count) { reserve(count); }

    XSQLDA* sqlda() { return reinterpret_cast<XSQLDA*>(sqldaStorage_.data()); }

    // Starts a new zeroed descriptor, so whatever was described or bound before is gone, and the
    // statement must be described again and bindBuffers called after it. The size is rounded up to
    // whole max_align_t units, which gives the storage an alignment that fits XSQLDA.
    void reserve(short count) {
        const std::size_t bytes = XSQLDA_LENGTH(count);
        sqldaStorage_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t),
                             std::max_align_t{});
        sqlda()->version = SQLDA_VERSION1;
        sqlda()->sqln = count;
    }

    // Call it once the descriptor holds the final columns: the sizes come from it, and the
    // pointers set here are where each fetch puts its values. The offsets are worked out first
    // because the buffer can be allocated only when the total is known.
    void bindBuffers() {
        XSQLDA* area = sqlda();
        std::vector<std::size_t> offsets(static_cast<std::size_t>(area->sqld));
        std::size_t total = 0;
        const auto align = [](std::size_t n) { return (n + 7) & ~std::size_t{7}; };
        for (short i = 0; i < area->sqld; ++i) {
            const XSQLVAR& var = area->sqlvar[i];
            // A varying column needs two more bytes for its length. VARCHAR(10) takes 12 bytes,
            // rounded to 16, and 8 more for the null indicator, so the next column starts 24 bytes
            // on and stays aligned to 8.
            const std::size_t dataBytes =
                static_cast<std::size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            offsets[static_cast<std::size_t>(i)] = total;
            total += align(dataBytes) + align(sizeof(short));
        }
        // The extra unit covers the remainder of the division and keeps the buffer non-empty when
        // there are no columns.
        buffer_.assign(total / sizeof(std::max_align_t) + 1, std::max_align_t{});
        char* base = reinterpret_cast<char*>(buffer_.data());
        for (short i = 0; i < area->sqld; ++i) {
            XSQLVAR& var = area->sqlvar[i];
            const std::size_t dataBytes =
                static_cast<std::size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            var.sqldata = base + offsets[static_cast<std::size_t>(i)];
            var.sqlind = reinterpret_cast<short*>(var.sqldata + align(dataBytes));
        }
    }

private:
    std::vector<std::max_align_t> sqldaStorage_;
    std::vector<std::max_align_t> buffer_;
};

// Room for the first description; a statement with more columns costs one more describe call in
// the Cursor constructor.
constexpr short kInitialColumns = 32;

void runStatement(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
                  const std::string& sql) {
    Status status;
    // Length 0: the text is read up to its terminating zero, with no 64 KB limit of the length.
    api.isc_dsql_execute_immediate(status.get(), db, tr, 0, sql.c_str(),
                                   static_cast<unsigned short>(dialect), nullptr);
    check(api, status.get());
}

// A prepared and executed SELECT whose rows are fetched one at a time into a RowSet.
class Cursor {
public:
    // Prepares, describes, binds and executes, in that order, so a constructed cursor is ready for
    // fetch. The callback is kept by reference: it must outlive the cursor, and a change to it
    // takes effect on a cursor already open.
    Cursor(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
           const std::string& sql, const std::function<void()>& whileFetching)
        : api_(api),
          db_(db),
          tr_(tr),
          statement_(api, db),
          area_(kInitialColumns),
          whileFetching_(whileFetching) {
        Status status;
        api.isc_dsql_prepare(status.get(), tr, statement_.get(), 0, sql.c_str(),
                             static_cast<unsigned short>(dialect), area_.sqlda());
        check(api, status.get());
        // When the columns do not fit, the client still reports in sqld how many there are. With
        // 40 columns and room for 32, the area is rebuilt for 40 and described again, because
        // reserve throws the first description away.
        if (area_.sqlda()->sqld > area_.sqlda()->sqln) {
            area_.reserve(area_.sqlda()->sqld);
            api.isc_dsql_describe(status.get(), statement_.get(), SQLDA_VERSION1, area_.sqlda());
            check(api, status.get());
        }
        area_.bindBuffers();

        const XSQLDA* sqlda = area_.sqlda();
        const auto count = static_cast<std::size_t>(sqlda->sqld);
        fields_.reserve(count);
        columns_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const XSQLVAR& var = sqlda->sqlvar[i];
            columns_.push_back(describeColumn(var));
            // The alias is counted by its length and need not end in a zero. It is the name a
            // column has in the result, which is the column's own name when the query gives no
            // alias.
            fields_.push_back(
                {std::string(var.aliasname, static_cast<std::size_t>(var.aliasname_length)),
                 columns_.back().type, true});
        }

        api.isc_dsql_execute(status.get(), tr, statement_.get(), SQLDA_VERSION1, nullptr);
        check(api, status.get());
    }

    const std::vector<du::FieldDef>& fields() const { return fields_; }

    // Adds the next row to `rows`; false at the end of the result.
    bool fetch(du::RowSet& rows) {
        // A statement that returns no columns has already done its work in the constructor, and
        // there is no cursor to fetch from.
        if (columns_.empty()) return false;
        // Called before the row is fetched, on every kRowsPerBatch-th call, so an exception from
        // the callback leaves `rows` without a half-filled row.
        if (whileFetching_ && ++fetched_ % Connection::kRowsPerBatch == 0) whileFetching_();
        const XSQLDA* sqlda = area_.sqlda();
        Status status;
        constexpr ISC_STATUS kEndOfCursor = 100;
        const ISC_STATUS result =
            api_.isc_dsql_fetch(status.get(), statement_.get(), SQLDA_VERSION1, sqlda);
        // 100 is the fetch call's own answer for "no more rows", not an error, so it has to be
        // caught before the status is checked.
        if (result == kEndOfCursor) return false;
        check(api_, status.get());
        const FetchContext context{api_, db_, tr_};
        rows.addRow();
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const XSQLVAR& var = sqlda->sqlvar[i];
            // The indicator means something only when the column may be null, hence the flag is
            // tested first. A negative indicator means null, and the new row's cell is then left
            // untouched.
            if ((var.sqltype & 1) != 0 && *var.sqlind < 0) continue;  // stays null
            // One scratch cell for every value: its text keeps its capacity between values.
            scratch_.text.clear();
            // Readers of text and dates set no number, so without this the number of an earlier
            // column would be stored with them.
            scratch_.number = 0;
            if (columns_[i].read != nullptr) columns_[i].read(var, context, scratch_);
            rows.setCell(i, scratch_.text, scratch_.number);
        }
        return true;
    }

private:
    const Api& api_;
    isc_db_handle* db_;
    isc_tr_handle* tr_;
    StatementHandle statement_;
    OutputArea area_;
    std::vector<du::FieldDef> fields_;
    std::vector<Column> columns_;
    Cell scratch_;
    const std::function<void()>& whileFetching_;
    std::uint64_t fetched_ = 0;
};

void runQuery(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
              const std::string& sql, du::RowSet& out,
              const std::function<void()>& whileFetching) {
    // The cursor is local, so its statement is freed before the caller goes on to end the
    // transaction.
    Cursor cursor(api, db, tr, dialect, sql, whileFetching);
    // Filled aside, so that `out` keeps its content when a fetch fails.
    du::RowSet rows;
    rows.assign(cursor.fields(), {});
    while (cursor.fetch(rows)) {
    }
    out = std::move(rows);
}

// Owns a started transaction: unless it is committed or rolled back explicitly, the destructor
// rolls it back. That is what undoes a failed execute or query when its exception passes through.
class TransactionHandle {
public:
    TransactionHandle(const Api& api, isc_db_handle* db, bool waitOnLocks) : api_(api) {
        const std::string tpb = transactionBlock(waitOnLocks);
        Status status;
        api_.isc_start_transaction(status.get(), &handle_, 1, db,
                                   static_cast<unsigned short>(tpb.size()), tpb.data());
        check(api_, status.get());
    }
    ~TransactionHandle() {
        if (!active()) return;
        Status status;
        api_.isc_rollback_transaction(status.get(), &handle_);
    }
    TransactionHandle(const TransactionHandle&) = delete;
    TransactionHandle& operator=(const TransactionHandle&) = delete;

    // The client zeroes the handle when it ends a transaction. After a commit that failed the
    // handle is still set, so the transaction counts as active and can be rolled back, at the
    // latest by the destructor.
    bool active() const { return handle_ != isc_tr_handle{}; }
    isc_tr_handle* get() { return &handle_; }

    void commit() {
        Status status;
        api_.isc_commit_transaction(status.get(), &handle_);
        check(api_, status.get());
    }
    void rollback() {
        Status status;
        api_.isc_rollback_transaction(status.get(), &handle_);
        check(api_, status.get());
    }

private:
    const Api& api_;
    isc_tr_handle handle_{};
};

}  // namespace

std::string defaultClientLibrary() {
#ifdef _WIN32
    return "gds32.dll";
#else
    return "libfbclient.so.2";
#endif
}

// ---------------------------------------------------------------------------------------------
// Connection

struct Connection::Impl {
    // Transactions and streamed queries keep references to this state and pointers to its handle.
    // It lives in its own allocation and cannot be copied, so those stay valid as long as the
    // connection exists.
    const Api& api;
    int dialect;
    bool waitOnLocks;
    isc_db_handle db{};
    std::function<void()> whileFetching;

    Impl(const Api& clientApi, const ConnectParams& params)
        : api(clientApi), dialect(params.dialect), waitOnLocks(params.waitOnLocks) {}
    ~Impl() {
        // Still zero when attaching failed, in which case there is nothing to detach.
        if (db == isc_db_handle{}) return;
        Status status;
        api.isc_detach_database(status.get(), &db);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

std::unique_ptr<Connection> Connection::open(const ConnectParams& params) {
    auto impl = std::make_unique<Impl>(clientApi(params.clientLibrary), params);
    const ParameterBlock dpb = attachBlock(params);
    Status status;
    // The length 0 tells the client that the database name ends with a zero. The handle is written
    // straight into impl, so from here on its destructor detaches whatever happens.
    impl->api.isc_attach_database(status.get(), 0, params.database.c_str(), &impl->db, dpb.size(),
                                  dpb.data());
    check(impl->api, status.get());
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::unique_ptr<Connection> Connection::create(const ConnectParams& params) {
    auto impl = std::make_unique<Impl>(clientApi(params.clientLibrary), params);
    // The attachment that creates the database is the one kept: the same parameter block as
    // an attach, plus what the new file gets.
    ParameterBlock dpb = attachBlock(params);
    constexpr std::uint32_t kPageSize = 8192;
    dpb.addInteger(isc_dpb_page_size, kPageSize);
    dpb.addInteger(isc_dpb_sql_dialect, static_cast<std::uint32_t>(params.dialect));
    // With NONE as the default character set, text columns declared without one keep their bytes
    // as they are, with no conversion by the server.
    dpb.addText(isc_dpb_set_db_charset, "NONE", "The character set");
    dpb.addInteger(isc_dpb_force_write, params.forcedWrites ? 1 : 0);
    Status status;
    impl->api.isc_create_database(status.get(), 0, params.database.c_str(), &impl->db, dpb.size(),
                                  dpb.data(), 0);
    check(impl->api, status.get());
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

void Connection::query(const std::string& sql, du::RowSet& out) {
    TransactionHandle tr(impl_->api, &impl_->db, impl_->waitOnLocks);
    // An exception from here skips the commit, and tr rolls the transaction back as it goes out of
    // scope.
    runQuery(impl_->api, &impl_->db, tr.get(), impl_->dialect, sql, out, impl_->whileFetching);
    tr.commit();
}

namespace {

// A query read as the row set's cursor moves: its own transaction, committed after the last
// row, rolled back when the row set lets it go earlier (it only read).
class StreamedQuery : public du::RowSource {
public:
    StreamedQuery(Connection::Impl& c, const std::string& sql)
        : tr_(c.api, &c.db, c.waitOnLocks),
          cursor_(c.api, &c.db, tr_.get(), c.dialect, sql, c.whileFetching) {}
    const std::vector<du::FieldDef>& fields() const { return cursor_.fields(); }
    bool fetch(du::RowSet& rows) override {
        if (cursor_.fetch(rows)) return true;
        tr_.commit();
        return false;
    }

private:
    TransactionHandle tr_;  // declared first: the statement is freed before the transaction ends
    Cursor cursor_;
};

}  // namespace

void Connection::openCursor(const std::string& sql, du::RowSet& out) {
    auto query = std::make_unique<StreamedQuery>(*impl_, sql);
    // The fields are copied while the query is still owned here; fields() returns a reference into
    // it, and the query is moved away in the next statement. A statement that fails to prepare
    // throws earlier, with `out` untouched.
    std::vector<du::FieldDef> fields = query->fields();
    out.assignSource(std::move(fields), std::move(query));
}

void Connection::setWhileFetching(std::function<void()> whileFetching) {
    // Held by the connection and used by its own queries, its streamed ones and those of its
    // transactions. An empty function turns the calls off.
    impl_->whileFetching = std::move(whileFetching);
}

void Connection::execute(const std::string& sql) {
    TransactionHandle tr(impl_->api, &impl_->db, impl_->waitOnLocks);
    runStatement(impl_->api, &impl_->db, tr.get(), impl_->dialect, sql);
    tr.commit();
}

// ---------------------------------------------------------------------------------------------
// Transaction

struct Transaction::Impl {
    Connection::Impl& connection;
    TransactionHandle handle;

    explicit Impl(Connection::Impl& owner)
        : connection(owner), handle(owner.api, &owner.db, owner.waitOnLocks) {}

    void requireActive() const {
        // A handle that has ended is zero. Testing it here gives a clear message in place of the
        // client's complaint about an invalid handle.
        if (!handle.active()) throw DatabaseError("The transaction has already ended");
    }
};

std::unique_ptr<Transaction> Connection::begin() {
    return std::unique_ptr<Transaction>(
        new Transaction(std::make_unique<Transaction::Impl>(*impl_)));
}

Transaction::Transaction(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transaction::~Transaction() = default;

void Transaction::execute(const std::string& sql) {
    impl_->requireActive();
    Connection::Impl& c = impl_->connection;
    // A statement that fails leaves the transaction active: the caller decides whether to go on,
    // commit or roll back.
    runStatement(c.api, &c.db, impl_->handle.get(), c.dialect, sql);
}

void Transaction::query(const std::string& sql, du::RowSet& out) {
    impl_->requireActive();
    Connection::Impl& c = impl_->connection;
    // Reads within this transaction, so the rows include changes it has made and not yet
    // committed. It does not end the transaction, unlike Connection::query.
    runQuery(c.api, &c.db, impl_->handle.get(), c.dialect, sql, out, c.whileFetching);
}

void Transaction::commit() {
    impl_->requireActive();
    // If the commit fails, the exception passes on with the transaction still active, so rollback
    // may still be called.
    impl_->handle.commit();
}

void Transaction::rollback() {
    impl_->requireActive();
    impl_->handle.rollback();
}

}  // namespace platform::fb
