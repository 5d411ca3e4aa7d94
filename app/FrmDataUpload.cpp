// The main window: its layout, its boxes and status line, and the settings it reads at the start.
// The cycle that its timer drives is in cycle.cpp.
#include "app/FrmDataUpload.h"

#include <chrono>
#include <cstdint>
#include <random>

#include "common/diagnostic_files.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "upload/dated_upload.h"

namespace du {

namespace {

constexpr int kFirstTickMs = 2000;
constexpr int kRetryFirstWaitMs = static_cast<int>(RetryPolicy{}.firstWait.count());
constexpr int kHourMs = 3600000;
// A request body this large shows its progress in the status line, in MB as the README counts
// them (10^6 bytes).
constexpr std::uint64_t kProgressShownFrom = 1000000;
constexpr std::uint64_t kMegabyte = 1000000;

const char* boxName(int kind) {
    static const char* const kNames[] = {"Warning", "Message", "Error"};
    return kNames[kind];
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

std::string TFormDataUpload::oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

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
    retry_ = std::make_unique<Retrying>(
        Retrying{.cycle = CycleRetry(policy, std::chrono::steady_clock::now, randomSource()),
                 .waitedFor = {},
                 .waiting = false});
    client.onProgress = [this](const platform::HttpProgress& progress) { showProgress(progress); };
}

int TFormDataUpload::Run() {
    const int status = window_->run();
    if (retry_ != nullptr && retry_->waiting)
        log_->event("closing: the program was closed while it waited for its next attempt");
    return status;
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

}  // namespace du
