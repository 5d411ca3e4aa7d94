// Real Firebird databases for tests: new embedded database files made from an SQL script
// (the sample schema by default), opened through the project's own database adapter.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "firebird/connection.h"

namespace du::test {

inline constexpr const char* kTestClientLibrary = "libfbclient.so.2";
inline constexpr const char* kTestUser = "SYSDBA";

// How a test reaches the database file `path` through the embedded engine.
platform::fb::ConnectParams embeddedParams(const std::string& path);

// The text of sample/schema.sql.
const std::string& sampleSchema();

// The statements of a script: split at ";" outside quotes and comments, each trimmed, empty
// ones dropped.
std::vector<std::string> splitStatements(std::string_view script);

// Makes the new database file `fileName` in `folder` holding what `script` creates, and returns
// its path. Each statement runs and is committed on its own. A script runs once per process,
// the sample schema once per machine (its database is kept in the temporary folder): later
// databases are copies. Forced writes are off in these files.
std::string createDatabase(const std::string& folder, const std::string& script = sampleSchema(),
                           const std::string& fileName = "test.fdb");

// Attaches to a database made by createDatabase.
std::unique_ptr<platform::fb::Connection> openDatabase(const std::string& path);

// The message of the DatabaseError that `action` throws; fails the test when it throws none.
template <typename Action>
std::string databaseErrorOf(Action action) {
    try {
        action();
    } catch (const du::DatabaseError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no DatabaseError";
    return {};
}

}  // namespace du::test
