#include "firebird/cursor.h"

#include <cstddef>
#include <utility>

#include "firebird/connection.h"
#include "firebird/status.h"

namespace platform::fb {

namespace {

constexpr short kInitialColumns = 32;

}  // namespace

void OutputArea::reserve(short count) {
    const std::size_t bytes = XSQLDA_LENGTH(count);
    sqldaStorage_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t),
                         std::max_align_t{});
    sqlda()->version = SQLDA_VERSION1;
    sqlda()->sqln = count;
}

void OutputArea::bindBuffers() {
    XSQLDA* area = sqlda();
    std::vector<std::size_t> offsets(static_cast<std::size_t>(area->sqld));
    std::size_t total = 0;
    const auto align = [](std::size_t n) { return (n + 7) & ~std::size_t{7}; };
    for (short i = 0; i < area->sqld; ++i) {
        const XSQLVAR& var = area->sqlvar[i];
        const std::size_t dataBytes =
            static_cast<std::size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
        offsets[static_cast<std::size_t>(i)] = total;
        total += align(dataBytes) + align(sizeof(short));
    }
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

void runStatement(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
                  const std::string& sql) {
    Status status;
    // Length 0: the text is read up to its terminating zero, with no 64 KB limit of the length.
    // But the client library then clears, copies and unmaps a large buffer at every call (most
    // of the CPU of a script run as blocks, measured): a text whose length fits is given so.
    const auto length = sql.size() <= 0xFFFF ? static_cast<unsigned short>(sql.size()) : 0;
    api.isc_dsql_execute_immediate(status.get(), db, tr, length, sql.c_str(),
                                   static_cast<unsigned short>(dialect), nullptr);
    check(api, status.get());
}

Cursor::Cursor(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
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
        fields_.push_back(
            {std::string(var.aliasname, static_cast<std::size_t>(var.aliasname_length)),
             columns_.back().type, true});
    }

    api.isc_dsql_execute(status.get(), tr, statement_.get(), SQLDA_VERSION1, nullptr);
    check(api, status.get());
}

bool Cursor::fetch(du::RowSet& rows) {
    if (columns_.empty()) return false;
    if (whileFetching_ && ++fetched_ % Connection::kRowsPerBatch == 0) whileFetching_();
    const XSQLDA* sqlda = area_.sqlda();
    Status status;
    constexpr ISC_STATUS kEndOfCursor = 100;
    const ISC_STATUS result =
        api_.isc_dsql_fetch(status.get(), statement_.get(), SQLDA_VERSION1, sqlda);
    if (result == kEndOfCursor) return false;
    check(api_, status.get());
    const FetchContext context{api_, db_, tr_};
    rows.addRow();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const XSQLVAR& var = sqlda->sqlvar[i];
        if ((var.sqltype & 1) != 0 && *var.sqlind < 0) continue;  // stays null
        // One scratch cell for every value: its text keeps its capacity between values.
        scratch_.text.clear();
        scratch_.number = 0;
        if (columns_[i].read != nullptr) columns_[i].read(var, context, scratch_);
        rows.setCell(i, scratch_.text, scratch_.number);
    }
    return true;
}

void runQuery(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
              const std::string& sql, du::RowSet& out, const std::function<void()>& whileFetching) {
    Cursor cursor(api, db, tr, dialect, sql, whileFetching);
    // Filled aside, so that `out` keeps its content when a fetch fails.
    du::RowSet rows;
    rows.assign(cursor.fields(), {});
    while (cursor.fetch(rows)) {
    }
    out = std::move(rows);
}

}  // namespace platform::fb
