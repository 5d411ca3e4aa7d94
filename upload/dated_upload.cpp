#include "upload/dated_upload.h"

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace du {

namespace {

// The three table pairs of a day's sales, uploaded in this order.
struct TablePair {
    const char* master;
    const char* detail;
    const char* failureMessage;  // UTF-8
    bool sendsEmptyScript;       // otherwise sent only when the date has master rows
    bool isFirst;                // sets the machine number and leaves "c:\possql.txt"
};

constexpr TablePair kPairs[] = {
    {"POS_MASTER", "POS_SUB", "銷售上傳失敗..!", true, true},
    {"POS_MASTERS", "POS_SUBS", "銷售上傳失敗..!", true, false},
    {"POS_MASTERD", "POS_SUBD", "銷售作廢上傳失敗..!", false, false},
};

constexpr const char* kFirstPairScriptFile = "c:\\possql.txt";
constexpr const char* kLeftScriptFile = "c:\\uploaderr.txt";

std::string selectOfDate(const char* table, const std::string& date) {
    return std::string("select * from ") + table + " where SAL_DATE = " + quoteLiteral(date);
}

// The delete of one sale's rows in `table`, in two entries: the date, then " AND" the number.
void addDelete(ScriptLines& script, const char* table, const std::string& date,
               const std::string& number) {
    script.add(std::string("delete from ") + table + " where SAL_DATE = " + scriptLiteral(date));
    script.add(" AND SAL_NO = " + scriptLiteral(number) + ";");
}

// Asks the server for the table's rows of the date on this machine: the count to compare.
void queryServerRows(UploadContext& ctx, RowSet& into, const char* table, const std::string& date,
                     const std::string& machineNo) {
    ctx.scriptLines.clear();
    ctx.scriptLines.add(std::string("select SAL_DATE, SAL_NO from ") + table);
    ctx.scriptLines.add(" where SAL_DATE = " + queryLiteral(date));
    // "%%" is the form template's way of writing the one "%" the server sees.
    ctx.scriptLines.add(" and SAL_NO like " + queryLiteral(machineNo + "%"));
    ctx.gateway.OpenRemoteQuery(into, ctx.scriptLines.text());
}

// One line per table: the store's rows of the date, the server's count and the till prefix it
// counted, so that support sees which table differs and in which direction.
void logCounts(Log& log, const char* table, std::size_t local, std::size_t server,
               const std::string& till) {
    log.event(std::string("counts ") + table + ": store " + std::to_string(local) + ", server " +
              std::to_string(server) + " (SAL_NO like '" + till + "%'), " +
              (local == server ? "match" : local > server ? "DIFFER: server short"
                                                          : "DIFFER: server over"));
}

// No row of the date anywhere at the store: the date is likely typed otherwise than SAL_DATE
// holds it. One extra query, only then, names the latest date the store has.
void logNoRowsOfDate(UploadContext& ctx, const std::string& date) {
    try {
        ctx.rowsA.OpenQuery("select max(SAL_DATE) from POS_MASTER");
        const std::string latest = ctx.rowsA.isEmpty() || ctx.rowsA.field(0).isNull()
                                       ? std::string("none")
                                       : "'" + ctx.rowsA.field(0).asString() + "'";
        ctx.log.event("no local row has SAL_DATE '" + date + "'; the latest SAL_DATE in " +
                      "POS_MASTER is " + latest);
    } catch (const std::exception& e) {
        ctx.log.event("no local row has SAL_DATE '" + date + "'; the latest could not be read: " +
                      e.what());
    }
}

bool uploadPair(UploadContext& ctx, const TablePair& pair, const std::string& date,
                std::string& machineNo, std::size_t& localRows) {
    TClientDataSet& masters = ctx.rowsA;
    TClientDataSet& details = ctx.rowsB;
    ScriptLines& script = ctx.scriptLines;
    script.clear();

    masters.OpenQuery(selectOfDate(pair.master, date));
    const std::size_t masterCount = masters.rowCount();
    if (pair.isFirst && masterCount > 0) machineNo = masters.fieldByName("MCH_NO").asString();

    for (masters.first(); !masters.eof(); masters.next()) {
        const std::string saleDate = masters.fieldByName("SAL_DATE").asString();
        const std::string saleNo = masters.fieldByName("SAL_NO").asString();
        addDelete(script, pair.master, saleDate, saleNo);
        addDelete(script, pair.detail, saleDate, saleNo);
        script.add(BuildInsertStatement(masters, pair.master) + ";");
    }

    details.OpenQuery(selectOfDate(pair.detail, date));
    const std::size_t detailCount = details.rowCount();
    localRows += masterCount + detailCount;
    for (details.first(); !details.eof(); details.next()) {
        script.add(BuildInsertStatement(details, pair.detail) + ";");
    }

    if (pair.isFirst) {
        platform::writeFileReplacing(platform::diagnosticFilePath(kFirstPairScriptFile),
                                     script.text());
    }
    if (pair.sendsEmptyScript || masterCount > 0) {
        if (!ctx.gateway.PostScript(script)) {
            ctx.dialogs.message(platform::ansiFromUtf8(pair.failureMessage));
            throw SilentAbort();
        }
    }

    queryServerRows(ctx, ctx.cdsMain, pair.master, date, machineNo);
    queryServerRows(ctx, ctx.cdsDetail, pair.detail, date, machineNo);
    logCounts(ctx.log, pair.master, masterCount, ctx.cdsMain.rowCount(), machineNo);
    logCounts(ctx.log, pair.detail, detailCount, ctx.cdsDetail.rowCount(), machineNo);
    return masterCount == ctx.cdsMain.rowCount() && detailCount == ctx.cdsDetail.rowCount();
}

void leaveScript(const ScriptLines& script) {
    if (script.count() != 0) {
        platform::writeFileReplacing(platform::diagnosticFilePath(kLeftScriptFile),
                                     script.text());
    }
}

}  // namespace

bool uploadDatedSales(UploadContext& ctx, const std::string& date) {
    bool allMatched = true;
    try {
        std::string machineNo;
        std::size_t localRows = 0;
        for (const TablePair& pair : kPairs) {
            allMatched = uploadPair(ctx, pair, date, machineNo, localRows) && allMatched;
        }
        if (localRows == 0) logNoRowsOfDate(ctx, date);
    } catch (...) {
        // The error that ended the upload is what the user must see, not a failure to
        // leave its script behind.
        try {
            leaveScript(ctx.scriptLines);
        } catch (const FileError&) {
        }
        throw;
    }
    leaveScript(ctx.scriptLines);
    return allMatched;
}

}  // namespace du
