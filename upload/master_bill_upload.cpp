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
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program_lock.h"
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
// How many bills that the server did not show, or groups of bills that it would hold as one,
// the log names one by one.
constexpr std::size_t kBillsNamed = 5;

// A pending bill that this run may send, and what became of it. Counts fit 32 bits: a bill's
// lines are rows of one store's table.
struct SentBill {
    std::string id;           // MASTERBILLID as the store holds it
    bool inScript = false;    // its master row was read again and its statements went in the script
    std::uint32_t batch = 0;  // the batch of the question that last named it
    std::uint32_t lines = 0;
    // What the server showed.
    std::uint32_t serverMasters = 0;
    std::uint32_t serverLines = 0;
    // The store's lines of the bill counted again once the server was asked; and whether the
    // store still holds the bill then.
    std::uint32_t linesNow = 0;
    bool atStore = true;

    bool onServer() const { return serverMasters == 1 && serverLines == lines; }
    bool confirmed() const { return onServer() && atStore && linesNow == lines; }
    bool deleted() const { return !atStore; }
};

// The bills that this run may send, found by the id as the server holds it. A bill is held by
// its id and a few counts, never by its statements: under 200 bytes a bill with its index.
class SentBills {
  public:
    // Every bill read goes in, as it is read (the one pass).
    SentBills() = default;
    // Only the pending bills whose ids the server tells apart from every other one's, with
    // `leftOut` marking the others.
    SentBills(const std::vector<std::string>& ids, const std::vector<bool>& leftOut)
        : open_(false) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!leftOut[i]) add(ids[i]);
        }
    }
    // The candidate of a master row read for the script, once; nullptr for a bill that is no
    // candidate (another copy of the program marked it pending after the ids were read, or,
    // in the one pass, a second bill of the same stored id, which the checks leave out).
    SentBill* takeIntoScript(std::string_view id) {
        SentBill* bill = find(storedText(id));
        if (bill == nullptr && open_) bill = add(std::string(id));
        if (bill == nullptr || bill->inScript || bill->id != id) return nullptr;
        bill->inScript = true;
        inScript_.push_back(bill);
        return bill;
    }
    // A detail row; false when its bill's statements are not in the script.
    bool addLine(std::string_view billId) {
        SentBill* bill = find(storedText(billId));
        if (bill == nullptr || !bill->inScript) return false;
        ++bill->lines;
        return true;
    }
    SentBill* find(const std::string& stored) {
        const auto it = index_.find(stored);
        return it == index_.end() ? nullptr : &bills_[it->second];
    }
    // The bills whose statements the script carried, in the script's order.
    const std::vector<SentBill*>& inScript() const { return inScript_; }

  private:
    SentBill* add(std::string id) {
        const auto [it, added] = index_.emplace(storedText(id), bills_.size());
        if (!added) return nullptr;
        bills_.push_back({std::move(id)});
        return &bills_.back();
    }

    bool open_ = true;
    std::deque<SentBill> bills_;  // grows at its end only: inScript_ points into it
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<SentBill*> inScript_;
};

using BillList = std::vector<SentBill*>;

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
    for (ctx.rowsB.first(); !ctx.rowsB.eof(); ctx.rowsB.next()) {
        if (!bills.addLine(ctx.rowsB.fieldByName("MASTERBILLID").text())) continue;
        ctx.scriptLines.add(BuildInsertStatement(ctx.rowsB, table) + ";");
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
    } catch (const FileError&) {
        throw;
    } catch (const FormFieldError&) {
        throw;
    } catch (const AppError& e) {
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

// "no bill, 0 of 3 lines": what the server showed of a bill.
std::string serverHolds(const SentBill& bill) {
    return (bill.serverMasters == 0   ? std::string("no bill")
            : bill.serverMasters == 1 ? std::string("the bill")
                                      : std::to_string(bill.serverMasters) + " bills") +
           ", " + std::to_string(bill.serverLines) + " of " + std::to_string(bill.lines) + " lines";
}

// "'B01' (server: no bill, 0 of 3 lines)"
std::string describe(const SentBill& bill) {
    return "'" + bill.id + "' (server: " + serverHolds(bill) + ")";
}

void logUnconfirmed(UploadContext& ctx, const MasterBillTables& t, const BillList& bills) {
    const std::string prefix = std::string("master bills ") + t.master + ": ";
    std::size_t unconfirmed = 0;
    bool serverHoldsAny = false;
    for (const SentBill* bill : bills) {
        serverHoldsAny = serverHoldsAny || bill->serverMasters > 0 || bill->serverLines > 0;
        if (!bill->onServer() && !bill->deleted()) ++unconfirmed;
    }
    if (unconfirmed == 0) return;
    if (!serverHoldsAny) {
        // Nothing of the script is on the server: it did not run there, whatever its reply said.
        ctx.log.event(prefix + "the server holds none of the " + std::to_string(bills.size()) +
                      " bills sent: the script did not run there, although its reply held "
                      "\"success\" (the reply is in message.txt); " +
                      std::to_string(unconfirmed) + " left W");
        return;
    }
    std::string named;
    std::size_t shown = 0;
    for (const SentBill* bill : bills) {
        if (bill->onServer() || bill->deleted() || shown == kBillsNamed) continue;
        named += (shown++ == 0 ? "" : ", ") + describe(*bill);
    }
    if (unconfirmed > shown) named += ", ...";
    ctx.log.event(prefix + std::to_string(unconfirmed) +
                  " not confirmed on the server, left W: " + named);
    // A bill that the server holds with more lines than it was sent is never confirmed, run
    // after run: its deletes ran, so the extra lines came after them.
    std::size_t over = 0;
    for (const SentBill* bill : bills) {
        if (bill->deleted() || bill->serverMasters != 1 || bill->serverLines <= bill->lines ||
            over++ == kBillsNamed)
            continue;
        ctx.log.event(prefix + "'" + bill->id + "': the server holds " +
                      std::to_string(bill->serverLines) + " lines, " + std::to_string(bill->lines) +
                      " were sent: a trigger or rows of another program? left W");
    }
}

// Bills that the server showed whole but that changed at the store while their script
// travelled: they go whole with the next run.
void logChanged(UploadContext& ctx, const MasterBillTables& t, const BillList& bills) {
    std::size_t changed = 0;
    for (const SentBill* bill : bills) {
        if (!bill->onServer() || bill->deleted() || bill->linesNow == bill->lines) continue;
        if (changed++ == kBillsNamed) continue;
        ctx.log.event(
            std::string("master bills ") + t.master + ": '" + bill->id +
            "' changed at the store while it was sent: " + std::to_string(bill->linesNow) +
            " lines now, " + std::to_string(bill->lines) + " sent; left W");
    }
    if (changed > kBillsNamed)
        ctx.log.event(std::string("master bills ") + t.master + ": " + std::to_string(changed) +
                      " bills changed at the store while they were sent, left W");
}

// Bills deleted at the store while their script travelled: the server keeps what it took, and
// whether that should stay is for head office to say; this program deletes nothing there.
void logDeleted(UploadContext& ctx, const MasterBillTables& t, const BillList& bills) {
    std::size_t deleted = 0;
    for (const SentBill* bill : bills) {
        if (!bill->deleted() || deleted++ >= kBillsNamed) continue;
        ctx.log.event(std::string("master bills ") + t.master + ": '" + bill->id +
                      "' was deleted at the store while it was sent; the server holds " +
                      serverHolds(*bill) +
                      ": left there for head office (this program deletes nothing on the server)");
    }
    if (deleted > kBillsNamed)
        ctx.log.event(std::string("master bills ") + t.master + ": " + std::to_string(deleted) +
                      " bills were deleted at the store while they were sent: left on the server "
                      "for head office");
}

// Names the bills that were left out of the script because the server would hold them as one.
void logOneOnTheServer(UploadContext& ctx, const MasterBillTables& t,
                       const std::vector<std::string>& ids,
                       const std::vector<std::vector<std::size_t>>& groups) {
    const std::string prefix = std::string("master bills ") + t.master + ": ";
    std::size_t bills = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        bills += groups[g].size();
        if (g >= kBillsNamed) continue;
        std::string names;
        for (std::size_t i = 0; i < groups[g].size(); ++i) {
            names += (i == 0                      ? ""
                      : i + 1 == groups[g].size() ? " and "
                                                  : ", ") +
                     ("'" + ids[groups[g][i]] + "'");
        }
        ctx.log.event(prefix + "bills " + names + " would be one bill on the server ('" +
                      storedText(ids[groups[g].front()]) +
                      "'): not sent, left W; one id must change");
    }
    if (groups.size() > kBillsNamed)
        ctx.log.event(prefix + std::to_string(bills) + " bills in " +
                      std::to_string(groups.size()) +
                      " groups would each be one bill on the server: not sent, left W");
}

// A pending bill that the server would hold as one with a bill uploaded before.
struct UploadedTwin {
    std::size_t pending;   // position among the pending bills
    std::string uploaded;  // the uploaded bill's id at the store
};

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

void logTwinsOfUploaded(UploadContext& ctx, const MasterBillTables& t,
                        const std::vector<std::string>& ids,
                        const std::vector<UploadedTwin>& twins) {
    const std::string prefix = std::string("master bills ") + t.master + ": ";
    for (std::size_t i = 0; i < twins.size() && i < kBillsNamed; ++i) {
        ctx.log.event(prefix + "bill '" + ids[twins[i].pending] +
                      "' would be one bill on the server with '" + twins[i].uploaded +
                      "', uploaded before ('" + storedText(twins[i].uploaded) +
                      "'): not sent, left W; one id must change");
    }
    if (twins.size() > kBillsNamed)
        ctx.log.event(prefix + std::to_string(twins.size()) +
                      " bills would each be one bill on the server with a bill uploaded before: "
                      "not sent, left W");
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
    for (masters.first(); !masters.eof(); masters.next()) {
        anyRead = true;
        const FieldRef id = masters.fieldByName("MASTERBILLID");
        if (ids != nullptr) ids->push_back(id.asString());
        const SentBill* bill = sent.takeIntoScript(id.text());
        if (bill == nullptr) continue;
        ctx.scriptLines.add(deleteOfBill(t.master, bill->id));
        ctx.scriptLines.add(deleteOfBill(t.detail, bill->id));
        ctx.scriptLines.add(BuildInsertStatement(masters, t.master) + ";");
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
    if (!oneOnServer.empty()) logOneOnTheServer(ctx, t, ids, oneOnServer);
    if (!uploadedTwins.empty()) logTwinsOfUploaded(ctx, t, ids, uploadedTwins);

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
    logUnconfirmed(ctx, t, bills);
    if (result.deleted > 0) logDeleted(ctx, t, bills);
    if (result.confirmed + result.deleted < result.sent) logChanged(ctx, t, bills);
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
