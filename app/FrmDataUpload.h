// The main window and the upload cycle that its timer drives (FrmDataUpload.cpp, cycle.cpp).
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/dialogs.h"
#include "common/log.h"
#include "common/row_set.h"
#include "common/script_lines.h"
#include "gateway/FrmDataModHttp.h"
#include "http/http_client.h"
#include "localdb/local_database.h"
#include "platform/form_window.h"
#include "upload/catch_up.h"
#include "upload/cycle_retry.h"
#include "upload/dated_upload.h"
#include "upload/master_bill_upload.h"
#include "upload/retry_schedule.h"

namespace du {

// Controls of the window, reached by name through the window adapter.
class TEdit {
  public:
    TEdit(platform::FormWindow& window, const char* name) : window_(window), name_(name) {}
    std::string Text() const { return window_.text(name_); }
    void SetText(const std::string& ansi) { window_.setText(name_, ansi); }

  private:
    platform::FormWindow& window_;
    const char* name_;
};

class TCheckBox {
  public:
    TCheckBox(platform::FormWindow& window, const char* name) : window_(window), name_(name) {}
    bool Checked() const { return window_.checked(name_); }
    void SetChecked(bool value) { window_.setChecked(name_, value); }

  private:
    platform::FormWindow& window_;
    const char* name_;
};

class TLabel {
  public:
    TLabel(platform::FormWindow& window, const char* name) : window_(window), name_(name) {}
    std::string Caption() const { return window_.text(name_); }
    void SetCaption(const std::string& ansi) { window_.setText(name_, ansi); }

  private:
    platform::FormWindow& window_;
    const char* name_;
};

class TTimer {
  public:
    explicit TTimer(platform::FormWindow& window) : window_(window) {}
    void SetInterval(int ms) {
        interval_ = ms;
        window_.setTimer(enabled_, interval_);
    }
    void SetEnabled(bool enabled) {
        enabled_ = enabled;
        window_.setTimer(enabled_, interval_);
    }
    bool Enabled() const { return enabled_; }
    int Interval() const { return interval_; }

  private:
    platform::FormWindow& window_;
    bool enabled_ = false;
    int interval_ = 0;
};

inline constexpr const char* kStoreSettingsFile = "Quorvel.ini";
inline constexpr const char* kConnectionsFile = "dbxconnections.ini";
inline constexpr const char* kConnectionName = "Lindam";

class TFormDataUpload : public Dialogs {
  public:
    // The window's layout: caption, size, panels, fields and the status box.
    static platform::FormSpec Layout();

    // `programDir` holds the settings files: "Quorvel.ini" and the connection profile.
    TFormDataUpload(std::unique_ptr<platform::FormWindow> window, std::string programDir);

    // Arguments: master bill id, sales date, sale type. Shows the store id; arms the timer.
    void FormCreate(const std::vector<std::string>& args);
    // The gateway module is created after the window and lives as long. Its waits on the
    // server keep the window alive.
    void SetDataModule(TDataModHttp& dataModule);
    // Where the cycle writes what it did; set before FormCreate. No log: nothing is written.
    void SetLog(Log& log) { log_ = &log; }
    // A tick of the timer: one upload cycle, or after a verified day the program's close.
    void Timer1Timer();
    // The message loop; returns the exit status.
    int Run();

    // Every box is also a line in the log, written before the box waits for its OK. While
    // settings files are missing, every box ends by naming them: on a fresh install the box
    // alone would point at the server. With on_failure=retry a cycle's boxes are held instead:
    // the status line and the log say them, and the cycle's end decides what is shown.
    void warning(const std::string& text) override { box(BoxKind::warning, text); }
    void message(const std::string& text) override { box(BoxKind::message, text); }
    void error(const std::string& text) override { box(BoxKind::error, text); }

  private:
    enum class BoxKind { warning, message, error };
    // What a tick of the timer is for.
    enum class Tick {
        cycle,       // the store check, the bills and the day (with catch_up_days, the days
                     // before it)
        billsAgain,  // with retry, once the day is verified: only the bills the server could
                     // not be shown, before the program closes
        close,       // the day is verified: the program closes (naming the bills left pending)
    };
    // How a cycle ended. completed: it went through, the day verified or not (without retry, a
    // store check that refused too): the next tick follows, unless bills sent again after a
    // verified day are still pending, which the retry waits on. endedEarly: its box is shown and
    // the program waits for a person. retryLater: with retry, a failure that a later cycle can
    // mend, or a server that paced the store: the next attempt waits.
    enum class CycleEnd { completed, endedEarly, retryLater };
    // What ended a cycle: the box that says it, and its kind in the retry's table.
    struct Failure {
        BoxKind kind = BoxKind::error;
        std::string text;
        FailureKind failureKind = FailureKind::unknown;
        std::string cause;  // the boxes held before it in the cycle, if any
    };
    struct CycleOutcome {
        CycleEnd end = CycleEnd::endedEarly;
        Failure failure;  // with retryLater: what the next attempt is to mend
    };
    // With on_failure=retry only: the schedule, and the wait for the next attempt.
    struct Retrying {
        CycleRetry cycle;
        // What the wait is about, as the status line said it.
        std::string waitedFor;
        bool waiting = false;
    };

    void box(BoxKind kind, const std::string& text);
    // A box's text on the status line's one line: its line breaks become spaces.
    static std::string oneLine(const std::string& text);

    Tick tickOf() const;
    void closeAfterVerifiedDay();
    // One cycle in the busy window, then what its end asks for: the program's close, the next
    // attempt, or the next tick.
    void cycleTick(Tick tick);
    void closeAfterCycle();
    // One cycle with its failures shown or, with retry, those that a later cycle can mend
    // returned for the next attempt.
    CycleOutcome runCycleShowingErrors(Tick tick);
    Failure failureOf(const std::exception_ptr& error) const;
    void runCycle(Tick tick);
    // The run's own date (after a failed cycle with retry, only the pairs the server does not
    // hold), and with catch_up_days the days before it: whether all are verified.
    bool uploadDays(UploadContext& ctx, const std::string& date, bool resumes);

    // With retry: after a failed cycle, the timer set for the next attempt, or the last box
    // shown (after a verified day, the program closed) when the failures have lasted too long;
    // after a cycle that went through, the schedule starts again.
    void scheduleRetry(const Failure& failure, Tick tick);
    void cycleWentThrough();
    // Whether the server's last reply asked the program, retrying, to come back later.
    bool serverPacing() const;

    void setStatus(const std::string& ansi);
    void showProgress(const platform::HttpProgress& progress);
    std::string pendingBillsNote() const;
    // "3 of 9 master bills of SAL_MASTER not confirmed on the server", or "... not taken by
    // the server" when their script was refused or did not arrive.
    std::string unconfirmedBills() const;
    std::string readStoreId() const;
    // Logs what the three settings files hold, and keeps the names of the missing ones for
    // the boxes.
    void readSettingsFiles();
    void logDatedUpload(const DatedUploadResult& result, const std::string& date);

    std::unique_ptr<platform::FormWindow> window_;
    std::string programDir_;
    TDataModHttp* dataModule_ = nullptr;
    Log* log_ = &Log::none();
    // The last cycle's master bills: those it could not show on the server are sent again
    // before the program closes (with retry) or named when it closes.
    MasterBillResult lastBills_;
    // The last cycle's bills' script reached the server and its reply said "success".
    bool billsTaken_ = false;
    // "\r\nSettings files missing in ...: ..." when one of the three is missing at the start.
    std::string missingSettingsNote_;
    // With catch_up_days only.
    std::unique_ptr<CatchUp> catchUp_;
    // With on_failure=retry only.
    std::unique_ptr<Retrying> retry_;
    // With retry, the cycle's boxes in the order they came, held instead of shown.
    bool holdingBoxes_ = false;
    std::vector<std::pair<BoxKind, std::string>> heldBoxes_;
    std::string statusText_;    // the status line's own text
    std::string progressText_;  // shown instead while a request is on its way

  public:
    TEdit ed_Masterbillid{*window_, "ed_Masterbillid"};
    TEdit Ed_Date{*window_, "Ed_Date"};
    TEdit Ed_Store{*window_, "Ed_Store"};
    TEdit ED_SALTYPE{*window_, "ED_SALTYPE"};
    TCheckBox CheckBox1{*window_, "CheckBox1"};
    TLabel LabelStatus{*window_, "LabelStatus"};
    TTimer Timer1{*window_};

    // The local database and its two command row sets.
    TSQLConnection SQLConnection1;
    TSQLDataSet SQLDataSet1{SQLConnection1};
    TSQLDataSet SQLDataSet2{SQLConnection1};
    TDataSetProvider DataSetProvider1{SQLDataSet1};
    TDataSetProvider DataSetProvider2{SQLDataSet2};
    TClientDataSet ClientDataSet1{DataSetProvider1};
    TClientDataSet ClientDataSet2{DataSetProvider2};

    // Server replies: the store's row, and the date's rows for the counts.
    RowSet CDS_STOCK;
    RowSet CDS_Main;
    RowSet CDS_Detail;

    // Cycle state.
    std::string StoreId;
    ScriptLines ScriptLines_;
};

}  // namespace du
