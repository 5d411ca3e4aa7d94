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
    ctx.gateway.OpenRemoteCount(into, ctx.scriptLines.text());
}

bool uploadPair(UploadContext& ctx, const TablePair& pair, const std::string& date,
                std::string& machineNo) {
    TClientDataSet& masters = ctx.rowsA;
    TClientDataSet& details = ctx.rowsB;
    ScriptLines& script = ctx.scriptLines;
    script.clear();

    // The rows are read as the walk goes: counted after it, the till taken from the first.
    masters.OpenQuery(selectOfDate(pair.master, date));
    if (pair.isFirst && !masters.eof()) machineNo = masters.fieldByName("MCH_NO").asString();

    for (masters.first(); !masters.eof(); masters.next()) {
        const std::string saleDate = masters.fieldByName("SAL_DATE").asString();
        const std::string saleNo = masters.fieldByName("SAL_NO").asString();
        addDelete(script, pair.master, saleDate, saleNo);
        addDelete(script, pair.detail, saleDate, saleNo);
        script.add(BuildInsertStatement(masters, pair.master) + ";");
    }
    const std::size_t masterCount = masters.rowCount();

    details.OpenQuery(selectOfDate(pair.detail, date));
    for (details.first(); !details.eof(); details.next()) {
        script.add(BuildInsertStatement(details, pair.detail) + ";");
    }
    const std::size_t detailCount = details.rowCount();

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
        for (const TablePair& pair : kPairs) {
            allMatched = uploadPair(ctx, pair, date, machineNo) && allMatched;
        }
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
