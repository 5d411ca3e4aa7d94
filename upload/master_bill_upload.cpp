#include "upload/master_bill_upload.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "common/diagnostic_files.h"
#include "common/errors.h"
#include "gateway/FrmDataModHttp.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program_lock.h"
#include "upload/master_bill_log.h"
#include "upload/sent_bills.h"
#include "upload/server_bill_ids.h"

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
// The store's own statements name fewer bills at a time: an embedded engine, which runs inside
// the program, compiles each item of a list into nodes of its own (2 to 3 KB an item), so a
// list of 1,500 grew the program by 4 MB for as long as the statement lived (measured).
constexpr std::size_t kMaxStoreListItems = 256;
// What a post that failed on its way leaves as the last reply (the gateway's box says it).
constexpr const char* kConnectionProblem = "Connection problem!";

// Calls `use` with each batch of `bills` (by position, [begin, end)) whose literals, as
// `literal` writes them, fit one IN list of at most `mostItems`.
void forEachBatch(const BillList& bills, std::size_t mostItems,
                  const std::function<std::string(const SentBill&)>& literal,
                  const std::function<void(std::size_t, std::size_t)>& use) {
    std::size_t begin = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < bills.size(); ++i) {
        const std::size_t size = literal(*bills[i]).size() + 1;
        if (i > begin && (i - begin == mostItems || bytes + size > kMaxListBytes)) {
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
    const InsertStatements inserts(ctx.rowsB, table);
    for (ctx.rowsB.first(); !ctx.rowsB.eof(); ctx.rowsB.next()) {
        if (!bills.addLine(ctx.rowsB.fieldByName("MASTERBILLID").text())) continue;
        inserts.addTo(ctx.scriptLines);
    }
}

// The server's query text is upper-cased on its way (ASCII letters, Big5 trail bytes left
// alone): an id that this changes is compared through UPPER() on the server, found by its
// upper-cased form, and told apart from another bill by the exact text the server returns.
std::string whereBillIn(const BillList& bills, std::size_t begin, std::size_t end) {
    std::string plain;
    std::string upper;
    for (std::size_t i = begin; i < end; ++i) {
        const std::string stored = storedText(bills[i]->id);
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

// The server's answer to a question of the confirmation could not be had or read.
class ConfirmationFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Asks the server which of the bills it holds, and with how many detail rows: two queries
// for each batch of bills. A row counts for the bill of its batch whose stored id it holds
// exactly: a server that compares ids without regard to case returns more rows than it
// was asked for, and no row counts twice.
void askServer(UploadContext& ctx, const MasterBillTables& t, SentBills& sent) {
    const BillList& bills = sent.inScript();
    const auto literal = [](const SentBill& bill) { return queryLiteral(storedText(bill.id)); };
    std::uint32_t batch = 0;
    forEachBatch(bills, kMaxListItems, literal, [&](std::size_t begin, std::size_t end) {
        ++batch;
        for (std::size_t i = begin; i < end; ++i) bills[i]->batch = batch;
        const std::string where = whereBillIn(bills, begin, end);
        const auto count = [&](RowSet& rows, const char* table, std::uint32_t SentBill::*into) {
            ctx.gateway.OpenRemoteQuery(rows,
                                        std::string("select MASTERBILLID from ") + table + where);
            const std::size_t field = rows.findField("MASTERBILLID");
            // Without the field no row can be told to be of a bill: it is no answer at all,
            // not an answer that the server holds none of them.
            if (field == RowSet::npos)
                throw ConfirmationFailed(std::string("the server's reply has no MASTERBILLID "
                                                     "field (") +
                                         table + ")");
            for (rows.first(); !rows.eof(); rows.next()) {
                SentBill* bill = sent.find(std::string(trimControls(rows.field(field).text())));
                if (bill != nullptr && bill->inScript && bill->batch == batch) ++(bill->*into);
            }
        };
        count(ctx.cdsMain, t.master, &SentBill::serverMasters);
        count(ctx.cdsDetail, t.detail, &SentBill::serverLines);
    });
}

// Asks as askServer does; the text of why it failed, or nothing. A failed question leaves every
// bill "W" and the cycle goes on with the day, as after a failed script: a connection problem
// has shown its box already, and an error reply or a reply that is no data packet needs no
// person. A file that cannot be written, or a field the form cannot carry, ends the cycle.
std::optional<std::string> confirmationFailure(UploadContext& ctx, const MasterBillTables& t,
                                               SentBills& sent) {
    try {
        askServer(ctx, t, sent);
        return std::nullopt;
    } catch (const SilentAbort&) {
        return std::string("no answer (the connection box says why)");
    } catch (const ConfirmationFailed& e) {
        return std::string(e.what());
    } catch (const AppError& e) {
        if (!isConnectionFailure(e)) throw;
        return "the reply was " + logExcerpt(e.what());
    }
}

// Looks again, at the store, at the bills of the script once the server was asked: whether the
// store still holds each, and with how many lines. One query for each batch. A till that added
// a line while the script travelled (and left the flag "W") would otherwise have its bill
// marked without that line; a bill deleted meanwhile is no longer the store's to mark.
void recountAtStore(UploadContext& ctx, const MasterBillTables& t, SentBills& sent) {
    const BillList& bills = sent.inScript();
    for (SentBill* bill : bills) bill->atStore = false;
    const auto literal = [](const SentBill& bill) { return quoteLiteral(bill.id); };
    forEachBatch(bills, kMaxStoreListItems, literal, [&](std::size_t begin, std::size_t end) {
        std::string list;
        for (std::size_t i = begin; i < end; ++i)
            list += (i == begin ? "" : ",") + literal(*bills[i]);
        ctx.rowsB.OpenQuery(std::string("select M.MASTERBILLID, (select count(*) from ") +
                            t.detail + " D where D.MASTERBILLID = M.MASTERBILLID) from " +
                            t.master + " M where M.MASTERBILLID in (" + list + ")");
        for (ctx.rowsB.first(); !ctx.rowsB.eof(); ctx.rowsB.next()) {
            SentBill* bill = sent.find(storedText(ctx.rowsB.field(0).text()));
            if (bill == nullptr || !bill->inScript) continue;
            bill->atStore = true;
            bill->linesNow += static_cast<std::uint32_t>(ctx.rowsB.field(1).asFloat());
        }
    });
}

// The pending bills (not left out already) that the server would hold as one with a bill that
// the store holds as uploaded: a pending bill's deletes would remove that bill's rows on the
// server, and its rows would stand there in their place. They are left out too. The store's
// uploaded ids are read only when bills are pending, one column, walked once.
std::vector<UploadedTwin> twinsOfUploadedBills(TClientDataSet& rows, const MasterBillTables& t,
                                               const std::vector<std::string>& ids,
                                               std::vector<bool>& leftOut) {
    std::vector<UploadedTwin> twins;
    std::unordered_map<std::string, std::size_t> pendingOfKey;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!leftOut[i]) pendingOfKey.emplace(serverBillKey(ids[i]), i);
    }
    if (pendingOfKey.empty()) return twins;
    rows.OpenQuery(std::string("select MASTERBILLID from ") + t.master + " where UPLOAD = 'Y'");
    for (rows.first(); !rows.eof(); rows.next()) {
        const std::string id = rows.fieldByName("MASTERBILLID").asString();
        const auto it = pendingOfKey.find(serverBillKey(id));
        if (it == pendingOfKey.end() || leftOut[it->second]) continue;
        leftOut[it->second] = true;
        twins.push_back({it->second, id});
    }
    return twins;
}

// Marks "Y" the bills that the server showed whole, naming each: a bill that another copy of
// the program marked "W", or that arrived after this run read its bills, is never marked here.
// One statement, prepared once, names a list of bills at each run; a shorter last list names
// its last bill again.
std::size_t markConfirmed(UploadContext& ctx, const MasterBillTables& t, const BillList& bills) {
    BillList confirmed;
    for (SentBill* bill : bills) {
        if (bill->confirmed()) confirmed.push_back(bill);
    }
    if (confirmed.empty()) return 0;
    const std::size_t items = std::min(confirmed.size(), kMaxStoreListItems);
    std::string list = "(?";
    for (std::size_t i = 1; i < items; ++i) list += ",?";
    const auto mark = ctx.rowsA.PrepareStatement(t.markSent + list + ")");
    std::vector<std::string_view> ids(items);
    for (std::size_t begin = 0; begin < confirmed.size(); begin += items) {
        const std::size_t last = std::min(begin + items, confirmed.size()) - 1;
        for (std::size_t i = 0; i < items; ++i) ids[i] = confirmed[std::min(begin + i, last)]->id;
        mark->execute(ids);
    }
    return confirmed.size();
}

// Reads the pending master rows and writes the statements of each bill that `sent` takes, as its
// row is read: its deletes and its insert, and its detail rows' inserts in the sale type's order.
// With `ids`, every pending bill's id is gathered on the way. The store is asked as it always
// was: the pending masters, and their details at once or bill by bill.
void writeBills(UploadContext& ctx, const MasterBillTables& t, SentBills& sent,
                std::vector<std::string>* ids) {
    TClientDataSet& masters = ctx.rowsA;
    TClientDataSet& details = ctx.rowsB;
    masters.OpenQuery(t.selectPending);
    const bool detailsAtOnce = t.selectPendingDetails != nullptr;
    if (detailsAtOnce) details.OpenQuery(t.selectPendingDetails);
    bool anyRead = false;
    const InsertStatements inserts(masters, t.master);
    for (masters.first(); !masters.eof(); masters.next()) {
        anyRead = true;
        const FieldRef id = masters.fieldByName("MASTERBILLID");
        if (ids != nullptr) ids->push_back(id.asString());
        const SentBill* bill = sent.takeIntoScript(id.text());
        if (bill == nullptr) continue;
        ctx.scriptLines.add(deleteOfBill(t.master, bill->id));
        ctx.scriptLines.add(deleteOfBill(t.detail, bill->id));
        inserts.addTo(ctx.scriptLines);
        if (!detailsAtOnce) {
            details.OpenQuery(std::string("select * from ") + t.detail +
                              " where MASTERBILLID = " + quoteLiteral(bill->id));
            addDetailInserts(ctx, t.detail, sent);
        }
    }
    if (detailsAtOnce && anyRead) addDetailInserts(ctx, t.detail, sent);
}

// Sale type 1's script is built into its diagnostic file, the other's into a temporary one once
// it outgrows memory.
void startScript(UploadContext& ctx, const MasterBillTables& t) {
    if (t.scriptFile != nullptr) {
        ctx.scriptLines.clearInto(platform::diagnosticFilePath(t.scriptFile),
                                  ScriptLines::Keep::kInPlace);
    } else {
        ctx.scriptLines.clearInto(platform::diagnosticFilePath(diag::kLeftScript),
                                  ScriptLines::Keep::kTemporary);
    }
}

MasterBillResult upload(UploadContext& ctx, const MasterBillTables& t,
                        const MasterBillOptions& options) {
    startScript(ctx, t);
    ctx.rowsA.ExecuteStatement(t.markPending);
    // One pass: each pending bill's statements go into the script as its row is read, and the
    // ids are gathered on the way; no bill's statements are held. Bills that the server would
    // hold as one are left out, since each one's deletes would remove the other's rows, and
    // stay "W" until one id changes; so are bills that it would hold as one with a bill
    // uploaded before. When the ids show such bills, the script is written again from a second
    // read of the rows, without them; a row of that read whose bill was not among the ids
    // (another copy of the program marked it pending meanwhile) is left to that copy.
    std::vector<std::string> ids;
    auto sent = std::make_unique<SentBills>();
    writeBills(ctx, t, *sent, &ids);
    const std::vector<std::vector<std::size_t>> oneOnServer = billsOneOnTheServer(ids);
    std::vector<bool> leftOut(ids.size(), false);
    for (const auto& group : oneOnServer) {
        for (const std::size_t i : group) leftOut[i] = true;
    }
    const std::vector<UploadedTwin> uploadedTwins =
        twinsOfUploadedBills(ctx.rowsA, t, ids, leftOut);
    const auto notSent = static_cast<std::size_t>(std::count(leftOut.begin(), leftOut.end(), true));
    if (notSent > 0) {
        startScript(ctx, t);
        sent = std::make_unique<SentBills>(ids, leftOut);
        writeBills(ctx, t, *sent, nullptr);
    }
    MasterBillResult result;
    result.master = t.master;
    result.sent = sent->inScript().size();
    result.notSent = notSent;
    ctx.log.event(std::string("master bills ") + t.master + ": " + std::to_string(ids.size()) +
                  " pending");
    if (!oneOnServer.empty()) logOneOnTheServer(ctx.log, t.master, ids, oneOnServer);
    if (!uploadedTwins.empty()) logTwinsOfUploaded(ctx.log, t.master, ids, uploadedTwins);

    ctx.scriptLines.complete();  // sale type 1's script is in place before it is sent
    if (result.sent == 0 && !options.postEmptyScript) {
        ctx.log.event(std::string("master bills ") + t.master + ": none to send, nothing posted");
        return result;
    }
    // Sent even when empty. "success" in the reply is not enough to mark a bill: an error
    // text may quote a statement that holds the word. The server is asked what it holds.
    if (!ctx.gateway.PostScript(ctx.scriptLines)) {
        if (result.sent > 0) {
            ctx.log.event(std::string("master bills ") + t.master + ": " +
                          (ctx.gateway.LastReply().rfind(kConnectionProblem, 0) == 0
                               ? "no reply to the script (a connection problem): the server may "
                                 "or may not have run it; "
                               : "the server refused the script (its reply, in message.txt, "
                                 "holds no \"success\"); ") +
                          std::to_string(result.sent) + " bills not marked, left W");
        }
        return result;
    }
    if (result.sent == 0) return result;
    if (const auto failure = confirmationFailure(ctx, t, *sent)) {
        ctx.log.event(std::string("master bills ") + t.master +
                      ": the server could not be asked which bills it holds: " + *failure +
                      "; left W");
        return result;
    }
    const BillList& bills = sent->inScript();
    std::size_t onServer = 0;
    for (const SentBill* bill : bills) onServer += bill->onServer() ? 1 : 0;
    recountAtStore(ctx, t, *sent);
    result.confirmed = markConfirmed(ctx, t, bills);
    for (const SentBill* bill : bills) result.deleted += bill->deleted() ? 1 : 0;
    ctx.log.event(std::string("master bills ") + t.master + ": " + std::to_string(onServer) +
                  " of " + std::to_string(result.sent) + " confirmed on the server");
    logUnconfirmed(ctx.log, t.master, bills);
    if (result.deleted > 0) logDeleted(ctx.log, t.master, bills);
    if (result.confirmed + result.deleted < result.sent) logChanged(ctx.log, t.master, bills);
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

MasterBillResult uploadMasterBills(UploadContext& ctx, const std::string& saleTypeText,
                                   const MasterBillOptions& options) {
    // One copy of the program at a time from "W" to "Y" in one program folder. Copies in other
    // folders are not held off: each marks only the bills it sent and the server showed.
    const platform::ProgramLock lock;
    switch (parseSaleType(saleTypeText)) {
        case 0:
            return upload(ctx, kSal, options);
        case 1:
            return upload(ctx, kSalbk, options);
        default:
            return {};
    }
}

}  // namespace du
