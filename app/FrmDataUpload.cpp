#include "app/FrmDataUpload.h"

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "upload/dated_upload.h"
#include "upload/master_bill_upload.h"

namespace du {

namespace {

constexpr int kFirstTickMs = 2000;
constexpr int kTickMs = 10000;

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
        {"ed_Masterbillid", ControlKind::Edit, "Panel1", Align::alNone, 16, 8, 137, 21, "", false, 11},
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
}

std::string TFormDataUpload::readStoreId() const {
    return platform::IniFile::load(platform::joinPath(programDir_, kStoreSettingsFile))
        .readString("privite", "stockid", "");
}

void TFormDataUpload::FormCreate(const std::vector<std::string>& args) {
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

void TFormDataUpload::Timer1Timer() {
    Timer1.SetEnabled(false);
    if (CheckBox1.Checked()) {
        window_->close();
        return;
    }
    try {
        runCycle();
    } catch (const SilentAbort&) {
        return;  // the program's own box has been shown
    } catch (const std::exception& e) {
        error(e.what());
        return;
    } catch (...) {
        error("Unknown error");
        return;
    }
    Timer1.SetInterval(platform::envMilliseconds("DATAUPLOAD_TICK_MS", kTickMs));
    Timer1.SetEnabled(true);
}

void TFormDataUpload::runCycle() {
    StoreId = readStoreId();
    ScriptLines_ = ScriptLines();
    ScriptLines_.add("select * from STOCK_ITEM where STOCK_ID = " + queryLiteral(StoreId));
    dataModule_->OpenRemoteQuery(CDS_STOCK, ScriptLines_.text());
    if (CDS_STOCK.isEmpty()) {
        warning(StoreId + platform::ansiFromUtf8("分倉資料錯誤..!"));
        return;
    }
    CDS_STOCK.first();
    if (CDS_STOCK.fieldByName("UPLOAD_YN").asString() != "Y") {
        warning(platform::ansiFromUtf8("分倉不可上傳..!"));
        return;
    }

    UploadContext ctx{ClientDataSet1, ClientDataSet2, CDS_Main, CDS_Detail,
                      ScriptLines_,   *dataModule_,   *this};
    if (!ed_Masterbillid.Text().empty()) uploadMasterBills(ctx, ED_SALTYPE.Text());
    const std::string date = Ed_Date.Text();
    if (!date.empty()) CheckBox1.SetChecked(uploadDatedSales(ctx, date).verified());
}

}  // namespace du
