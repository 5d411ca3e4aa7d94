#include "upload/master_bill_upload.h"

#include <charconv>

#include "common/bytes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program_lock.h"

namespace du {

namespace {

// The statements of one sale type, as the store's database has always been asked.
struct MasterBillTables {
    const char* master;
    const char* detail;
    const char* markPending;  // pending bills -> "W"
    const char* selectPending;
    const char* selectPendingDetails;  // sale type 0: all details of the pending bills at once
    const char* markSent;              // "W" -> "Y"
    const char* scriptFile;            // where the script is left before it is sent, if at all
};

constexpr MasterBillTables kSal = {
    "SAL_MASTER",
    "SAL_SUB",
    "UPDATE SAL_MASTER SET UPLOAD = 'W'  WHERE UPLOAD  IS NULL OR UPLOAD <> 'Y' ",
    "select * from SAL_MASTER WHERE UPLOAD = 'W' ",
    "select * from SAL_SUB  WHERE MASTERBILLID IN (SELECT MASTERBILLID  FROM SAL_MASTER WHERE "
    "UPLOAD = 'W') ",
    "UPDATE SAL_MASTER SET UPLOAD = 'Y'  WHERE UPLOAD = 'W' ",
    nullptr,
};

constexpr MasterBillTables kSalbk = {
    "SALBK_MASTER",
    "SALBK_SUB",
    "UPDATE SALBK_MASTER SET UPLOAD = 'W'  WHERE UPLOAD  IS NULL OR UPLOAD <> 'Y' ",
    "select * from SALBK_MASTER WHERE UPLOAD = 'W' ",
    nullptr,
    "UPDATE SALBK_MASTER SET UPLOAD = 'Y'  WHERE UPLOAD = 'W' ",
    "C:\\SQL.TXT",
};

std::string deleteOfBill(const char* table, const std::string& billId) {
    return std::string("delete from ") + table + " where MASTERBILLID = " + scriptLiteral(billId) +
           ";";
}

void addDetailInserts(UploadContext& ctx, const char* table) {
    for (ctx.rowsB.first(); !ctx.rowsB.eof(); ctx.rowsB.next()) {
        ctx.scriptLines.add(BuildInsertStatement(ctx.rowsB, table) + ";");
    }
}

void upload(UploadContext& ctx, const MasterBillTables& t) {
    TClientDataSet& masters = ctx.rowsA;
    TClientDataSet& details = ctx.rowsB;
    ctx.scriptLines.clear();

    masters.ExecuteStatement(t.markPending);
    masters.OpenQuery(t.selectPending);
    const bool detailsAtOnce = t.selectPendingDetails != nullptr;
    if (detailsAtOnce) details.OpenQuery(t.selectPendingDetails);

    for (masters.first(); !masters.eof(); masters.next()) {
        const std::string billId = masters.fieldByName("MASTERBILLID").asString();
        ctx.scriptLines.add(deleteOfBill(t.master, billId));
        ctx.scriptLines.add(deleteOfBill(t.detail, billId));
        ctx.scriptLines.add(BuildInsertStatement(masters, t.master) + ";");
        if (!detailsAtOnce) {
            details.OpenQuery(std::string("select * from ") + t.detail +
                              " where MASTERBILLID = " + quoteLiteral(billId));
            addDetailInserts(ctx, t.detail);
        }
    }
    if (detailsAtOnce && !masters.isEmpty()) addDetailInserts(ctx, t.detail);
    ctx.log.event(std::string("master bills ") + t.master + ": " +
                  std::to_string(masters.rowCount()) + " pending");

    if (t.scriptFile != nullptr) {
        platform::writeFileReplacing(platform::diagnosticFilePath(t.scriptFile),
                                     ctx.scriptLines.text());
    }
    // Sent even when empty. Only bills still "W" are marked: a bill the store adds meanwhile
    // is not "W", so it is never marked without having been sent.
    if (ctx.gateway.PostScript(ctx.scriptLines)) {
        masters.ExecuteStatement(t.markSent);
        ctx.log.event(std::string("master bills ") + t.master + ": marked Y");
    } else {
        ctx.log.event(std::string("master bills ") + t.master + ": not marked, left W");
    }
}

}  // namespace

int parseSaleType(const std::string& text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return negative ? -value : value;
}

void uploadMasterBills(UploadContext& ctx, const std::string& saleTypeText) {
    // From "W" to "Y" no other copy of the program may touch the flags: its "W" bills would
    // be marked "Y" by this copy's success, whether or not its own send got through.
    const platform::ProgramLock lock;
    switch (parseSaleType(saleTypeText)) {
        case 0: upload(ctx, kSal); break;
        case 1: upload(ctx, kSalbk); break;
        default: break;
    }
}

}  // namespace du
