// The InterBase/Firebird client through the classic ISC C API. The client library is loaded
// at run time (dlopen / LoadLibrary), so the connection profile can name it; nothing is linked.
// Every handle lives in an RAII owner inside this adapter.
#pragma once

#include <memory>
#include <string>

#include "common/row_set.h"

namespace platform::fb {

struct ConnectParams {
    std::string clientLibrary;  // e.g. "libfbclient.so.2", "gds32.dll"
    std::string database;       // "host:path", "host/port:path" or a plain path (embedded)
    std::string user;
    std::string password;
    std::string role;           // empty: none
    int dialect = 3;
    bool waitOnLocks = true;
    std::string charset = "NONE";  // NONE: text bytes pass unchanged in both directions
};

class Client;
class Transaction;

// One attachment. Queries fetch their whole result into a RowSet:
//   VARCHAR ftString, CHAR ftFixedChar (padding kept), SMALLINT ftSmallint, INTEGER ftInteger,
//   BIGINT ftLargeint, FLOAT/DOUBLE ftFloat, NUMERIC/DECIMAL with a scale ftFMTBcd,
//   DATE ftDate "yyyy/mm/dd", TIME ftTime "hh:nn:ss", TIMESTAMP ftTimeStamp
//   "yyyy/mm/dd hh:nn:ss" (time left out at exactly midnight), BLOB SUB_TYPE TEXT ftMemo,
//   other BLOB ftBlob (never read: only its null test is known), BOOLEAN ftBoolean
//   ("True"/"False", numeric 1/0). Numbers' text is formatGeneral(value).
// Errors throw du::DatabaseError with the client's message.
class Connection {
public:
    static std::unique_ptr<Connection> open(const ConnectParams& params);
    // Creates a new database file (page size 8192, default character set NONE), then attaches.
    static std::unique_ptr<Connection> create(const ConnectParams& params);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A SELECT in its own read-committed transaction; the whole result replaces `out`.
    void query(const std::string& sql, du::RowSet& out);
    // One statement in its own read-committed transaction, committed at once.
    void execute(const std::string& sql);
    // A transaction for several statements; rolled back unless committed.
    std::unique_ptr<Transaction> begin();

private:
    friend class Transaction;
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class Transaction {
public:
    ~Transaction();  // rolls back when neither committed nor rolled back
    void execute(const std::string& sql);
    void query(const std::string& sql, du::RowSet& out);
    void commit();
    void rollback();

private:
    friend class Connection;
    struct Impl;
    explicit Transaction(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::fb
