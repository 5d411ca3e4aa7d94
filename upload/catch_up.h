// catch_up_days N: after the run's own date is verified, the N dates before it are made sure to
// be on the server, so that a night whose upload never completed (retries run out, the machine
// switched off, the store held back by head office) is not lost when the next run is given the
// next date. A date known verified (VerifiedDays) is neither asked for nor sent again: a head
// office's later corrections on the server stay as they are.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "upload/dated_upload.h"
#include "upload/upload_context.h"
#include "upload/verified_days.h"

namespace du {

class CatchUp {
  public:
    struct Events {
        // A date is being asked for (and sent where the server lacks it): the `index`th of
        // `total` not known verified.
        std::function<void(const std::string& date, std::size_t index, std::size_t total)> onItsWay;
        // Its counts, as the server gave them after whatever was sent.
        std::function<void(const std::string& date, const DatedUploadResult& result)> counted;
    };

    // `days` from 1 to 31; `verifiedFile` the file of the dates known verified.
    CatchUp(int days, std::string verifiedFile);

    // The run's own date verified: recorded for the store's till (the one its count took), and
    // not uploaded again by the cycles that catch up after it.
    void ownDateVerified(const std::string& storeId, const std::string& date,
                         const DatedUploadResult& result, Log& log);
    // Whether `date` is the run's own date, verified by an earlier cycle of this run.
    bool ownDateDone(const std::string& date) const;
    // The till of the own date's count.
    const std::string& till() const { return till_; }

    // One cycle's catch-up, after the own date is verified: each date of the N not known
    // verified, the oldest first, counted on the server and sent pair by pair where the server
    // does not hold it, then recorded once its counts match. True when every date is verified,
    // or when the dates cannot be told (the own date not written yyyy/mm/dd, no till known: the
    // log says so). Failures propagate as the cycle's own and leave the date unrecorded.
    bool run(UploadContext& ctx, const Events& events);

  private:
    int days_;
    std::string verifiedFile_;
    std::string storeId_;
    std::string ownDate_;
    std::string till_;
    std::optional<VerifiedDays> known_;
    bool said_ = false;  // what the catch-up cannot do is logged once a run
};

}  // namespace du
