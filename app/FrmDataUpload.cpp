#include "app/FrmDataUpload.h"

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "upload/dated_upload.h"
#include "upload/master_bill_upload.h"
#include "upload/store_check.h"

namespace du {

namespace {

constexpr int kFirstTickMs = 2000;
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
    dataModule.IdHTTP1().settings().whileWaiting = window_->whileWaiting();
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

std::string TFormDataUpload::pendingBillsNote() const {
    const std::string master = lastBills_.master;
    std::string note;
    if (lastBills_.unconfirmed() > 0 || lastBills_.notSent == 0) {
        note = std::to_string(lastBills_.unconfirmed()) + " of " + std::to_string(lastBills_.sent) +
               " master bills of " + master +
               " not confirmed on the server; they stay W and go with the next run";
    }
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
    if (CheckBox1.Checked()) {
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
    // The window stays alive while the cycle waits, but nothing else happens meanwhile: the
    // user's input is ignored, and closing the window ends the program after the cycle, whose
    // every step is then done and written down.
    bool completed = false;
    {
        const BusyWindow busy(*window_);
        completed = runCycleShowingErrors();
    }
    if (window_->closeRequested()) {
        log_->event("closing: the window was closed during the cycle");
        if (lastBills_.pending() > 0) log_->event("closing with " + pendingBillsNote());
        window_->close();
        return;
    }
    if (!completed) return;
    Timer1.SetInterval(platform::envMilliseconds("DATAUPLOAD_TICK_MS", kTickMs));
    Timer1.SetEnabled(true);
}

bool TFormDataUpload::runCycleShowingErrors() {
    try {
        runCycle();
        return true;
    } catch (const SilentAbort&) {
        return false;  // the program's own box has been shown
    } catch (const DatabaseUnreachable& e) {
        // The client's text ("Error reading data from the connection.") does not say which
        // database: the store's own, not the central server's.
        error((SQLConnection1.connected() ? "Lost the connection to the store's database \""
                                          : "Cannot reach the store's database \"") +
              SQLConnection1.database() + "\": " + e.what());
    } catch (const std::exception& e) {
        error(e.what());
    } catch (...) {
        error("Unknown error");
    }
    return false;
}

void TFormDataUpload::runCycle() {
    StoreId = readStoreId();
    ScriptLines_ = ScriptLines();
    ScriptLines_.add(storeCheckQuery(StoreId));
    dataModule_->OpenRemoteQuery(CDS_STOCK, ScriptLines_.text());
    if (CDS_STOCK.isEmpty()) {
        log_->event("store check '" + StoreId + "': no STOCK_ITEM row");
        warning(StoreId + platform::ansiFromUtf8("分倉資料錯誤..!"));
        return;
    }
    CDS_STOCK.first();
    const std::string allowed = CDS_STOCK.fieldByName(kUploadAllowedField).asString();
    log_->event("store check '" + StoreId + "': UPLOAD_YN '" + allowed + "', " +
                (mayUpload(allowed) ? "may upload" : "may not upload"));
    if (!mayUpload(allowed)) {
        warning(platform::ansiFromUtf8("分倉不可上傳..!"));
        return;
    }

    UploadContext ctx{.rowsA = ClientDataSet1,
                      .rowsB = ClientDataSet2,
                      .cdsMain = CDS_Main,
                      .cdsDetail = CDS_Detail,
                      .scriptLines = ScriptLines_,
                      .gateway = *dataModule_,
                      .dialogs = *this,
                      .log = *log_};
    lastBills_ = {};
    if (!ed_Masterbillid.Text().empty()) lastBills_ = uploadMasterBills(ctx, ED_SALTYPE.Text());
    const std::string date = Ed_Date.Text();
    if (!date.empty()) {
        const DatedUploadResult result = uploadDatedSales(ctx, date);
        logDatedUpload(result, date);
        CheckBox1.SetChecked(result.verified());
        log_->event(result.verified()
                        ? "status box checked: the program closes at the next cycle"
                        : "status box unchecked: the day is sent again at the next cycle");
    }
}

}  // namespace du
