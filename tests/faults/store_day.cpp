/*
 * Fills a store's database with a night of bills and receipts, then checks that the server holds
 * the same rows. Every value is worked out from the row's number, so a fill can be repeated
 * exactly. The comparison writes down no expected values: it runs the same query on both databases
 * and takes the store's answer as the right one. The upload therefore has to run between the fill
 * and the comparison.
 */
#include "tests/faults/store_day.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/firebird_fixture.h"

namespace du::test {
namespace {

// Pads with zeros, so text order is number order as long as n fits the width: ("S001B", 7, 5)
// gives S001B00007. A longer number is not cut to the width.
std::string numbered(const char* prefix, int n, int width) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", width, n);
    return prefix + std::string(digits);
}

// Works in whole cents to keep binary fractions out of the SQL: 1005 gives 10.05. Expects zero or
// more.
std::string money(int cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
    return text;
}

// Bills already uploaded on an earlier night: at the store marked "Y", on the server as sent.
constexpr int kUploadedBills = 3;

// The flag goes into the SQL as it stands, so the caller passes a quoted literal or NULL. The
// remainders keep the time valid for any positive n: bill 13 gets 09:13:07, quantity 5 and total
// 14.81. The doubled quote is stored as a single one, in O'Hara.
std::string billInsert(int n, const char* upload) {
    return "insert into SAL_MASTER (MASTERBILLID, STOCK_ID, BILL_TIME, CUST_NAME, ITEM_QTY, "
           "TOTAL_AMT, TAX_AMT, REMARK, UPLOAD) values ('" +
           numbered("S001B", n, 5) + "', 'S001', '2026-12-15 " + numbered("", 8 + n % 12, 2) + ":" +
           numbered("", n % 60, 2) + ":07', 'Customer " + std::to_string(n) + " O''Hara', " +
           std::to_string(n % 9 + 1) + ", " + money(1000 + 37 * n) + ", " + money(50 + n) +
           ", 'deliver by noon', " + upload + ")";
}

std::string billLineInsert(int n, int line) {
    return "insert into SAL_SUB (MASTERBILLID, LINE_NO, GOODS_ID, GOODS_NAME, QTY, PRICE, AMOUNT, "
           "DISC_RATE) values ('" +
           numbered("S001B", n, 5) + "', " + std::to_string(line) + ", 'G" +
           std::to_string(line * 7) + "', 'goods " + std::to_string(line) + "', " +
           std::to_string(6 * line) + ", 12.3456, " + money(7407 * line) + ", " +
           (line % 2 == 0 ? "0.03" : "0") + ")";
}

// A voided receipt has a reason where the others have customer and payment type. Columns and
// values grow side by side and must stay in the same order. SAL_TIME does not follow the date
// passed in; only SAL_DATE does.
std::string masterInsert(const char* table, const std::string& date, const std::string& number,
                         int n, bool voided) {
    std::string columns = "SAL_DATE, SAL_NO, MCH_NO, SAL_TIME, CASHIER_ID, ";
    std::string values = "'" + date + "', '" + number + "', '01', '" + "2026-12-15 " +
                         numbered("", 9 + n % 12, 2) + ":" + numbered("", n % 60, 2) + ":30', 'C" +
                         std::to_string(n % 5) + "', ";
    if (voided) {
        columns += "VOID_REASON, ";
        values += "'wrong item', ";
    } else {
        columns += "CUST_NAME, PAY_TYPE, ";
        values += "'guest " + std::to_string(n) + "', " + std::to_string(n % 3) + ", ";
    }
    columns += "ITEM_QTY, TOTAL_AMT, TAX_AMT, MEMO";
    values += std::to_string(n % 7 + 1) + ", " + money(250 + 11 * n) + ", " + money(12 + n % 40) +
              ", 'memo " + std::to_string(n) + "'";
    return std::string("insert into ") + table + " (" + columns + ") values (" + values + ")";
}

std::string lineInsert(const char* table, const std::string& date, const std::string& number,
                       int line) {
    return std::string("insert into ") + table +
           " (SAL_DATE, SAL_NO, LINE_NO, GOODS_ID, GOODS_NAME, QTY, PRICE, AMOUNT, DISC_RATE) "
           "values ('" +
           date + "', '" + number + "', " + std::to_string(line) + ", 'G" + std::to_string(line) +
           "', '100%% juice', " + std::to_string(line) + ", 1.5, " + money(150 * line) + ", " +
           (line == 2 ? "0.000001" : "0") + ")";
}

struct Pair {
    const char* master;
    const char* detail;
    const char* key;  // the columns that order the rows
};

// The position matters: fillStoreNight takes the receipt count by index and writes index 2 with
// the voided columns.
constexpr Pair kPairs[] = {
    {"POS_MASTER", "POS_SUB", "SAL_NO"},
    {"POS_MASTERS", "POS_SUBS", "SAL_NO"},
    {"POS_MASTERD", "POS_SUBD", "SAL_NO"},
};

}  // namespace

// The defaults give 60 bills and 240, 80 and 24 receipts. Fewer than 3 bills would leave the
// server with bills the store lacks, and fewer than 10 receipts would leave the voided pair empty;
// the comparison fails on both.
void fillStoreNight(StoreFixture& store, int receipts, int bills) {
    const auto db = openDatabase(store.localDbPath());
    const auto transaction = db->begin();
    for (int n = 1; n <= bills; ++n) {
        const bool uploaded = n <= kUploadedBills;
        // Bills 1 to 3 are done, bill 4 is 'W' and bill 5 is NULL, so both kinds of unmarked bill
        // occur.
        transaction->execute(billInsert(n, uploaded ? "'Y'" : (n % 2 == 0 ? "'W'" : "NULL")));
        for (int line = 1; line <= 1 + n % 3; ++line) transaction->execute(billLineInsert(n, line));
    }
    // Pair 1 takes most receipts, pair 2 a third as many, the voided pair a tenth.
    const int counts[] = {receipts, receipts / 3, receipts / 10};
    for (int p = 0; p < 3; ++p) {
        for (int n = 1; n <= counts[p]; ++n) {
            // The three pairs reuse the same numbers, from 0100001 up, in tables of their own.
            const std::string number = numbered("01", n, 5);
            transaction->execute(masterInsert(kPairs[p].master, kFaultDay, number, n, p == 2));
            for (int line = 1; line <= 1 + n % 2; ++line)
                transaction->execute(lineInsert(kPairs[p].detail, kFaultDay, number, line));
        }
    }
    // Shares its number with the first receipt of the fault day, so only the date tells them
    // apart.
    transaction->execute(masterInsert("POS_MASTER", "2026/12/14", "0100001", 1, false));
    transaction->commit();

    const auto server = openDatabase(store.serverDbPath());
    const auto serverTransaction = server->begin();
    for (int n = 1; n <= kUploadedBills; ++n) {
        serverTransaction->execute(billInsert(n, "'W'"));
        // Must give as many lines as the store's loop does, or the bills' lines differ before
        // anything is sent.
        for (int line = 1; line <= 1 + n % 3; ++line)
            serverTransaction->execute(billLineInsert(n, line));
    }
    serverTransaction->commit();
}

// Whole row lists are compared, so a missing, extra, doubled or changed row shows. Each query
// sorts its rows, as SQL promises no order without it. The checks go on after a difference.
void expectNightArrivedWhole(StoreFixture& store) {
    // The server's copy of a bill carries the flag it had when it was sent: compared without it.
    const std::string bills =
        "select MASTERBILLID, STOCK_ID, BILL_TIME, CUST_NAME, ITEM_QTY, "
        "TOTAL_AMT, TAX_AMT, REMARK from SAL_MASTER order by MASTERBILLID";
    const std::string billLines = "select * from SAL_SUB order by MASTERBILLID, LINE_NO";
    EXPECT_EQ(store.serverRows(bills), store.localRows(bills)) << "the bills";
    EXPECT_EQ(store.serverRows(billLines), store.localRows(billLines)) << "the bills' lines";
    EXPECT_EQ(unmarkedBills(store), 0);

    const std::string day = std::string(" where SAL_DATE = '") + kFaultDay + "' order by ";
    for (const Pair& pair : kPairs) {
        // The binary signature is not sent: compared without it.
        const std::string masters = std::string("select * from ") + pair.master + day + pair.key;
        const std::string lines =
            std::string("select * from ") + pair.detail + day + pair.key + ", LINE_NO";
        auto local = store.localRows(masters);
        // Two empty results would be equal, so the store must have rows for the match to mean
        // anything.
        EXPECT_FALSE(local.empty()) << pair.master;
        EXPECT_EQ(store.serverRows(masters), local) << pair.master;
        EXPECT_EQ(store.serverRows(lines), store.localRows(lines)) << pair.detail;
    }
    EXPECT_EQ(store.serverRows("select count(*) from POS_MASTER where SAL_DATE <> '" +
                               std::string(kFaultDay) + "'"),
              std::vector<std::string>{"0"})
        << "the day before stays at the store";
}

int unmarkedBills(StoreFixture& store) {
    // A plain <> yields unknown for NULL and would leave those bills out of the count.
    return std::stoi(
        store.localRows("select count(*) from SAL_MASTER where UPLOAD is distinct from 'Y'").at(0));
}

}  // namespace du::test
