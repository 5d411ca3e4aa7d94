// The InterBase/Firebird client through the classic ISC C API. The client library is loaded
// at run time (dlopen / LoadLibrary), so the connection profile can name it; nothing is linked.
// A library once loaded stays loaded until the process ends: the embedded engine keeps threads
// of its own, which must not lose their code. Every handle lives in an RAII owner inside this
// adapter.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/row_set.h"

namespace platform::fb {

// The client library of the platform when the profile names none: "gds32.dll" on Windows,
// "libfbclient.so.2" elsewhere.
std::string defaultClientLibrary();

struct ConnectParams {
    std::string clientLibrary;  // e.g. "libfbclient.so.2", "gds32.dll"
    std::string database;       // "host:path", "host/port:path" or a plain path (embedded)
    std::string user;
    std::string password;
    std::string role;  // empty: none
    int dialect = 3;
    bool waitOnLocks = true;
    std::string charset = "NONE";  // NONE: text bytes pass unchanged in both directions
    // Connection::create only: whether the new file is written through to the disk at every
    // commit. Off suits databases thrown away after a test, nothing else.
    bool forcedWrites = true;
    // The page cache, in pages, of an engine that runs inside this process (the embedded
    // engine); 0 leaves the engine's own (2,048 pages). It is asked through the attachment's
    // configuration text, which only a Firebird 3 or newer client library reads, and which a
    // Firebird server drops from what a client sends: the cache of a server, shared with every
    // other program on it, is never asked to change.
    unsigned inProcessCachePages = 0;
};

class Transaction;
class PreparedStatement;

// One attachment. Queries fill a RowSet, whole (query) or as its cursor moves (openCursor):
//   VARCHAR ftString, CHAR ftFixedChar (padding kept), SMALLINT ftSmallint, INTEGER ftInteger,
//   BIGINT ftLargeint, FLOAT/DOUBLE ftFloat, NUMERIC/DECIMAL ftFMTBcd (also with scale 0),
//   DATE ftDate "yyyy/mm/dd", TIME ftTime "hh:nn:ss", TIMESTAMP ftTimeStamp
//   "yyyy/mm/dd hh:nn:ss" (time left out at exactly midnight), BLOB SUB_TYPE TEXT ftMemo,
//   other BLOB ftBlob (never read: only its null test is known), BOOLEAN ftBoolean
//   ("True"/"False", numeric 1/0). Numbers' text is formatGeneral(value); the numeric value
//   of every other type, and of a null, is 0.
// Transactions are read committed (record versions), waiting on locks when asked to.
// Errors throw du::DatabaseError with the client's message, its lines joined by "\n";
// du::DatabaseUnreachable when the network, the server or a shutdown is the cause.
// The object keeps no state between calls besides the attachment, so one Connection may serve
// several threads as far as the client library allows (Firebird 3 serialises per attachment).
class Connection {
  public:
    static std::unique_ptr<Connection> open(const ConnectParams& params);
    // Creates a new database file (page size 8192, default character set NONE, the params'
    // dialect) and keeps the attachment that made it.
    static std::unique_ptr<Connection> create(const ConnectParams& params);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A SELECT in its own transaction; the whole result replaces `out`, whose content is kept
    // when the query fails.
    void query(const std::string& sql, du::RowSet& out);
    // A SELECT whose rows `out` reads as its cursor moves (RowSet::assignSource): the fields
    // and the first row at once, in a transaction of its own that ends after the last row or
    // when `out` lets the query go. The Connection must outlive it.
    void openCursor(const std::string& sql, du::RowSet& out);
    // Run after every kRowsPerBatch rows that a query of this attachment fetches, on the
    // fetching thread: a window handles its messages there while a big day is read. It must
    // not use the attachment. Empty: nothing runs.
    void setWhileFetching(std::function<void()> whileFetching);
    static constexpr int kRowsPerBatch = 256;
    // One statement (DDL or DML) in its own transaction, committed at once. A statement that
    // returns rows belongs to query(): here the client refuses it.
    void execute(const std::string& sql);
    // A transaction for several statements; rolled back unless committed. It must end before
    // the Connection does.
    std::unique_ptr<Transaction> begin();
    // A statement that returns no rows, with `?` for its parameters, prepared once to be run
    // many times. It must end before the Connection does.
    std::unique_ptr<PreparedStatement> prepare(const std::string& sql);

    struct Impl;

  private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class Transaction {
  public:
    ~Transaction();  // rolls back when neither committed nor rolled back
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // DDL or DML; a DDL statement's objects are usable by later statements of the transaction
    // only where Firebird allows it (tables only after commit).
    void execute(const std::string& sql);
    void query(const std::string& sql, du::RowSet& out);
    void commit();
    void rollback();

    struct Impl;

  private:
    friend class Connection;
    explicit Transaction(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A prepared statement that returns no rows. Each run takes one text for each parameter, in
// order, and is committed at once in a transaction of its own, as Connection::execute is.
class PreparedStatement {
  public:
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    std::size_t parameterCount() const;
    // DatabaseError when the texts are not one for each parameter.
    void execute(const std::vector<std::string_view>& texts);

    struct Impl;

  private:
    friend class Connection;
    explicit PreparedStatement(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::fb
