// Statements: one run at once, or a SELECT whose rows are fetched one at a time.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/row_set.h"
#include "firebird/client_library.h"
#include "firebird/handles.h"
#include "firebird/values.h"

namespace platform::fb {

// An XSQLDA with room for `count` columns, and one buffer for every column's value and null
// indicator, laid out once per statement.
class OutputArea {
  public:
    explicit OutputArea(short count) { reserve(count); }

    XSQLDA* sqlda() { return reinterpret_cast<XSQLDA*>(sqldaStorage_.data()); }

    void reserve(short count);
    void bindBuffers();

  private:
    std::vector<std::max_align_t> sqldaStorage_;
    std::vector<std::max_align_t> buffer_;
};

// A statement that returns no rows (DDL or DML), in the transaction `tr`.
void runStatement(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
                  const std::string& sql);

// A prepared and executed SELECT whose rows are fetched one at a time into a RowSet.
class Cursor {
  public:
    Cursor(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
           const std::string& sql, const std::function<void()>& whileFetching);

    const std::vector<du::FieldDef>& fields() const { return fields_; }

    // Adds the next row to `rows`; false at the end of the result.
    bool fetch(du::RowSet& rows);

  private:
    // Prepares `sql`, or its wrapped form when it has text blob columns and the server takes
    // the wrapping (short_texts.h); the fields are always those of `sql` itself.
    void prepare(const std::string& sql, int dialect);
    // False when `mayFail` and the client refused the statement; otherwise a refusal throws.
    bool prepareAndDescribe(const std::string& sql, int dialect, bool mayFail);

    const Api& api_;
    isc_db_handle* db_;
    isc_tr_handle* tr_;
    StatementHandle statement_;
    OutputArea area_;
    std::vector<du::FieldDef> fields_;
    std::vector<Column> columns_;
    // For each column, the position of its text's copy made by the server, or npos.
    std::vector<std::size_t> shortTexts_;
    const std::function<void()>& whileFetching_;
    std::uint64_t fetched_ = 0;
};

// The whole result of a SELECT into `out`, whose content is kept when the query fails.
void runQuery(const Api& api, isc_db_handle* db, isc_tr_handle* tr, int dialect,
              const std::string& sql, du::RowSet& out, const std::function<void()>& whileFetching);

}  // namespace platform::fb
