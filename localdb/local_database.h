// The store's local database: the named connection profile, the connection, and the two
// command row sets that the upload procedures use.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/row_set.h"
#include "firebird/connection.h"

namespace du {

// One entry of the named-connection file ("dbxconnections.ini" beside the executable, a
// section per connection name). Missing file or entry, a wrong "DriverName", an "SQLDialect"
// other than 1, 2 or 3: DatabaseError. Transactions are always read committed, never retained,
// and CHAR values keep their padding, whatever the entry says of them.
struct ConnectionProfile {
    std::string connectionName;
    std::string driverName;  // must be "Interbase"
    std::string database;
    std::string roleName;  // the placeholder "RoleName" stands for none
    std::string userName;
    std::string password;
    std::string vendorLib;  // "VendorLib": the client library; platform::fb::defaultClientLibrary()
    int sqlDialect = 3;
    bool waitOnLocks = true;

    static ConnectionProfile load(const std::string& iniPath, const std::string& connectionName);
    platform::fb::ConnectParams connectParams() const;
};

// SQLConnection1: opens on the first open or execute and stays open until the program ends.
class TSQLConnection {
  public:
    TSQLConnection(std::string profilePath, std::string connectionName);
    platform::fb::Connection& connection();
    bool connected() const { return connection_ != nullptr; }
    // The profile's "Database" at the last attempt to open; empty before it.
    const std::string& database() const { return database_; }
    // Run between batches of rows that the connection's queries fetch (now, or once it opens).
    void SetWhileFetching(std::function<void()> whileFetching);

  private:
    std::string profilePath_;
    std::string connectionName_;
    std::function<void()> whileFetching_;
    std::string database_;
    std::unique_ptr<platform::fb::Connection> connection_;
};

// A statement prepared once and run with a text for each "?", each run committed on its own.
using TPreparedStatement = platform::fb::PreparedStatement;

// SQLDataSet1/2: the query component on the connection.
class TSQLDataSet {
  public:
    explicit TSQLDataSet(TSQLConnection& connection) : connection_(connection) {}
    void open(const std::string& commandText, RowSet& into);
    void execute(const std::string& commandText);
    std::unique_ptr<TPreparedStatement> prepare(const std::string& commandText);

  private:
    TSQLConnection& connection_;
};

// DataSetProvider1/2: passes the row set's command text to its query component.
class TDataSetProvider {
  public:
    explicit TDataSetProvider(TSQLDataSet& dataSet) : dataSet_(dataSet) {}
    void provide(const std::string& commandText, RowSet& into) { dataSet_.open(commandText, into); }
    void execute(const std::string& commandText) { dataSet_.execute(commandText); }
    std::unique_ptr<TPreparedStatement> prepare(const std::string& commandText) {
        return dataSet_.prepare(commandText);
    }

  private:
    TSQLDataSet& dataSet_;
};

// ClientDataSet1/2: a RowSet filled through its provider. The command text may be set only
// while the row set is closed; Open runs the query with the cursor on the first row, and the
// rows are then read from the database as the cursor moves (never a whole big day at once);
// Execute runs a statement that returns no rows, committed on its own.
class TClientDataSet : public RowSet {
  public:
    explicit TClientDataSet(TDataSetProvider& provider) : provider_(provider) {}

    void Close();
    void SetCommandText(std::string text);  // DatabaseError while open
    const std::string& CommandText() const { return commandText_; }
    void Open();
    void Execute();
    bool Active() const { return active_; }

    // Close, set the command text, then open or execute: the way every query and statement
    // of the uploads is run.
    void OpenQuery(std::string text);
    void ExecuteStatement(std::string text);
    // Close, set the command text, then prepare it: a statement run once for each list of
    // values. It must end before the connection does.
    std::unique_ptr<TPreparedStatement> PrepareStatement(std::string text);

  private:
    TDataSetProvider& provider_;
    std::string commandText_;
    bool active_ = false;
};

}  // namespace du
