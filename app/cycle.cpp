// The upload cycle that the window's timer drives: what a tick is for, the cycle itself, what
// ends it and, with on_failure=retry, the wait for the next attempt. The window's own part (its
// layout, boxes, status line and settings) is in FrmDataUpload.cpp.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/FrmDataUpload.h"
#include "common/errors.h"
#include "platform/codepage.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "upload/store_check.h"

namespace du {

namespace {

constexpr int kTickMs = 10000;
// Headless, the exit status of a program that closed itself with master bills still pending.
constexpr int kExitBillsPending = 3;

// The window is busy for as long as the object lives, however the cycle ends.
class BusyWindow {
  public:
    explicit BusyWindow(platform::FormWindow& window) : window_(window) { window_.setBusy(true); }
    ~BusyWindow() { window_.setBusy(false); }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

  private:
    platform::FormWindow& window_;
};

// "02:14:05", the local time `wait` from now.
std::string clockTimeIn(std::chrono::milliseconds wait) {
    const std::time_t at =
        std::time(nullptr) + static_cast<std::time_t>((wait.count() + 999) / 1000);
    const std::tm t = platform::localTime(at);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

void TFormDataUpload::Timer1Timer() {
    Timer1.SetEnabled(false);
    switch (tickOf()) {
        case Tick::close:
            closeAfterVerifiedDay();
            return;
        case Tick::billsAgain:
            log_->event("retry: the day is verified; " + unconfirmedBills() +
                        ": sent again before the program closes");
            cycleTick(Tick::billsAgain);
            return;
        case Tick::cycle:
            cycleTick(Tick::cycle);
            return;
    }
}

// The status box checked says the day is verified. With retry nobody starts the next run
// tonight: bills that the server could not be shown are sent again before the program closes,
// without the day. Bills left out because the server would hold them as one wait for a person;
// they close as always.
TFormDataUpload::Tick TFormDataUpload::tickOf() const {
    if (!CheckBox1.Checked()) return Tick::cycle;
    if (retry_ != nullptr && lastBills_.unconfirmed() > 0) return Tick::billsAgain;
    return Tick::close;
}

void TFormDataUpload::closeAfterVerifiedDay() {
    log_->event("closing: the status box is checked");
    if (lastBills_.pending() == 0) {
        window_->close();
        return;
    }
    // Bills of the last cycle did not reach the server: the program closes as always (the next
    // run sends them), and says so.
    const std::string note = pendingBillsNote();
    log_->event("closing with " + note);
    window_->closeUnfinished(kExitBillsPending, "Bills pending: " + note);
}

void TFormDataUpload::cycleTick(Tick tick) {
    if (retry_ != nullptr && retry_->waiting) {
        retry_->waiting = false;
        setStatus(platform::ansiFromUtf8("重新嘗試中 -- ") + retry_->waitedFor);
    }
    // The window stays alive while the cycle waits, but nothing else happens meanwhile: the
    // user's input is ignored, and closing the window ends the program after the cycle, whose
    // every step is then done and written down.
    CycleOutcome outcome;
    {
        const BusyWindow busy(*window_);
        outcome = runCycleShowingErrors(tick);
    }
    if (window_->closeRequested()) {
        closeAfterCycle();
        return;
    }
    switch (outcome.end) {
        case CycleEnd::retryLater:
            scheduleRetry(outcome.failure, tick);
            return;
        case CycleEnd::endedEarly:
            return;  // its box is shown: the program waits for a person
        case CycleEnd::completed:
            break;
    }
    if (tick == Tick::billsAgain && lastBills_.unconfirmed() > 0) {
        scheduleRetry({.kind = BoxKind::message,
                       .text = "Bills pending: " + pendingBillsNote(),
                       .failureKind = FailureKind::billsPending,
                       .cause = {}},
                      tick);
        return;
    }
    if (retry_) cycleWentThrough();
    Timer1.SetInterval(platform::envMilliseconds("DATAUPLOAD_TICK_MS", kTickMs));
    Timer1.SetEnabled(true);
}

void TFormDataUpload::closeAfterCycle() {
    log_->event("closing: the window was closed during the cycle");
    if (lastBills_.pending() > 0) log_->event("closing with " + pendingBillsNote());
    window_->close();
}

TFormDataUpload::CycleOutcome TFormDataUpload::runCycleShowingErrors(Tick tick) {
    heldBoxes_.clear();
    holdingBoxes_ = retry_ != nullptr;
    std::exception_ptr error;
    try {
        runCycle(tick);
    } catch (...) {
        error = std::current_exception();
    }
    const bool held = holdingBoxes_;
    holdingBoxes_ = false;
    if (!error) return {.end = CycleEnd::completed, .failure = {}};
    Failure failure = failureOf(error);
    if (held && courseOf(failure.failureKind, serverPacing()) != FailureCourse::needsPerson)
        return {.end = CycleEnd::retryLater, .failure = std::move(failure)};
    try {
        std::rethrow_exception(error);
    } catch (const StoreRefusal&) {
        // Warned: the store asks again at the next cycle.
        return {.end = CycleEnd::completed, .failure = {}};
    } catch (const SilentAbort&) {
        // The program's own box has been shown.
        return {.end = CycleEnd::endedEarly, .failure = {}};
    } catch (...) {
    }
    this->error(failure.text);
    return {.end = CycleEnd::endedEarly, .failure = {}};
}

// The box that a failure shows; whether a later cycle can mend it is the retry's table's
// (cycle_retry.h).
TFormDataUpload::Failure TFormDataUpload::failureOf(const std::exception_ptr& error) const {
    Failure failure;
    // A held box ended the cycle (SilentAbort, StoreRefusal): it says what failed, and the
    // boxes held before it say why.
    const auto fromHeldBoxes = [&] {
        if (heldBoxes_.empty()) return;
        failure.kind = heldBoxes_.back().first;
        failure.text = heldBoxes_.back().second;
        for (std::size_t i = 0; i + 1 < heldBoxes_.size(); ++i)
            failure.cause += (i == 0 ? "" : " / ") + oneLine(heldBoxes_[i].second);
    };
    failure.failureKind = failureKindOf(error);
    try {
        std::rethrow_exception(error);
    } catch (const StoreRefusal& e) {
        failure.kind = BoxKind::warning;
        failure.text = e.what();
        fromHeldBoxes();
    } catch (const SilentAbort& e) {
        failure.text = e.what();
        fromHeldBoxes();
    } catch (const DatabaseUnreachable& e) {
        // The client's text ("Error reading data from the connection.") does not say which
        // database: the store's own, not the central server's.
        failure.text =
            (SQLConnection1.connected() ? "Lost the connection to the store's database \""
                                        : "Cannot reach the store's database \"") +
            SQLConnection1.database() + "\": " + e.what();
    } catch (const std::exception& e) {
        failure.text = e.what();
    } catch (...) {
        failure.text = "Unknown error";
    }
    return failure;
}

void TFormDataUpload::runCycle(Tick tick) {
    StoreId = readStoreId();
    ScriptLines_ = ScriptLines();
    ScriptLines_.add(storeCheckQuery(StoreId));
    dataModule_->OpenRemoteQuery(CDS_STOCK, ScriptLines_.text());
    if (CDS_STOCK.isEmpty()) {
        log_->event("store check '" + StoreId + "': no STOCK_ITEM row");
        const std::string text = StoreId + platform::ansiFromUtf8("分倉資料錯誤..!");
        warning(text);
        throw StoreRefusal(text);
    }
    CDS_STOCK.first();
    const std::string allowed = CDS_STOCK.fieldByName(kUploadAllowedField).asString();
    log_->event("store check '" + StoreId + "': UPLOAD_YN '" + allowed + "', " +
                (mayUpload(allowed) ? "may upload" : "may not upload"));
    if (!mayUpload(allowed)) {
        const std::string text = platform::ansiFromUtf8("分倉不可上傳..!");
        warning(text);
        throw StoreRefusal(text);
    }

    UploadContext ctx{.rowsA = ClientDataSet1,
                      .rowsB = ClientDataSet2,
                      .cdsMain = CDS_Main,
                      .cdsDetail = CDS_Detail,
                      .scriptLines = ScriptLines_,
                      .gateway = *dataModule_,
                      .dialogs = *this,
                      .log = *log_};
    // A retry resumes: what the server holds already is not sent again.
    const bool resumes = retry_ != nullptr && retry_->cycle.resumes();
    lastBills_ = {};
    billsTaken_ = false;
    if (!ed_Masterbillid.Text().empty()) {
        lastBills_ = uploadMasterBills(ctx, ED_SALTYPE.Text(), {.postEmptyScript = !resumes});
        billsTaken_ =
            lastBills_.sent > 0 && dataModule_->LastReply().find("success") != std::string::npos;
        // The server that paced the bills is asked nothing more before its time.
        if (serverPacing()) throw ServerBusy();
    }
    const std::string date = Ed_Date.Text();
    if (!date.empty() && tick != Tick::billsAgain) {
        const bool verified = uploadDays(ctx, date, resumes);
        CheckBox1.SetChecked(verified);
        log_->event(verified ? "status box checked: the program closes at the next cycle"
                    : catchUp_ != nullptr && catchUp_->ownDateDone(date)
                        ? "status box unchecked: the days before it not verified are asked "
                          "again at the next cycle"
                        : "status box unchecked: the day is sent again at the next cycle");
    }
}

bool TFormDataUpload::uploadDays(UploadContext& ctx, const std::string& date, bool resumes) {
    if (catchUp_ == nullptr || !catchUp_->ownDateDone(date)) {
        if (resumes) log_->event("retry: resuming: a pair that the server holds is not sent again");
        const DatedUploadResult result =
            uploadDatedSales(ctx, date, {.sendOnlyPairsNotHeld = resumes});
        logDatedUpload(result, date);
        if (!result.verified()) return false;
        if (catchUp_ == nullptr) return true;
        catchUp_->ownDateVerified(StoreId, date, result, *log_);
    } else {
        log_->event("catch-up: " + date + " was verified by an earlier cycle: not sent again");
    }
    const bool caughtUp = catchUp_->run(
        ctx, {.onItsWay =
                  [this](const std::string& day, std::size_t index, std::size_t total) {
                      // "Catching up -- 2025/06/13 (1/2)"
                      setStatus(platform::ansiFromUtf8("補傳中 -- ") + day + " (" +
                                std::to_string(index) + "/" + std::to_string(total) + ")");
                  },
              .counted = [this](const std::string& day,
                                const DatedUploadResult& result) { logDatedUpload(result, day); }});
    // A box held in the cycle stays on the line; the catch-up's own text goes once it is done.
    if (caughtUp && heldBoxes_.empty()) setStatus("");
    return caughtUp;
}

bool TFormDataUpload::serverPacing() const {
    return retry_ != nullptr && dataModule_->ServerAskedLater().has_value();
}

void TFormDataUpload::scheduleRetry(const Failure& failure, Tick tick) {
    const std::optional<ServerAsked> asked = dataModule_->ServerAskedLater();
    const CycleRetry::Next course = retry_->cycle.failed(failure.failureKind, asked);
    const RetrySchedule::Decision& next = course.decision;
    const std::string tried = std::to_string(next.failures) + " failures in a row over " +
                              describeDuration(next.failingFor);
    const std::string cause = failure.cause.empty() ? "" : " (after: " + failure.cause + ")";
    if (next.giveUp) {
        const std::string line = oneLine(failure.text) + " -- stopped trying after " + tried +
                                 " (retry_hours " +
                                 std::to_string(dataModule_->Settings().retryHours) + ")";
        log_->event("retry: " + line + cause);
        setStatus(line);
        if (tick == Tick::billsAgain) {
            // The day is verified: the program closes as without retry, the bills pending.
            log_->event("closing with " + pendingBillsNote());
            window_->closeUnfinished(kExitBillsPending, "Bills pending: " + pendingBillsNote());
            return;
        }
        window_->note(line);
        box(failure.kind, failure.text);
        return;
    }
    // The time of the next attempt first: a narrow window may shorten the cause, never the time.
    const std::string at = clockTimeIn(next.wait);
    std::string& waitedFor = retry_->waitedFor;
    if (course.course == FailureCourse::paced) {
        waitedFor = platform::ansiFromUtf8("伺服器忙碌中，依伺服器要求稍後再傳");
        log_->event("retry: " + platform::ansiFromUtf8("伺服器忙碌中") + " / " +
                    describePacing(*asked, next.wait) + ", at " + at + "; failures in a row stay " +
                    std::to_string(next.failures));
    } else {
        waitedFor = oneLine(failure.text);
        log_->event("retry: failure " + std::to_string(next.failures) + ": " +
                    oneLine(failure.text) + cause + "; next attempt in " +
                    describeDuration(next.wait) + ", at " + at);
    }
    const std::string line = platform::ansiFromUtf8("下次嘗試 " + at + " -- ") + waitedFor;
    setStatus(line);
    window_->note(line);
    retry_->waiting = true;
    Timer1.SetInterval(static_cast<int>(next.wait.count()));
    Timer1.SetEnabled(true);
}

void TFormDataUpload::cycleWentThrough() {
    CycleRetry& retry = retry_->cycle;
    if (retry.failures() > 0) {
        log_->event("retry: the cycle went through after " + std::to_string(retry.failures()) +
                    " failures in a row");
    }
    retry.wentThrough();
    // A box held in a cycle that went on (the bills' connection problem) stays on the line.
    if (heldBoxes_.empty()) setStatus("");
}

}  // namespace du
