#include "app/FrmDataUpload.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

#include "common/bytes.h"
#include "common/diagnostic_files.h"
#include "common/errors.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "upload/dated_upload.h"
#include "upload/master_bill_upload.h"
#include "upload/store_check.h"

namespace du {

namespace {

constexpr int kFirstTickMs = 2000;
constexpr int kTickMs = 10000;
constexpr int kRetryFirstWaitMs = static_cast<int>(RetryPolicy{}.firstWait.count());
constexpr int kHourMs = 3600000;
// A request body this large shows its progress in the status line, in MB as the README counts
// them (10^6 bytes).
constexpr std::uint64_t kProgressShownFrom = 1000000;
constexpr std::uint64_t kMegabyte = 1000000;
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

const char* boxName(int kind) {
    static const char* const kNames[] = {"Warning", "Message", "Error"};
    return kNames[kind];
}

// A box's text on the status line's one line: its line breaks become spaces.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// "02:14:05", the local time `wait` from now.
std::string clockTimeIn(std::chrono::milliseconds wait) {
    const std::time_t at =
        std::time(nullptr) + static_cast<std::time_t>((wait.count() + 999) / 1000);
    const std::tm t = platform::localTime(at);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Uniform in [0, 1), seeded apart in each run: stores that failed together draw apart.
RetrySchedule::Random randomSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(
                           std::chrono::high_resolution_clock::now().time_since_epoch().count())};
    return [engine = std::mt19937_64(seed)]() mutable {
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
}

}  // namespace

platform::FormSpec TFormDataUpload::Layout() {
    using platform::Align;
    using platform::ControlKind;
    platform::FormSpec spec;
    spec.caption = "FormDataUpload";
    spec.outerWidth = 549;
    spec.outerHeight = 170;
    spec.controls = {
        {"Panel1", ControlKind::Panel, "", Align::alTop, 0, 0, 0, 41, "", false, 11},
        {"ed_Masterbillid", ControlKind::Edit, "Panel1", Align::alNone, 16, 8, 137, 21, "", false,
         11},
        {"Ed_Date", ControlKind::Edit, "Panel1", Align::alNone, 176, 8, 121, 21, "", false, 11},
        {"Ed_Store", ControlKind::Edit, "Panel1", Align::alNone, 320, 8, 121, 21, "", false, 11},
        {"ED_SALTYPE", ControlKind::Edit, "Panel1", Align::alNone, 448, 8, 42, 21, "", false, 11},
        {"Panel2", ControlKind::Panel, "", Align::alBottom, 0, 0, 0, 41, "", false, 11},
        {"CheckBox1", ControlKind::CheckBox, "Panel2", Align::alNone, 19, 14, 81, 17, "傳送狀態",
         false, 11},
        // Empty unless the program retries: what failed and when it tries again.
        {"LabelStatus", ControlKind::Label, "Panel2", Align::alNone, 108, 14, 425, 17, "", true,
         11},
        {"Panel3", ControlKind::Panel, "", Align::alClient, 0, 0, 0, 54, "請勿手動關閉此程式", true,
         16},
    };
    return spec;
}

TFormDataUpload::TFormDataUpload(std::unique_ptr<platform::FormWindow> window,
                                 std::string programDir)
    : window_(std::move(window)),
      programDir_(std::move(programDir)),
      SQLConnection1(platform::joinPath(programDir_, kConnectionsFile), kConnectionName) {
    window_->setOnTimer([this] { Timer1Timer(); });
    // A big day read from the database keeps the window alive too.
    SQLConnection1.SetWhileFetching(window_->whileWaiting());
}

void TFormDataUpload::SetDataModule(TDataModHttp& dataModule) {
    dataModule_ = &dataModule;
    auto& client = dataModule.IdHTTP1().settings();
    client.whileWaiting = window_->whileWaiting();
    const GatewaySettings& settings = dataModule.Settings();
    if (settings.catchUpDays > 0) {
        catchUp_ = std::make_unique<CatchUp>(settings.catchUpDays,
                                             platform::diagnosticFilePath(diag::kVerifiedDays));
    }
    if (settings.onFailure != OnFailure::retry) return;
    RetryPolicy policy;
    policy.firstWait = std::chrono::milliseconds(
        platform::envMilliseconds("DATAUPLOAD_RETRY_BASE_MS", kRetryFirstWaitMs));
    policy.giveUpAfter =
        std::chrono::milliseconds(platform::envMilliseconds("DATAUPLOAD_RETRY_HOUR_MS", kHourMs)) *
        settings.retryHours;
    retry_ = std::make_unique<CycleRetry>(policy, std::chrono::steady_clock::now, randomSource());
    client.onProgress = [this](const platform::HttpProgress& progress) { showProgress(progress); };
}

int TFormDataUpload::Run() {
    const int status = window_->run();
    if (waitingForRetry_)
        log_->event("closing: the program was closed while it waited for its next attempt");
    return status;
}

bool TFormDataUpload::serverPacing() const {
    return retry_ != nullptr && dataModule_->ServerAskedLater().has_value();
}

void TFormDataUpload::box(BoxKind kind, const std::string& text) {
    const char* name = boxName(static_cast<int>(kind));
    // A server that asks the store to come back later has not failed: the busy line says it
    // once the cycle ends, not a connection problem or a failed upload.
    if (holdingBoxes_ && serverPacing()) {
        heldBoxes_.emplace_back(kind, text);
        return;
    }
    if (holdingBoxes_) {
        log_->event(std::string("status line instead of the box: ") + name + ": " + text +
                    missingSettingsNote_);
        heldBoxes_.emplace_back(kind, text);
        setStatus(text);
        return;
    }
    log_->event(std::string("dialog ") + name + ": " + text + missingSettingsNote_);
    const std::string shown = text + missingSettingsNote_;
    switch (kind) {
        case BoxKind::warning:
            window_->showWarning(shown);
            break;
        case BoxKind::message:
            window_->showMessage(shown);
            break;
        case BoxKind::error:
            window_->showError(shown);
            break;
    }
}

void TFormDataUpload::setStatus(const std::string& ansi) {
    statusText_ = oneLine(ansi);
    progressText_.clear();
    LabelStatus.SetCaption(statusText_);
}

// "傳送中: 45 / 77 MB" (sending) while a big request is on its way, "等待伺服器回覆: 12 秒"
// (waiting for the server's reply) once it is out, and the status line again when the reply
// comes.
void TFormDataUpload::showProgress(const platform::HttpProgress& progress) {
    std::string text;
    if (progress.replied) {
        text.clear();
    } else if (progress.awaited >= std::chrono::seconds(1)) {
        text = platform::ansiFromUtf8(
            "等待伺服器回覆: " + std::to_string(progress.awaited.count() / 1000) + " 秒");
    } else if (progress.size >= kProgressShownFrom) {
        text = platform::ansiFromUtf8(
            "傳送中: " + std::to_string(progress.sent / kMegabyte) + " / " +
            std::to_string((progress.size + kMegabyte - 1) / kMegabyte) + " MB");
    }
    if (text == progressText_) return;
    progressText_ = text;
    LabelStatus.SetCaption(text.empty() ? statusText_ : text);
}

std::string TFormDataUpload::readStoreId() const {
    return platform::IniFile::load(platform::joinPath(programDir_, kStoreSettingsFile))
        .readString("privite", "stockid", "");
}

void TFormDataUpload::readSettingsFiles() {
    std::string missing;
    for (const char* file : {kGatewaySettingsFile, kStoreSettingsFile, kConnectionsFile}) {
        if (platform::fileExists(platform::joinPath(programDir_, file))) continue;
        missing += (missing.empty() ? "" : ", ") + std::string(file);
    }
    if (!missing.empty())
        missingSettingsNote_ = "\r\nSettings files missing in " + programDir_ + ": " + missing;
    const std::string storePath = platform::joinPath(programDir_, kStoreSettingsFile);
    const auto store = platform::IniFile::load(storePath);
    if (!platform::fileExists(storePath)) {
        log_->event(std::string(kStoreSettingsFile) + " missing: the store id is empty");
    } else if (!store.hasKey("privite", "stockid")) {
        log_->event(std::string(kStoreSettingsFile) + " read, no key stockid in [privite]");
    } else {
        log_->event(std::string(kStoreSettingsFile) + " read: stockid '" +
                    store.readString("privite", "stockid", "") + "'");
    }
    const std::string profilePath = platform::joinPath(programDir_, kConnectionsFile);
    const auto profile = platform::IniFile::load(profilePath);
    if (!platform::fileExists(profilePath)) {
        log_->event(std::string(kConnectionsFile) + " missing");
    } else if (!profile.hasSection(kConnectionName)) {
        log_->event(std::string(kConnectionsFile) + " read, no entry [" + kConnectionName + "]");
    } else {
        log_->event(std::string(kConnectionsFile) + " read: [" + kConnectionName + "] database " +
                    profile.readString(kConnectionName, "Database", ""));
    }
}

// Per table: the store's rows that the server's count takes in, the server's count and the till
// prefix it counted, so that support sees which table differs and in which direction.
void TFormDataUpload::logDatedUpload(const DatedUploadResult& result, const std::string& date) {
    const auto line = [&](const char* table, std::size_t store, std::size_t server,
                          const std::string& till) {
        log_->event(std::string("counts ") + table + ": store " + std::to_string(store) +
                    ", server " + std::to_string(server) + " (SAL_NO like '" + till + "'), " +
                    (store == server  ? "match"
                     : store > server ? "DIFFER: server short"
                                      : "DIFFER: server over"));
    };
    std::size_t storeRows = 0;
    bool tillKnown = false;
    for (const PairCounts& pair : result.pairs) {
        line(pair.master, pair.localMasters, pair.serverMasters, pair.tillPattern);
        line(pair.detail, pair.localDetails, pair.serverDetails, pair.tillPattern);
        storeRows += pair.localMasters + pair.localDetails;
        tillKnown = tillKnown || pair.tillPattern != "%";
    }
    // Without a till every row of the date is counted: none means the date has no row at the
    // store, most likely typed otherwise than SAL_DATE holds it. One extra query, only then.
    if (storeRows == 0 && !tillKnown) {
        try {
            log_->event("no local row has SAL_DATE '" + date + "'; " +
                        latestSaleDateNote(ClientDataSet1));
        } catch (const std::exception& e) {
            log_->event("no local row has SAL_DATE '" + date +
                        "'; the latest could not be read: " + e.what());
        }
    }
}

void TFormDataUpload::FormCreate(const std::vector<std::string>& args) {
    readSettingsFiles();
    const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    ed_Masterbillid.SetText(arg(0));
    Ed_Date.SetText(arg(1));
    // The sale type has its own argument: the date would read as a sale type that uploads
    // nothing.
    ED_SALTYPE.SetText(arg(2));
    Ed_Store.SetText(readStoreId());
    CheckBox1.SetChecked(false);
    Timer1.SetInterval(platform::envMilliseconds("DATAUPLOAD_FIRST_TICK_MS", kFirstTickMs));
    Timer1.SetEnabled(true);
}

std::string TFormDataUpload::unconfirmedBills() const {
    // A script that the server never took left nothing there to confirm.
    if (!billsTaken_) {
        return std::to_string(lastBills_.unconfirmed()) + " master bills of " + lastBills_.master +
               " not taken by the server (the reply to their script lacked \"success\")";
    }
    return std::to_string(lastBills_.unconfirmed()) + " of " + std::to_string(lastBills_.sent) +
           " master bills of " + lastBills_.master + " not confirmed on the server";
}

std::string TFormDataUpload::pendingBillsNote() const {
    const std::string master = lastBills_.master;
    std::string note;
    if (lastBills_.unconfirmed() > 0)
        note = unconfirmedBills() + "; they stay W and go with the next run";
    if (lastBills_.notSent > 0) {
        note += (note.empty() ? "" : "; ") + std::to_string(lastBills_.notSent) +
                " master bills of " + master +
                " not sent: the server would hold them as one bill with another (the log names "
                "them); they stay W until one id changes";
    }
    return note;
}

void TFormDataUpload::Timer1Timer() {
    Timer1.SetEnabled(false);
    billsOnly_ = false;
    // With retry nobody starts the next run tonight: bills that the server could not be shown
    // are sent again before the program closes, without the day, which is verified. Bills left
    // out because the server would hold them as one wait for a person; they close as always.
    if (CheckBox1.Checked() && retry_ != nullptr && lastBills_.unconfirmed() > 0) {
        billsOnly_ = true;
        log_->event("retry: the day is verified; " + unconfirmedBills() +
                    ": sent again before the program closes");
    } else if (CheckBox1.Checked()) {
        log_->event("closing: the status box is checked");
        if (lastBills_.pending() == 0) {
            window_->close();
            return;
        }
        // The day is verified, but bills of this cycle did not reach the server: the program
        // closes as always (the next run sends them), and says so.
        const std::string note = pendingBillsNote();
        log_->event("closing with " + note);
        window_->closeUnfinished(kExitBillsPending, "Bills pending: " + note);
        return;
    }
    if (waitingForRetry_) {
        waitingForRetry_ = false;
        setStatus(platform::ansiFromUtf8("重新嘗試中 -- ") + waitedFor_);
    }
    // The window stays alive while the cycle waits, but nothing else happens meanwhile: the
    // user's input is ignored, and closing the window ends the program after the cycle, whose
    // every step is then done and written down.
    CycleEnd end = CycleEnd::endedEarly;
    {
        const BusyWindow busy(*window_);
        end = runCycleShowingErrors();
    }
    if (window_->closeRequested()) {
        log_->event("closing: the window was closed during the cycle");
        if (lastBills_.pending() > 0) log_->event("closing with " + pendingBillsNote());
        window_->close();
        return;
    }
    if (end == CycleEnd::retryLater) {
        scheduleRetry(lastFailure_);
        return;
    }
    if (end != CycleEnd::completed) return;
    if (billsOnly_ && lastBills_.unconfirmed() > 0) {
        scheduleRetry({.kind = BoxKind::message,
                       .text = "Bills pending: " + pendingBillsNote(),
                       .failureKind = FailureKind::billsPending,
                       .cause = {}});
        return;
    }
    if (retry_) cycleWentThrough();
    Timer1.SetInterval(platform::envMilliseconds("DATAUPLOAD_TICK_MS", kTickMs));
    Timer1.SetEnabled(true);
}

TFormDataUpload::CycleEnd TFormDataUpload::runCycleShowingErrors() {
    heldBoxes_.clear();
    holdingBoxes_ = retry_ != nullptr;
    std::exception_ptr error;
    try {
        runCycle();
    } catch (...) {
        error = std::current_exception();
    }
    const bool held = holdingBoxes_;
    holdingBoxes_ = false;
    if (!error) return CycleEnd::completed;
    Failure failure = failureOf(error);
    if (held && courseOf(failure.failureKind, serverPacing()) != FailureCourse::needsPerson) {
        lastFailure_ = std::move(failure);
        return CycleEnd::retryLater;
    }
    try {
        std::rethrow_exception(error);
    } catch (const StoreRefusal&) {
        return CycleEnd::completed;  // warned: the store asks again at the next cycle
    } catch (const SilentAbort&) {
        return CycleEnd::endedEarly;  // the program's own box has been shown
    } catch (...) {
    }
    this->error(failure.text);
    return CycleEnd::endedEarly;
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

void TFormDataUpload::scheduleRetry(const Failure& failure) {
    const std::optional<ServerAsked> asked = dataModule_->ServerAskedLater();
    const CycleRetry::Next course = retry_->failed(failure.failureKind, asked);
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
        if (billsOnly_) {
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
    std::string line;
    if (course.course == FailureCourse::paced) {
        waitedFor_ = platform::ansiFromUtf8("伺服器忙碌中，依伺服器要求稍後再傳");
        line = platform::ansiFromUtf8("下次嘗試 " + at + " -- ") + waitedFor_;
        log_->event("retry: " + platform::ansiFromUtf8("伺服器忙碌中") + " / " +
                    describePacing(*asked, next.wait) + ", at " + at + "; failures in a row stay " +
                    std::to_string(next.failures));
    } else {
        waitedFor_ = oneLine(failure.text);
        line = platform::ansiFromUtf8("下次嘗試 " + at + " -- ") + waitedFor_;
        log_->event("retry: failure " + std::to_string(next.failures) + ": " +
                    oneLine(failure.text) + cause + "; next attempt in " +
                    describeDuration(next.wait) + ", at " + at);
    }
    setStatus(line);
    window_->note(line);
    waitingForRetry_ = true;
    Timer1.SetInterval(static_cast<int>(next.wait.count()));
    Timer1.SetEnabled(true);
}

void TFormDataUpload::cycleWentThrough() {
    if (retry_->failures() > 0) {
        log_->event("retry: the cycle went through after " + std::to_string(retry_->failures()) +
                    " failures in a row");
    }
    retry_->wentThrough();
    // A box held in a cycle that went on (the bills' connection problem) stays on the line.
    if (heldBoxes_.empty()) setStatus("");
}

void TFormDataUpload::runCycle() {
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
    const bool resumes = retry_ != nullptr && retry_->resumes();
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
    if (!date.empty() && !billsOnly_) {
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

}  // namespace du
