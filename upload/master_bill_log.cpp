#include "upload/master_bill_log.h"

#include <string>

#include "gateway/statement_builder.h"

namespace du {

namespace {

// How many bills that the server did not show, or groups of bills that it would hold as one,
// the log names one by one.
constexpr std::size_t kBillsNamed = 5;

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

}  // namespace

void logUnconfirmed(Log& log, const char* master, const BillList& bills) {
    const std::string prefix = std::string("master bills ") + master + ": ";
    std::size_t unconfirmed = 0;
    bool serverHoldsAny = false;
    for (const SentBill* bill : bills) {
        serverHoldsAny = serverHoldsAny || bill->serverMasters > 0 || bill->serverLines > 0;
        if (!bill->onServer() && !bill->deleted()) ++unconfirmed;
    }
    if (unconfirmed == 0) return;
    if (!serverHoldsAny) {
        // Nothing of the script is on the server: it did not run there, whatever its reply said.
        log.event(prefix + "the server holds none of the " + std::to_string(bills.size()) +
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
    log.event(prefix + std::to_string(unconfirmed) +
              " not confirmed on the server, left W: " + named);
    // A bill that the server holds with more lines than it was sent is never confirmed, run
    // after run: its deletes ran, so the extra lines came after them.
    std::size_t over = 0;
    for (const SentBill* bill : bills) {
        if (bill->deleted() || bill->serverMasters != 1 || bill->serverLines <= bill->lines ||
            over++ == kBillsNamed)
            continue;
        log.event(prefix + "'" + bill->id + "': the server holds " +
                  std::to_string(bill->serverLines) + " lines, " + std::to_string(bill->lines) +
                  " were sent: a trigger or rows of another program? left W");
    }
}

void logChanged(Log& log, const char* master, const BillList& bills) {
    std::size_t changed = 0;
    for (const SentBill* bill : bills) {
        if (!bill->onServer() || bill->deleted() || bill->linesNow == bill->lines) continue;
        if (changed++ == kBillsNamed) continue;
        log.event(std::string("master bills ") + master + ": '" + bill->id +
                  "' changed at the store while it was sent: " + std::to_string(bill->linesNow) +
                  " lines now, " + std::to_string(bill->lines) + " sent; left W");
    }
    if (changed > kBillsNamed)
        log.event(std::string("master bills ") + master + ": " + std::to_string(changed) +
                  " bills changed at the store while they were sent, left W");
}

// Bills deleted at the store while their script travelled: the server keeps what it took, and
// whether that should stay is for head office to say; this program deletes nothing there.
void logDeleted(Log& log, const char* master, const BillList& bills) {
    std::size_t deleted = 0;
    for (const SentBill* bill : bills) {
        if (!bill->deleted() || deleted++ >= kBillsNamed) continue;
        log.event(std::string("master bills ") + master + ": '" + bill->id +
                  "' was deleted at the store while it was sent; the server holds " +
                  serverHolds(*bill) +
                  ": left there for head office (this program deletes nothing on the server)");
    }
    if (deleted > kBillsNamed)
        log.event(std::string("master bills ") + master + ": " + std::to_string(deleted) +
                  " bills were deleted at the store while they were sent: left on the server "
                  "for head office");
}

void logOneOnTheServer(Log& log, const char* master, const std::vector<std::string>& ids,
                       const std::vector<std::vector<std::size_t>>& groups) {
    const std::string prefix = std::string("master bills ") + master + ": ";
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
        log.event(prefix + "bills " + names + " would be one bill on the server ('" +
                  storedText(ids[groups[g].front()]) + "'): not sent, left W; one id must change");
    }
    if (groups.size() > kBillsNamed)
        log.event(prefix + std::to_string(bills) + " bills in " + std::to_string(groups.size()) +
                  " groups would each be one bill on the server: not sent, left W");
}

void logTwinsOfUploaded(Log& log, const char* master, const std::vector<std::string>& ids,
                        const std::vector<UploadedTwin>& twins) {
    const std::string prefix = std::string("master bills ") + master + ": ";
    for (std::size_t i = 0; i < twins.size() && i < kBillsNamed; ++i) {
        log.event(prefix + "bill '" + ids[twins[i].pending] +
                  "' would be one bill on the server with '" + twins[i].uploaded +
                  "', uploaded before ('" + storedText(twins[i].uploaded) +
                  "'): not sent, left W; one id must change");
    }
    if (twins.size() > kBillsNamed)
        log.event(prefix + std::to_string(twins.size()) +
                  " bills would each be one bill on the server with a bill uploaded before: "
                  "not sent, left W");
}

}  // namespace du
