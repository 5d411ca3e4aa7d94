#include "firebird/cursor.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "firebird/connection.h"
#include "firebird/short_texts.h"
#include "firebird/status.h"

namespace platform::fb {

namespace {

constexpr short kInitialColumns = 32;
constexpr short kCharsetOctets = 1;  // NONE is 0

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
    prepare(sql, dialect);
    Status status;
    api.isc_dsql_execute(status.get(), tr, statement_.get(), SQLDA_VERSION1, nullptr);
    check(api, status.get());
}

bool Cursor::prepareAndDescribe(const std::string& sql, int dialect, bool mayFail) {
    Status status;
    api_.isc_dsql_prepare(status.get(), tr_, statement_.get(), 0, sql.c_str(),
                          static_cast<unsigned short>(dialect), area_.sqlda());
    if (mayFail && status.get()[0] == 1 && status.get()[1] != 0) return false;
    check(api_, status.get());
    if (area_.sqlda()->sqld > area_.sqlda()->sqln) {
        area_.reserve(area_.sqlda()->sqld);
        api_.isc_dsql_describe(status.get(), statement_.get(), SQLDA_VERSION1, area_.sqlda());
        check(api_, status.get());
    }
    return true;
}

namespace {

bool sameColumn(const XSQLVAR& a, const XSQLVAR& b) {
    return a.sqltype == b.sqltype && a.sqlscale == b.sqlscale && a.sqlsubtype == b.sqlsubtype &&
           a.sqllen == b.sqllen && a.aliasname_length == b.aliasname_length &&
           std::memcmp(a.aliasname, b.aliasname, static_cast<std::size_t>(a.aliasname_length)) == 0;
}

}  // namespace

void Cursor::prepare(const std::string& sql, int dialect) {
    prepareAndDescribe(sql, dialect, false);
    const auto count = static_cast<std::size_t>(area_.sqlda()->sqld);
    fields_.reserve(count);
    columns_.reserve(count);
    std::vector<std::string> names;
    std::vector<std::size_t> textBlobs;
    for (std::size_t i = 0; i < count; ++i) {
        const XSQLVAR& var = area_.sqlda()->sqlvar[i];
        columns_.push_back(describeColumn(var));
        names.emplace_back(var.aliasname, static_cast<std::size_t>(var.aliasname_length));
        fields_.push_back(
            {names.back(), columns_.back().type, true, columns_.back().writesStatementNumber});
        // A text blob's character set stands in its scale. Only texts whose bytes are taken as
        // they are (NONE, OCTETS) are copied: a cast from another set needs the server's
        // conversion tables, which a server may lack for a set that it stores all the same.
        if (columns_.back().type == du::FieldType::ftMemo && var.sqlscale <= kCharsetOctets)
            textBlobs.push_back(i);
    }
    shortTexts_.assign(count, std::string::npos);
    const auto wrapped = selectWithShortTexts(sql, names, textBlobs, dialect);
    if (wrapped) {
        // The columns as `sql` described them, to hold the wrapped statement's against.
        std::vector<XSQLVAR> own(area_.sqlda()->sqlvar, area_.sqlda()->sqlvar + count);
        bool taken = prepareAndDescribe(*wrapped, dialect, true) &&
                     static_cast<std::size_t>(area_.sqlda()->sqld) == count + textBlobs.size();
        for (std::size_t i = 0; taken && i < count; ++i)
            taken = sameColumn(own[i], area_.sqlda()->sqlvar[i]);
        for (std::size_t k = 0; taken && k < textBlobs.size(); ++k)
            taken = (area_.sqlda()->sqlvar[count + k].sqltype & ~1) == SQL_VARYING;
        if (taken) {
            for (std::size_t k = 0; k < textBlobs.size(); ++k)
                shortTexts_[textBlobs[k]] = count + k;
        } else {
            // A server that cannot cast a blob, or a statement that cannot be a derived table:
            // every text comes from its blob.
            prepareAndDescribe(sql, dialect, false);
        }
    }
    area_.bindBuffers();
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
        if (const std::size_t copy = shortTexts_[i]; copy != std::string::npos) {
            const XSQLVAR& text = sqlda->sqlvar[copy];
            if (*text.sqlind >= 0) {
                unsigned short length = 0;
                std::memcpy(&length, text.sqldata, sizeof length);
                rows.setCell(i, std::string_view(text.sqldata + 2, length));
                continue;
            }
        }
        // Read straight into the row set's buffer.
        std::string& buffer = rows.valueBuffer();
        const std::size_t start = buffer.size();
        CellOut out{buffer};
        if (columns_[i].read != nullptr) columns_[i].read(var, context, out);
        rows.setCellWritten(i, start, out.number);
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
