#include "upload/master_bill_upload.h"

#include <charconv>
#include <functional>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "common/diagnostic_files.h"
#include "platform/codepage.h"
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
    const char* markSent;              // "W" -> "Y", followed by the list of the bills confirmed
    const char* scriptFile;            // where the script is left before it is sent, if at all
};

constexpr MasterBillTables kSal = {
    "SAL_MASTER",
    "SAL_SUB",
    "UPDATE SAL_MASTER SET UPLOAD = 'W'  WHERE UPLOAD  IS NULL OR UPLOAD <> 'Y' ",
    "select * from SAL_MASTER WHERE UPLOAD = 'W' ",
    "select * from SAL_SUB  WHERE MASTERBILLID IN (SELECT MASTERBILLID  FROM SAL_MASTER WHERE "
    "UPLOAD = 'W') ",
    "UPDATE SAL_MASTER SET UPLOAD = 'Y'  WHERE UPLOAD = 'W' AND MASTERBILLID IN ",
    nullptr,
};

constexpr MasterBillTables kSalbk = {
    "SALBK_MASTER",
    "SALBK_SUB",
    "UPDATE SALBK_MASTER SET UPLOAD = 'W'  WHERE UPLOAD  IS NULL OR UPLOAD <> 'Y' ",
    "select * from SALBK_MASTER WHERE UPLOAD = 'W' ",
    nullptr,
    "UPDATE SALBK_MASTER SET UPLOAD = 'Y'  WHERE UPLOAD = 'W' AND MASTERBILLID IN ",
    diag::kReturnsScript,
};

// A database takes at most 1,500 items in an IN list, and older servers at most 64 KB of
// statement: long lists of bills go in several statements.
constexpr std::size_t kMaxListItems = 1500;
constexpr std::size_t kMaxListBytes = 32 * 1024;
// How many bills that the server did not show the log names one by one.
constexpr std::size_t kBillsNamed = 5;

// A bill as this run's script carried it.
struct SentBill {
    std::string id;      // MASTERBILLID as the store holds it
    std::string stored;  // as the server holds it once the script has run
    std::size_t lines = 0;
    // What the server showed.
    std::size_t serverMasters = 0;
    std::size_t serverLines = 0;

    bool confirmed() const { return serverMasters == 1 && serverLines == lines; }
};

class SentBills {
  public:
    // A master row read as pending.
    void addMaster(std::string id) {
        std::string stored = storedText(id);
        index_.emplace(stored, bills_.size());
        bills_.push_back({std::move(id), std::move(stored)});
    }
    // A detail row; false when its bill is not one of this run's (another copy of the program
    // marked it pending after this run read its master rows).
    bool addLine(std::string_view billId) {
        SentBill* bill = find(storedText(billId));
        if (bill == nullptr) return false;
        ++bill->lines;
        return true;
    }
    SentBill* find(const std::string& stored) {
        const auto it = index_.find(stored);
        return it == index_.end() ? nullptr : &bills_[it->second];
    }
    std::vector<SentBill>& all() { return bills_; }

  private:
    std::vector<SentBill> bills_;
    std::unordered_map<std::string, std::size_t> index_;
};

// Calls `use` with each batch of `bills` (by position, [begin, end)) whose literals, as
// `literal` writes them, fit one IN list.
void forEachBatch(const std::vector<SentBill>& bills,
                  const std::function<std::string(const SentBill&)>& literal,
                  const std::function<void(std::size_t, std::size_t)>& use) {
    std::size_t begin = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < bills.size(); ++i) {
        const std::size_t size = literal(bills[i]).size() + 1;
        if (i > begin && (i - begin == kMaxListItems || bytes + size > kMaxListBytes)) {
            use(begin, i);
            begin = i;
            bytes = 0;
        }
        bytes += size;
    }
    if (begin < bills.size()) use(begin, bills.size());
}

std::string deleteOfBill(const char* table, const std::string& billId) {
    return std::string("delete from ") + table + " where MASTERBILLID = " + scriptLiteral(billId) +
           ";";
}

void addDetailInserts(UploadContext& ctx, const char* table, SentBills& bills) {
    for (ctx.rowsB.first(); !ctx.rowsB.eof(); ctx.rowsB.next()) {
        if (!bills.addLine(ctx.rowsB.fieldByName("MASTERBILLID").text())) continue;
        ctx.scriptLines.add(BuildInsertStatement(ctx.rowsB, table) + ";");
    }
}

// The server's query text is upper-cased on its way (ASCII letters, Big5 trail bytes left
// alone): an id that this changes is compared through UPPER() on the server, found by its
// upper-cased form, and told apart from another bill by the exact text the server returns.
std::string whereBillIn(const std::vector<SentBill>& bills, std::size_t begin, std::size_t end) {
    std::string plain;
    std::string upper;
    for (std::size_t i = begin; i < end; ++i) {
        const std::string& stored = bills[i].stored;
        std::string& list = upperAsciiSkippingTrailBytes(stored, platform::isAnsiLeadByte) == stored
                                ? plain
                                : upper;
        list += (list.empty() ? "" : ",") + queryLiteral(stored);
    }
    std::string where = " where ";
    if (!plain.empty()) where += "MASTERBILLID in (" + plain + ")";
    if (!plain.empty() && !upper.empty()) where += " or ";
    if (!upper.empty()) where += "UPPER(MASTERBILLID) in (" + upper + ")";
    return where;
}

// Asks the server which of the bills it holds, and with how many detail rows: two queries
// for each batch of bills.
void askServer(UploadContext& ctx, const MasterBillTables& t, SentBills& sent) {
    std::vector<SentBill>& bills = sent.all();
    const auto literal = [](const SentBill& bill) { return queryLiteral(bill.stored); };
    forEachBatch(bills, literal, [&](std::size_t begin, std::size_t end) {
        const std::string where = whereBillIn(bills, begin, end);
        const auto count = [&](RowSet& rows, const char* table, std::size_t SentBill::*into) {
            ctx.gateway.OpenRemoteQuery(rows,
                                        std::string("select MASTERBILLID from ") + table + where);
            const std::size_t field = rows.findField("MASTERBILLID");
            if (field == RowSet::npos) return;
            for (rows.first(); !rows.eof(); rows.next()) {
                if (SentBill* bill = sent.find(std::string(trimControls(rows.field(field).text()))))
                    ++(bill->*into);
            }
        };
        count(ctx.cdsMain, t.master, &SentBill::serverMasters);
        count(ctx.cdsDetail, t.detail, &SentBill::serverLines);
    });
}

// "'B01' (server: no bill, 0 of 3 lines)"
std::string describe(const SentBill& bill) {
    return "'" + bill.id + "' (server: " +
           (bill.serverMasters == 0   ? std::string("no bill")
            : bill.serverMasters == 1 ? std::string("the bill")
                                      : std::to_string(bill.serverMasters) + " bills") +
           ", " + std::to_string(bill.serverLines) + " of " + std::to_string(bill.lines) +
           " lines)";
}

void logUnconfirmed(UploadContext& ctx, const MasterBillTables& t,
                    const std::vector<SentBill>& bills, std::size_t unconfirmed) {
    std::string named;
    std::size_t shown = 0;
    for (const SentBill& bill : bills) {
        if (bill.confirmed() || shown == kBillsNamed) continue;
        named += (shown++ == 0 ? "" : ", ") + describe(bill);
    }
    if (unconfirmed > shown) named += ", ...";
    ctx.log.event(std::string("master bills ") + t.master + ": " + std::to_string(unconfirmed) +
                  " not confirmed on the server, left W: " + named);
}

// Marks "Y" the bills that the server showed whole, naming each: a bill that another copy of
// the program marked "W", or that arrived after this run read its bills, is never marked here.
std::size_t markConfirmed(UploadContext& ctx, const MasterBillTables& t,
                          const std::vector<SentBill>& bills) {
    std::vector<SentBill> confirmed;
    for (const SentBill& bill : bills) {
        if (bill.confirmed()) confirmed.push_back(bill);
    }
    const auto literal = [](const SentBill& bill) { return quoteLiteral(bill.id); };
    forEachBatch(confirmed, literal, [&](std::size_t begin, std::size_t end) {
        std::string list;
        for (std::size_t i = begin; i < end; ++i)
            list += (i == begin ? "" : ",") + literal(confirmed[i]);
        ctx.rowsA.ExecuteStatement(t.markSent + ("(" + list + ")"));
    });
    return confirmed.size();
}

MasterBillResult upload(UploadContext& ctx, const MasterBillTables& t) {
    TClientDataSet& masters = ctx.rowsA;
    TClientDataSet& details = ctx.rowsB;
    // The script is built into a file: sale type 1's into its diagnostic file, the other's into
    // a temporary one once it outgrows memory.
    if (t.scriptFile != nullptr) {
        ctx.scriptLines.clearInto(platform::diagnosticFilePath(t.scriptFile),
                                  ScriptLines::Keep::kInPlace);
    } else {
        ctx.scriptLines.clearInto(platform::diagnosticFilePath(diag::kLeftScript),
                                  ScriptLines::Keep::kTemporary);
    }

    masters.ExecuteStatement(t.markPending);
    masters.OpenQuery(t.selectPending);
    const bool detailsAtOnce = t.selectPendingDetails != nullptr;
    if (detailsAtOnce) details.OpenQuery(t.selectPendingDetails);

    SentBills sent;
    for (masters.first(); !masters.eof(); masters.next()) {
        const std::string billId = masters.fieldByName("MASTERBILLID").asString();
        sent.addMaster(billId);
        ctx.scriptLines.add(deleteOfBill(t.master, billId));
        ctx.scriptLines.add(deleteOfBill(t.detail, billId));
        ctx.scriptLines.add(BuildInsertStatement(masters, t.master) + ";");
        if (!detailsAtOnce) {
            details.OpenQuery(std::string("select * from ") + t.detail +
                              " where MASTERBILLID = " + quoteLiteral(billId));
            addDetailInserts(ctx, t.detail, sent);
        }
    }
    if (detailsAtOnce && !masters.isEmpty()) addDetailInserts(ctx, t.detail, sent);
    MasterBillResult result;
    result.master = t.master;
    result.sent = sent.all().size();
    ctx.log.event(std::string("master bills ") + t.master + ": " + std::to_string(result.sent) +
                  " pending");

    ctx.scriptLines.complete();  // sale type 1's script is in place before it is sent
    // Sent even when empty. "success" in the reply is not enough to mark a bill: an error
    // text may quote a statement that holds the word. The server is asked what it holds.
    if (!ctx.gateway.PostScript(ctx.scriptLines)) {
        ctx.log.event(std::string("master bills ") + t.master + ": not marked, left W");
        return result;
    }
    if (result.sent == 0) return result;
    askServer(ctx, t, sent);
    const std::vector<SentBill>& bills = sent.all();
    result.confirmed = markConfirmed(ctx, t, bills);
    ctx.log.event(std::string("master bills ") + t.master + ": " +
                  std::to_string(result.confirmed) + " of " + std::to_string(result.sent) +
                  " confirmed on the server");
    if (result.pending() > 0) logUnconfirmed(ctx, t, bills, result.pending());
    if (result.confirmed > 0) ctx.log.event(std::string("master bills ") + t.master + ": marked Y");
    return result;
}

}  // namespace

int parseSaleType(const std::string& text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return negative ? -value : value;
}

MasterBillResult uploadMasterBills(UploadContext& ctx, const std::string& saleTypeText) {
    // One copy of the program at a time from "W" to "Y" in one program folder. Copies in other
    // folders are not held off: each marks only the bills it sent and the server showed.
    const platform::ProgramLock lock;
    switch (parseSaleType(saleTypeText)) {
        case 0:
            return upload(ctx, kSal);
        case 1:
            return upload(ctx, kSalbk);
        default:
            return {};
    }
}

}  // namespace du
