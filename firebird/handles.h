// RAII owners of the client's statement, blob and transaction handles.
#pragma once

#include <ibase.h>

#include <string>

#include "firebird/client_library.h"
#include "firebird/parameter_blocks.h"
#include "firebird/status.h"

namespace platform::fb {

class StatementHandle {
  public:
    StatementHandle(const Api& api, isc_db_handle* db) : api_(api) {
        Status status;
        api_.isc_dsql_allocate_statement(status.get(), db, &handle_);
        check(api_, status.get());
    }
    ~StatementHandle() {
        if (handle_ == isc_stmt_handle{}) return;
        Status status;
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

}  // namespace platform::fb
