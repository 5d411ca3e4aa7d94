#include "upload/catch_up.h"

#include <vector>

#include "common/errors.h"
#include "upload/sales_date.h"

namespace du {

namespace {

// "POS_MASTER/POS_SUB sent, POS_MASTERS/POS_SUBS held, ...": what went to the server.
std::string whatWasSent(const DatedUploadResult& result) {
    std::string text;
    for (const PairCounts& pair : result.pairs) {
        text += (text.empty() ? "" : ", ") + std::string(pair.master) + "/" + pair.detail +
                (pair.sent ? " sent" : " held, not sent");
    }
    return text;
}

void recordVerified(VerifiedDays& known, const std::string& date, Log& log) {
    try {
        known.record(date);
    } catch (const FileError& e) {
        log.event("catch-up: " + date + " is verified, but the file of the verified days " +
                  "cannot be written (" + e.what() + "): a later run asks the server again");
    }
}

}  // namespace

CatchUp::CatchUp(int days, std::string verifiedFile)
    : days_(days), verifiedFile_(std::move(verifiedFile)) {}

void CatchUp::ownDateVerified(const std::string& storeId, const std::string& date,
                              const DatedUploadResult& result, Log& log) {
    // The count's pattern is the till and the wildcard: "%" alone when no row named a till.
    std::string till = result.pairs.empty() ? std::string() : result.pairs.front().tillPattern;
    if (!till.empty()) till.pop_back();
    if (!known_ || storeId != storeId_ || till != till_) {
        known_.emplace(verifiedFile_, storeId, till);
        said_ = false;
    }
    storeId_ = storeId;
    ownDate_ = date;
    till_ = till;
    // Only a till's own count says that its date is whole: a count of every till is not kept.
    if (!till.empty()) recordVerified(*known_, date, log);
}

bool CatchUp::ownDateDone(const std::string& date) const { return known_ && date == ownDate_; }

bool CatchUp::run(UploadContext& ctx, const Events& events) {
    const std::optional<std::vector<std::string>> dates = datesBefore(ownDate_, days_);
    const std::string span =
        (days_ == 1 ? std::string("the day") : "the " + std::to_string(days_) + " days") +
        " before " + ownDate_;
    if (!dates || till_.empty()) {
        if (!said_) {
            ctx.log.event(
                "catch-up: " + span + (days_ == 1 ? " is" : " are") + " not checked: " +
                (!dates ? "the date is not written yyyy/mm/dd (nor with - or .)"
                        : "no receipt of the date at the store names its till, and a count of "
                          "every till would take in other stores' sales"));
        }
        said_ = true;
        return true;
    }
    std::vector<std::string> pending;
    for (const std::string& date : *dates) {
        if (!known_->has(date)) pending.push_back(date);
    }
    if (pending.empty()) {
        if (!said_) {
            ctx.log.event("catch-up: " + span + (days_ == 1 ? " is" : " are") +
                          " known verified: nothing asked");
        }
        said_ = true;
        return true;
    }
    bool allVerified = true;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::string& date = pending[i];
        ctx.log.event("catch-up: " + date + " (" + std::to_string(i + 1) + " of " +
                      std::to_string(pending.size()) + " of " + span +
                      " not known verified): asking the server's counts for till '" + till_ + "'");
        if (events.onItsWay) events.onItsWay(date, i + 1, pending.size());
        const DatedUploadResult result =
            uploadDatedSalesForTill(ctx, date, till_, {.sendOnlyPairsNotHeld = true});
        if (events.counted) events.counted(date, result);
        const bool verified = result.verified();
        ctx.log.event("catch-up: " + date + ": " + whatWasSent(result) + "; " +
                      (verified ? "verified" : "not verified: asked again at the next cycle"));
        if (verified) {
            recordVerified(*known_, date, ctx.log);
        } else {
            allVerified = false;
        }
    }
    return allVerified;
}

}  // namespace du
