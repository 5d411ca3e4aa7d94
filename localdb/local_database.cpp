#include "localdb/local_database.h"

#include <charconv>
#include <fstream>

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/ini.h"

namespace du {

namespace {

constexpr const char* kDriverName = "Interbase";
// What the profile holds as "RoleName" when no role was set: the key's own name.
constexpr const char* kRolePlaceholder = "RoleName";
// The page cache of an embedded engine, which runs inside the program: the program walks each
// table of the day forward once, so a cache of the Classic server's default size (256 pages,
// 2 MB at 8 KB a page) reads no page more often than the engine's default of 2,048 would, and
// the program does not grow with the database by the 14 MB more that it fills on a large one.
constexpr unsigned kEmbeddedCachePages = 256;

int parseDialect(const std::string& text, const std::string& connectionName) {
    int dialect = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), dialect);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "3x"; an empty text fails through the error code.
    if (error != std::errc() || end != text.data() + text.size() || dialect < 1 || dialect > 3) {
        throw DatabaseError("Connection \"" + connectionName + "\": SQLDialect \"" + text +
                            "\" is not 1, 2 or 3");
    }
    return dialect;
}

}  // namespace

ConnectionProfile ConnectionProfile::load(const std::string& iniPath,
                                          const std::string& connectionName) {
    // Tried separately so that an unreadable file gets its own message instead of being reported
    // as a missing connection.
    if (!std::ifstream(iniPath)) {
        throw DatabaseError("The connection file \"" + iniPath + "\" cannot be read");
    }
    const platform::IniFile ini = platform::IniFile::load(iniPath);
    if (!ini.hasSection(connectionName)) {
        throw DatabaseError("Connection \"" + connectionName + "\" not found in \"" + iniPath +
                            "\"");
    }
    const auto read = [&](std::string_view key, std::string_view fallback = "") {
        return ini.readString(connectionName, key, fallback);
    };

    ConnectionProfile profile;
    profile.connectionName = connectionName;
    profile.driverName = read("DriverName");
    if (!equalsIgnoringAsciiCase(profile.driverName, kDriverName)) {
        throw DatabaseError("Connection \"" + connectionName + "\": driver \"" +
                            profile.driverName + "\" is not supported, only \"" + kDriverName +
                            "\"");
    }
    profile.database = read("Database");
    profile.roleName = read("RoleName");
    profile.userName = read("User_Name");
    profile.password = read("Password");
    profile.vendorLib = read("VendorLib", platform::fb::defaultClientLibrary());
    profile.sqlDialect = parseDialect(read("SQLDialect", "3"), connectionName);
    // Only "False", in any letter case, turns waiting off; other values such as "0" or "No" leave
    // it on.
    profile.waitOnLocks = !equalsIgnoringAsciiCase(read("WaitOnLocks", "True"), "False");
    return profile;
}

platform::fb::ConnectParams ConnectionProfile::connectParams() const {
    platform::fb::ConnectParams params;
    params.clientLibrary = vendorLib.empty() ? platform::fb::defaultClientLibrary() : vendorLib;
    params.database = database;
    params.user = userName;
    params.password = password;
    // The placeholder is no role; Firebird would ignore it as an unknown role anyway, but a role
    // that somebody did create under that name must not be taken by accident.
    params.role = roleName == kRolePlaceholder ? std::string() : roleName;
    params.dialect = sqlDialect;
    params.waitOnLocks = waitOnLocks;
    params.charset = "NONE";
    params.inProcessCachePages = kEmbeddedCachePages;
    return params;
}

TSQLConnection::TSQLConnection(std::string profilePath, std::string connectionName)
    : profilePath_(std::move(profilePath)), connectionName_(std::move(connectionName)) {}

platform::fb::Connection& TSQLConnection::connection() {
    if (!connection_) {
        // Read at every attempt to open, so a corrected profile is used by the next cycle.
        const ConnectionProfile profile = ConnectionProfile::load(profilePath_, connectionName_);
        // Set before opening, so that the name is known even when open throws. In that case
        // connection_ stays null and the next call tries again.
        database_ = profile.database;
        connection_ = platform::fb::Connection::open(profile.connectParams());
        connection_->setWhileFetching(whileFetching_);
    }
    return *connection_;
}

void TSQLConnection::SetWhileFetching(std::function<void()> whileFetching) {
    // Kept as well as passed on, because connection() hands it to a connection that opens later.
    whileFetching_ = std::move(whileFetching);
    if (connection_) connection_->setWhileFetching(whileFetching_);
}

void TSQLDataSet::open(const std::string& commandText, RowSet& into) {
    connection_.connection().openCursor(commandText, into);
}

void TSQLDataSet::execute(const std::string& commandText) {
    connection_.connection().execute(commandText);
}

std::unique_ptr<TPreparedStatement> TSQLDataSet::prepare(const std::string& commandText) {
    return connection_.connection().prepare(commandText);
}

void TClientDataSet::Close() {
    // The command text is kept, so a following Open runs the same query again.
    active_ = false;
    clear();
}

void TClientDataSet::SetCommandText(std::string text) {
    if (active_) throw DatabaseError("Cannot perform this operation on an open dataset");
    commandText_ = std::move(text);
}

void TClientDataSet::Open() {
    if (active_) return;  // already open: nothing to do, as with any data set
    provider_.provide(commandText_, *this);
    // Reached only when provide did not throw; after a failed query the row set still counts as
    // closed and accepts a new command text.
    active_ = true;
}

void TClientDataSet::Execute() { provider_.execute(commandText_); }

void TClientDataSet::OpenQuery(std::string text) {
    // Must come first, since SetCommandText throws while the row set is open; without it a second
    // OpenQuery would fail.
    Close();
    SetCommandText(std::move(text));
    Open();
}

void TClientDataSet::ExecuteStatement(std::string text) {
    // The row set stays closed afterwards, because Execute does not touch active_. Rows of an
    // earlier query are given up even when the statement fails.
    Close();
    SetCommandText(std::move(text));
    Execute();
}

std::unique_ptr<TPreparedStatement> TClientDataSet::PrepareStatement(std::string text) {
    Close();
    SetCommandText(std::move(text));
    return provider_.prepare(commandText_);
}

}  // namespace du
