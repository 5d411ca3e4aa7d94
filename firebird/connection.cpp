#include "firebird/connection.h"

#include <ibase.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "firebird/client_library.h"
#include "firebird/cursor.h"
#include "firebird/handles.h"
#include "firebird/parameter_blocks.h"
#include "firebird/status.h"

namespace platform::fb {

// ---------------------------------------------------------------------------------------------
// Connection

struct Connection::Impl {
    const Api& api;
    int dialect;
    bool waitOnLocks;
    isc_db_handle db{};
    std::function<void()> whileFetching;

    Impl(const Api& clientApi, const ConnectParams& params)
        : api(clientApi), dialect(params.dialect), waitOnLocks(params.waitOnLocks) {}
    ~Impl() {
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
    const ParameterBlock dpb = attachBlock(params, impl->api);
    Status status;
    impl->api.isc_attach_database(status.get(), 0, params.database.c_str(), &impl->db, dpb.size(),
                                  dpb.data());
    check(impl->api, status.get());
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::unique_ptr<Connection> Connection::create(const ConnectParams& params) {
    auto impl = std::make_unique<Impl>(clientApi(params.clientLibrary), params);
    // The attachment that creates the database is the one kept: the same parameter block as
    // an attach, plus what the new file gets.
    ParameterBlock dpb = attachBlock(params, impl->api);
    constexpr std::uint32_t kPageSize = 8192;
    dpb.addInteger(isc_dpb_page_size, kPageSize);
    dpb.addInteger(isc_dpb_sql_dialect, static_cast<std::uint32_t>(params.dialect));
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
    // The client library runs much code at each fetch, and the reader (a script's statements)
    // much of its own at each row: taking turns at every row, each kept evicting the other's
    // code from the processor's cache (measured: twice the bare fetch's instruction cache misses
    // inside the client library).
    std::size_t rowsAhead() const override { return kRowsAhead; }

    static constexpr std::size_t kRowsAhead = 64;

  private:
    TransactionHandle tr_;  // declared first: the statement is freed before the transaction ends
    Cursor cursor_;
};

}  // namespace

void Connection::openCursor(const std::string& sql, du::RowSet& out) {
    auto query = std::make_unique<StreamedQuery>(*impl_, sql);
    std::vector<du::FieldDef> fields = query->fields();
    out.assignSource(std::move(fields), std::move(query));
}

void Connection::setWhileFetching(std::function<void()> whileFetching) {
    impl_->whileFetching = std::move(whileFetching);
}

void Connection::execute(const std::string& sql) {
    TransactionHandle tr(impl_->api, &impl_->db, impl_->waitOnLocks);
    runStatement(impl_->api, &impl_->db, tr.get(), impl_->dialect, sql);
    tr.commit();
}

// ---------------------------------------------------------------------------------------------
// PreparedStatement

struct PreparedStatement::Impl {
    Connection::Impl& connection;
    StatementHandle statement;
    OutputArea input{1};
    std::size_t parameters = 0;

    explicit Impl(Connection::Impl& owner) : connection(owner), statement(owner.api, &owner.db) {}
};

std::unique_ptr<PreparedStatement> Connection::prepare(const std::string& sql) {
    auto impl = std::make_unique<PreparedStatement::Impl>(*impl_);
    // The parameters are told by the text's own marks; what the server would describe is not
    // asked: every parameter goes as text, which the server converts as it would a literal.
    bool quoted = false;
    for (const char c : sql) {
        if (c == '\'') quoted = !quoted;
        if (c == '?' && !quoted) ++impl->parameters;
    }
    {
        TransactionHandle tr(impl_->api, &impl_->db, impl_->waitOnLocks);
        Status status;
        impl_->api.isc_dsql_prepare(status.get(), tr.get(), impl->statement.get(), 0, sql.c_str(),
                                    static_cast<unsigned short>(impl_->dialect), nullptr);
        check(impl_->api, status.get());
        tr.commit();
    }
    impl->input.reserve(static_cast<short>(impl->parameters));
    impl->input.sqlda()->sqld = static_cast<short>(impl->parameters);
    return std::unique_ptr<PreparedStatement>(new PreparedStatement(std::move(impl)));
}

PreparedStatement::PreparedStatement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PreparedStatement::~PreparedStatement() = default;

std::size_t PreparedStatement::parameterCount() const { return impl_->parameters; }

void PreparedStatement::execute(const std::vector<std::string_view>& texts) {
    if (texts.size() != impl_->parameters) {
        throw du::DatabaseError("The statement takes " + std::to_string(impl_->parameters) +
                                " parameters, not " + std::to_string(texts.size()));
    }
    XSQLDA* input = impl_->input.sqlda();
    short notNull = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].size() > 32767) throw du::DatabaseError("A parameter of over 32,767 bytes");
        XSQLVAR& var = input->sqlvar[i];
        var.sqltype = SQL_TEXT;
        var.sqlsubtype = 0;  // NONE: the bytes as they are
        var.sqlscale = 0;
        var.sqllen = static_cast<short>(texts[i].size());
        static char empty = 0;
        // The client only reads an input value.
        var.sqldata = texts[i].empty() ? &empty : const_cast<char*>(texts[i].data());
        var.sqlind = &notNull;
    }
    Connection::Impl& c = impl_->connection;
    TransactionHandle tr(c.api, &c.db, c.waitOnLocks);
    Status status;
    c.api.isc_dsql_execute(status.get(), tr.get(), impl_->statement.get(), SQLDA_VERSION1,
                           texts.empty() ? nullptr : input);
    check(c.api, status.get());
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
        if (!handle.active()) throw du::DatabaseError("The transaction has already ended");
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
    runStatement(c.api, &c.db, impl_->handle.get(), c.dialect, sql);
}

void Transaction::query(const std::string& sql, du::RowSet& out) {
    impl_->requireActive();
    Connection::Impl& c = impl_->connection;
    runQuery(c.api, &c.db, impl_->handle.get(), c.dialect, sql, out, c.whileFetching);
}

void Transaction::commit() {
    impl_->requireActive();
    impl_->handle.commit();
}

void Transaction::rollback() {
    impl_->requireActive();
    impl_->handle.rollback();
}

}  // namespace platform::fb
