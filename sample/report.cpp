/*
 * Compares a store's database with the server's after an upload and prints what it finds as text.
 * writeReport opens both connections and hands them to reportDay, for the six dated tables, and to
 * reportBills, for the two pairs of master bill tables; their two results together make its return
 * value. Both use compare, which turns the rows of each side into texts, sorts them and counts
 * those without a partner, so the order in which the databases return rows plays no part. The
 * databases are read with selects alone.
 */
#include "sample/report.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "common/row_set.h"
#include "sample/sales_day.h"

namespace sample {

namespace {

using platform::fb::Connection;

// The columns compared; binary blobs are left out, since the upload sends them as NULL, and so
// are the discount rates, which it sends as 0 when they are null.
const char* const kMasterColumns =
    "SAL_NO, MCH_NO, SAL_TIME, CASHIER_ID, ITEM_QTY, TOTAL_AMT, TAX_AMT, MEMO";
const char* const kLineColumns = "SAL_NO, LINE_NO, GOODS_ID, GOODS_NAME, QTY, PRICE, AMOUNT";

struct DatedTable {
    const char* name;
    const char* what;
    std::string columns;
};

// The name goes into the SQL, the second text into the printed line. Both databases are read with
// the same column list, so that equal rows give equal joined texts.
const DatedTable kDatedTables[] = {
    {"POS_MASTER", "receipts", kMasterColumns + std::string(", CUST_NAME, PAY_TYPE, INVOICE_DATE")},
    {"POS_SUB", "receipt lines", kLineColumns},
    {"POS_MASTERS", "special sales", kMasterColumns + std::string(", CUST_NAME, PAY_TYPE")},
    {"POS_SUBS", "special sale lines", kLineColumns},
    {"POS_MASTERD", "voided receipts", kMasterColumns + std::string(", VOID_TIME, VOID_REASON")},
    {"POS_SUBD", "voided lines", kLineColumns},
};

struct BillTables {
    const char* master;
    const char* detail;
};

const BillTables kBillTables[2] = {{"SAL_MASTER", "SAL_SUB"}, {"SALBK_MASTER", "SALBK_SUB"}};
// UPLOAD is not compared: a sent bill is marked "Y" at the store, while the server's row keeps the
// flag it carried when it was sent, such as "W".
const char* const kBillColumns =
    "MASTERBILLID, STOCK_ID, BILL_TIME, CUST_NAME, ITEM_QTY, TOTAL_AMT, TAX_AMT, REMARK";
const char* const kBillLineColumns =
    "MASTERBILLID, LINE_NO, GOODS_ID, GOODS_NAME, QTY, PRICE, AMOUNT";

std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Every row as one text, its values (or a mark for null) joined by a byte no value holds.
std::vector<std::string> rowTexts(Connection& db, const std::string& sql) {
    du::RowSet rows;
    db.query(sql, rows);
    std::vector<std::string> out;
    out.reserve(rows.rowCount());
    for (rows.first(); !rows.eof(); rows.next()) {
        std::string line;
        for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
            const du::FieldRef field = rows.field(i);
            // The mark keeps null apart from an empty text, and the separator after each value
            // keeps ("ab", "c") apart from ("a", "bc").
            line += field.isNull() ? std::string("\x01") : field.asString();
            line += '\x1F';
        }
        out.push_back(std::move(line));
    }
    return out;
}

long count(Connection& db, const std::string& sql) {
    du::RowSet rows;
    db.query(sql, rows);
    // A count(*) query gives exactly one row, so an empty result needs no test. The value is read
    // without first(), as in countedTill, which relies on query() leaving the set on its first
    // row.
    return static_cast<long>(rows.field(0).asFloat());
}

// The outcome of one comparison. A row with one changed value counts on both sides, missing in the
// store's form and extra in the server's, so valuesText() says "1 missing, 1 extra" although the
// totals agree.
struct Comparison {
    std::size_t store = 0;
    std::size_t server = 0;
    // Rows without an equal row on the other side: the store's are missing on the server, the
    // server's are extra there.
    std::size_t storeOnly = 0;
    std::size_t serverOnly = 0;

    bool same() const { return storeOnly == 0 && serverOnly == 0; }
    std::string valuesText() const {
        if (same()) return "identical";
        return std::to_string(storeOnly) + " missing, " + std::to_string(serverOnly) + " extra";
    }
};

// Both vectors must be sorted, as set_difference requires. Duplicates count one by one: a row
// found three times in `from` and once in `in` gives two missing.
std::size_t countMissing(const std::vector<std::string>& from, const std::vector<std::string>& in) {
    std::vector<std::string> missing;
    std::set_difference(from.begin(), from.end(), in.begin(), in.end(),
                        std::back_inserter(missing));
    return missing.size();
}

Comparison compare(Connection& store, const std::string& storeSql, Connection& server,
                   const std::string& serverSql) {
    std::vector<std::string> ours = rowTexts(store, storeSql);
    std::vector<std::string> theirs = rowTexts(server, serverSql);
    // Sorting here, by bytes, serves countMissing and makes an "order by" in the queries
    // unnecessary.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    return {ours.size(), theirs.size(), countMissing(ours, theirs), countMissing(theirs, ours)};
}

const char* verdict(bool ok) { return ok ? "ok" : "FAILED"; }

// The till whose sales the server counts: MCH_NO of the first receipt of the date, upper-cased
// like the whole count query.
std::string countedTill(Connection& store, const std::string& date) {
    du::RowSet rows;
    store.query("select MCH_NO from POS_MASTER where SAL_DATE = " + du::quoteLiteral(date), rows);
    return rows.isEmpty() ? std::string() : rows.field(0).asString();
}

bool reportDay(Connection& store, Connection& server, const std::string& date, std::ostream& out) {
    const std::string till = countedTill(store, date);
    // The sample's SAL_NO starts with the till number: for till "T01" the pattern "T01%" finds
    // "T01000001".
    const std::string pattern = upperAscii(till) + "%";
    char line[200];
    std::snprintf(line, sizeof line, "%-34s%7s%8s  %s\n",
                  ("Sales of " + date + " at till " + till).c_str(), "store", "server", "values");
    out << line;
    bool countsMatch = true;
    bool valuesSame = true;
    for (const DatedTable& table : kDatedTables) {
        const std::string select = "select " + table.columns + " from " + table.name +
                                   " where SAL_DATE = " + du::quoteLiteral(date);
        // The pattern narrows the server's side alone, since the server may hold other tills'
        // receipts of the date; at the store all rows of the date are taken.
        const Comparison c = compare(store, select, server,
                                     select + " and SAL_NO like " + du::quoteLiteral(pattern));
        std::snprintf(line, sizeof line, "  %-12s %-19s %7zu %7zu  %s\n", table.name, table.what,
                      c.store, c.server, c.valuesText().c_str());
        out << line;
        countsMatch = countsMatch && c.store == c.server;
        valuesSame = valuesSame && c.same();
    }
    out << "  The server counts the rows of the date whose SAL_NO is like "
        << du::quoteLiteral(pattern) << ": the counts " << (countsMatch ? "match" : "DO NOT match")
        << ".\n";

    // dayBefore throws when the date is not written yyyy/mm/dd, which ends the report after the
    // table above is printed.
    const std::string before = dayBefore(date);
    long atStore = 0;
    long onServer = 0;
    for (const DatedTable& table : kDatedTables) {
        const std::string sql = std::string("select count(*) from ") + table.name +
                                " where SAL_DATE = " + du::quoteLiteral(before);
        atStore += count(store, sql);
        onServer += count(server, sql);
    }
    // The demo's server starts without rows for that day, since writeServer gives the other store
    // receipts of the sales date alone. A single row found there fails the check; the store's
    // number is printed but not judged.
    const bool stayed = onServer == 0;
    out << "  The day before (" << before << "): " << atStore << " rows at the store, " << onServer
        << " on the server (not asked for, must stay): " << verdict(stayed) << "\n";

    // Receipts of all three kinds, as the sample tells them: plain, special and voided.
    long others = 0;
    for (const char* masters : {"POS_MASTER", "POS_MASTERS", "POS_MASTERD"}) {
        others += count(server, std::string("select count(*) from ") + masters +
                                    " where SAL_DATE = " + du::quoteLiteral(date) +
                                    " and SAL_NO not like " + du::quoteLiteral(pattern));
    }
    if (others > 0) {
        out << "  The server also holds " << others
            << " receipts of the date from other tills; the count leaves them out.\n";
    }
    return countsMatch && valuesSame && stayed;
}

bool reportBills(Connection& store, Connection& server, int saleType, std::ostream& out) {
    bool ok = true;
    for (const int type : {0, 1}) {
        const BillTables& t = kBillTables[type];
        const long bills = count(store, std::string("select count(*) from ") + t.master);
        const long marked =
            count(store, std::string("select count(*) from ") + t.master + " where UPLOAD = 'Y'");
        out << "Master bills, sale type " << type << " (" << t.master << ", " << t.detail << "): ";
        if (type != saleType) {
            const long sent = count(server, std::string("select count(*) from ") + t.master);
            // Nothing of this type may have moved: the server must hold as many bills as the store
            // has marked. With 500 sales, type 0 has 12 bills, of which 3 were "Y" from the start
            // and are on the server, so 9 are still pending.
            const bool untouched = sent == marked;
            out << "not asked for; " << bills - marked << " of " << bills
                << " still pending, as they should: " << verdict(untouched) << "\n";
            ok = ok && untouched;
            continue;
        }
        const Comparison masters =
            compare(store, std::string("select ") + kBillColumns + " from " + t.master, server,
                    std::string("select ") + kBillColumns + " from " + t.master);
        const Comparison lines =
            compare(store, std::string("select ") + kBillLineColumns + " from " + t.detail, server,
                    std::string("select ") + kBillLineColumns + " from " + t.detail);
        // Every bill must be marked by now, including those that were null, "N" or "W" before, and
        // both tables must match row for row. One line missing on the server is enough to fail the
        // type.
        const bool sent = marked == bills && masters.same() && lines.same();
        out << marked << " of " << bills << " marked uploaded (Y); on the server " << masters.server
            << " bills and " << lines.server << " lines, "
            << (masters.same() && lines.same() ? "identical" : "NOT identical") << ": "
            << verdict(sent) << "\n";
        ok = ok && sent;
    }
    return ok;
}

}  // namespace

bool writeReport(const ReportSettings& settings, std::ostream& out) {
    const std::unique_ptr<Connection> store = Connection::open(settings.store);
    const std::unique_ptr<Connection> server = Connection::open(settings.server);
    // Both parts run before their results are joined; called inside the &&, the bills would be
    // left out of the report whenever the day fails.
    const bool day = reportDay(*store, *server, settings.date, out);
    const bool bills = reportBills(*store, *server, settings.saleType, out);
    return day && bills;
}

}  // namespace sample
