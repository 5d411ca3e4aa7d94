#include "upload/dated_upload.h"

#include <iterator>

#include "common/bytes.h"
#include "common/diagnostic_files.h"
#include "common/errors.h"
#include "gateway/statement_builder.h"
#include "platform/codepage.h"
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
    bool mustMatch;              // held only when the counts match (PairCounts::held)
};

constexpr TablePair kPairs[] = {
    {"POS_MASTER", "POS_SUB", "銷售上傳失敗..!", true, true, false},
    {"POS_MASTERS", "POS_SUBS", "銷售上傳失敗..!", true, false, false},
    {"POS_MASTERD", "POS_SUBD", "銷售作廢上傳失敗..!", false, false, true},
};

std::string selectOfDate(const char* table, const std::string& date) {
    return std::string("select * from ") + table + " where SAL_DATE = " + quoteLiteral(date);
}

// The deletes of one sale's rows in the master table and in the detail table, each in two
// entries: the date, then " AND" the number. The entries of a date are written again only when
// the date's text changes (every row of a day holds the same one), and a sale's number once for
// both tables.
class SaleDeletes {
  public:
    SaleDeletes(const char* master, const char* detail) : master_(master), detail_(detail) {}

    void add(ScriptLines& script, std::string_view date, std::string_view number) {
        if (!haveDate_ || date != date_) {
            date_.assign(date);
            haveDate_ = true;
            writeDateEntry(masterDate_, master_);
            writeDateEntry(detailDate_, detail_);
        }
        number_.assign(" AND SAL_NO = ");
        appendScriptLiteral(number_, number);
        number_ += ';';
        script.add(masterDate_);
        script.add(number_);
        script.add(detailDate_);
        script.add(number_);
    }

  private:
    void writeDateEntry(std::string& entry, const char* table) const {
        entry.assign("delete from ").append(table).append(" where SAL_DATE = ");
        appendScriptLiteral(entry, date_);
    }

    const char* master_;
    const char* detail_;
    std::string date_;
    bool haveDate_ = false;
    std::string masterDate_;
    std::string detailDate_;
    std::string number_;
};

// The query of the table's rows of the date on this machine, the count to compare, in `list`.
void writeCountQuery(ScriptLines& list, const char* table, const std::string& date,
                     const std::string& machineNo) {
    list.clear();
    list.add(std::string("select SAL_DATE, SAL_NO from ") + table);
    list.add(" where SAL_DATE = " + queryLiteral(date));
    // "%%" is the form template's way of writing the one "%" the server sees.
    list.add(" and SAL_NO like " + queryLiteral(machineNo + "%"));
}

// The server's two counts of the pair, each query written in `list` before it is asked.
void askServerCounts(UploadContext& ctx, ScriptLines& list, PairCounts& counts,
                     const std::string& date, const std::string& machineNo) {
    writeCountQuery(list, counts.master, date, machineNo);
    ctx.gateway.OpenRemoteCount(ctx.cdsMain, list.text());
    counts.serverMasters = ctx.cdsMain.rowCount();
    writeCountQuery(list, counts.detail, date, machineNo);
    ctx.gateway.OpenRemoteCount(ctx.cdsDetail, list.text());
    counts.serverDetails = ctx.cdsDetail.rowCount();
}

// "masters 12 of 12, details 30 of 30": the server's counts against the store's.
std::string describeCounts(const PairCounts& counts) {
    return "masters " + std::to_string(counts.serverMasters) + " of " +
           std::to_string(counts.localMasters) + ", details " +
           std::to_string(counts.serverDetails) + " of " + std::to_string(counts.localDetails);
}

// Which local rows the server's count takes in. The count query asks for the rows of the date
// whose SAL_NO is like the till number followed by the wildcard, upper-cased with the rest of
// the query; on the server each SAL_NO stands as its insert stored it. A store database that
// several tills share holds rows the count never sees: they are sent all the same, but only
// the rows of the counted till are compared.
class CountedRows {
  public:
    explicit CountedRows(const std::string& machineNo)
        : pattern_(upperAsciiSkippingTrailBytes(machineNo, platform::isAnsiLeadByte) + "%"),
          all_(machineNo.empty()) {}

    bool counts(std::string_view saleNo) const {
        return all_ || sqlLikeMatches(storedText(saleNo, stored_), pattern_);
    }

  private:
    std::string pattern_;
    bool all_;
    mutable std::string stored_;  // a number's stored text, when it differs from the number
};

// A field of the rows of a walk, found by its name at the first row, as fieldByName finds it
// (DatabaseError when the rows have no such field), and by its index after.
class FieldIndex {
  public:
    explicit FieldIndex(const char* name) : name_(name) {}
    std::size_t in(const RowSet& rows) {
        if (index_ == RowSet::npos) {
            index_ = rows.findField(name_);
            if (index_ == RowSet::npos) rows.fieldByName(name_);  // throws
        }
        return index_;
    }

  private:
    const char* name_;
    std::size_t index_ = RowSet::npos;
};

PairCounts uploadPair(UploadContext& ctx, const TablePair& pair, const std::string& date,
                      std::string& machineNo, const DatedUploadOptions& options) {
    TClientDataSet& masters = ctx.rowsA;
    TClientDataSet& details = ctx.rowsB;
    ScriptLines& script = ctx.scriptLines;
    // The receipts' script is built straight into its diagnostic file, put in place before it
    // is sent; the others into a temporary file of the list left at the day's end, which
    // becomes that list if their send fails.
    if (pair.isFirst) {
        script.clearInto(platform::diagnosticFilePath(diag::kFirstPairScript),
                         ScriptLines::Keep::kInPlace);
    } else {
        script.clearInto(platform::diagnosticFilePath(diag::kLeftScript),
                         ScriptLines::Keep::kTemporary);
    }
    PairCounts counts;
    counts.master = pair.master;
    counts.detail = pair.detail;
    counts.mustMatch = pair.mustMatch;

    // The rows are read as the walk goes: counted after it, the till taken from the first.
    masters.OpenQuery(selectOfDate(pair.master, date));
    if (pair.isFirst && machineNo.empty() && !masters.eof())
        machineNo = masters.fieldByName("MCH_NO").asString();
    const CountedRows counted(machineNo);

    SaleDeletes deletes(pair.master, pair.detail);
    const InsertStatements masterInserts(masters, pair.master);
    FieldIndex dateField("SAL_DATE");
    FieldIndex numberField("SAL_NO");
    for (masters.first(); !masters.eof(); masters.next()) {
        const std::string_view saleDate = masters.field(dateField.in(masters)).text();
        const std::string_view saleNo = masters.field(numberField.in(masters)).text();
        if (counted.counts(saleNo)) ++counts.localMasters;
        deletes.add(script, saleDate, saleNo);
        masterInserts.addTo(script);
    }
    const std::size_t masterCount = masters.rowCount();

    details.OpenQuery(selectOfDate(pair.detail, date));
    const InsertStatements detailInserts(details, pair.detail);
    FieldIndex detailNumberField("SAL_NO");
    for (details.first(); !details.eof(); details.next()) {
        if (counted.counts(details.field(detailNumberField.in(details)).text()))
            ++counts.localDetails;
        detailInserts.addTo(script);
    }

    script.complete();
    counts.tillPattern = machineNo + "%";
    const std::string pairName = std::string(pair.master) + "/" + pair.detail;
    if (options.sendOnlyPairsNotHeld) {
        // The script stays in the list as built while its counts are asked in a list of their
        // own. A pair that the server holds already is not sent again, and the list ends as
        // after the counts, holding the last count query.
        ScriptLines countQuery;
        askServerCounts(ctx, countQuery, counts, date, machineNo);
        if (counts.held()) {
            ctx.log.event("dated " + pairName + ": the server holds the pair (" +
                          describeCounts(counts) + "): not sent again");
            writeCountQuery(script, pair.detail, date, machineNo);
            return counts;
        }
        ctx.log.event("dated " + pairName + ": the server does not hold the pair (" +
                      describeCounts(counts) + ")");
    }
    if (pair.sendsEmptyScript || masterCount > 0) {
        if (!ctx.gateway.PostScript(script)) {
            ctx.dialogs.message(platform::ansiFromUtf8(pair.failureMessage));
            throw SilentAbort();
        }
        counts.sent = true;
    } else if (options.sendOnlyPairsNotHeld) {
        // Nothing went: the counts just asked stand.
        writeCountQuery(script, pair.detail, date, machineNo);
        return counts;
    }
    askServerCounts(ctx, script, counts, date, machineNo);
    return counts;
}

void leaveScript(ScriptLines& script) {
    if (script.count() != 0) script.leaveIn(platform::diagnosticFilePath(diag::kLeftScript));
}

}  // namespace

DatedUploadResult uploadDatedSales(UploadContext& ctx, const std::string& date,
                                   const DatedUploadOptions& options) {
    return uploadDatedSalesForTill(ctx, date, "", options);
}

DatedUploadResult uploadDatedSalesForTill(UploadContext& ctx, const std::string& date,
                                          const std::string& till,
                                          const DatedUploadOptions& options) {
    DatedUploadResult result;
    try {
        std::string machineNo = till;
        for (const TablePair& pair : kPairs)
            result.pairs.push_back(uploadPair(ctx, pair, date, machineNo, options));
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
    return result;
}

std::vector<const char*> datedTables() {
    std::vector<const char*> tables;
    for (const TablePair& pair : kPairs) {
        tables.push_back(pair.master);
        tables.push_back(pair.detail);
    }
    return tables;
}

std::string latestSaleDateNote(TClientDataSet& rows) {
    rows.OpenQuery("select max(SAL_DATE) from POS_MASTER");
    const bool none = rows.isEmpty() || rows.field(0).isNull();
    return "the latest SAL_DATE in POS_MASTER is " +
           (none ? std::string("none") : "'" + rows.field(0).asString() + "'");
}

bool DatedUploadResult::verified() const {
    if (pairs.size() != std::size(kPairs)) return false;
    for (const PairCounts& pair : pairs) {
        if (!pair.held()) return false;
    }
    return true;
}

}  // namespace du
