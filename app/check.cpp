#include "app/check.h"

#include <chrono>
#include <exception>
#include <initializer_list>
#include <optional>
#include <vector>

#include "app/FrmDataUpload.h"
#include "app/version.h"
#include "common/bytes.h"
#include "common/diagnostic_files.h"
#include "common/errors.h"
#include "gateway/FrmDataModHttp.h"
#include "http/tls_peer.h"
#include "localdb/local_database.h"
#include "packet/data_packet.h"
#include "platform/files.h"
#include "platform/form_window.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "upload/dated_upload.h"
#include "upload/sales_date.h"
#include "upload/store_check.h"
#include "upload/verified_days.h"

namespace du {

namespace {

enum class Verdict { ok, warn, fail };

class Report {
  public:
    void add(Verdict verdict, const std::string& text) {
        static const char* const kWords[] = {"ok    ", "warn  ", "FAIL  "};
        text_ += kWords[static_cast<int>(verdict)] + text + "\n";
        if (verdict == Verdict::fail) failed_ = true;
    }
    bool failed() const { return failed_; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool failed_ = false;
};

// The check's gateway shows no boxes: what would be shown goes into the report.
class QuietDialogs final : public Dialogs {
  public:
    void warning(const std::string&) override {}
    void message(const std::string&) override {}
    void error(const std::string&) override {}
};

// Whether the settings file is there; each key of `keys` missing from `section` is a line.
bool checkIni(Report& report, const std::string& dir, const char* file, const char* section,
              const std::vector<std::pair<const char*, Verdict>>& keys, platform::IniFile& ini) {
    const std::string path = platform::joinPath(dir, file);
    if (!platform::fileExists(path)) {
        report.add(Verdict::fail, std::string(file) + ": missing (expected at " + path + ")");
        return false;
    }
    ini = platform::IniFile::load(path);
    if (!ini.hasSection(section)) {
        report.add(Verdict::fail, std::string(file) + ": no section [" + section + "]");
        return false;
    }
    for (const auto& [key, verdict] : keys) {
        if (!ini.hasKey(section, key)) {
            report.add(verdict,
                       std::string(file) + ": no key \"" + key + "\" in [" + section + "]");
        }
    }
    return true;
}

// The settings templates that come with the program hold "<...>" where a head office or the
// store fills in a value. Each key still so is a FAIL naming it, and whatever needs the file is
// not tried: a placeholder is no host to connect to nor a database to open.
bool filledIn(Report& report, const std::string& dir, const char* file, const char* section,
              std::initializer_list<const char*> keys) {
    const auto ini = platform::IniFile::load(platform::joinPath(dir, file));
    bool filled = true;
    for (const char* key : keys) {
        const std::string value = ini.readString(section, key, "");
        if (value.size() >= 2 && value.front() == '<' && value.back() == '>') {
            // Never the value: the placeholder of a password may have been a password.
            report.add(Verdict::fail, std::string(file) + ": \"" + key + "\" in [" + section +
                                          "] is not filled in: it still holds a placeholder <...>");
            filled = false;
        }
    }
    return filled;
}

void checkGatewaySettings(Report& report, const std::string& dir, const GatewaySettings& s) {
    platform::IniFile ini = platform::IniFile::parse("");
    std::vector<std::pair<const char*, Verdict>> keys;
    for (const char* key : GatewaySettings::kKeys) keys.emplace_back(key, Verdict::warn);
    if (!checkIni(report, dir, kGatewaySettingsFile, "set", keys, ini)) return;
    report.add(Verdict::ok, std::string(kGatewaySettingsFile) + ": " + settingsSummary(s));
}

// The store id, or nothing when the program could not know it.
std::string checkStoreSettings(Report& report, const std::string& dir) {
    platform::IniFile ini = platform::IniFile::parse("");
    if (!checkIni(report, dir, kStoreSettingsFile, "privite", {{"stockid", Verdict::fail}}, ini)) {
        return {};
    }
    const std::string id = ini.readString("privite", "stockid", "");
    if (id.empty()) {
        report.add(Verdict::fail, std::string(kStoreSettingsFile) + ": stockid is empty");
    } else {
        report.add(Verdict::ok, std::string(kStoreSettingsFile) + ": stockid '" + id + "'");
    }
    return id;
}

bool checkConnectionSettings(Report& report, const std::string& dir) {
    platform::IniFile ini = platform::IniFile::parse("");
    if (!checkIni(report, dir, kConnectionsFile, kConnectionName,
                  {{"DriverName", Verdict::fail},
                   {"Database", Verdict::fail},
                   {"User_Name", Verdict::warn},
                   {"Password", Verdict::warn}},
                  ini)) {
        return false;
    }
    report.add(Verdict::ok, std::string(kConnectionsFile) + ": [" + kConnectionName +
                                "] database " + ini.readString(kConnectionName, "Database", ""));
    return true;
}

std::size_t countOf(TClientDataSet& rows, const std::string& sql) {
    rows.OpenQuery(sql);
    return rows.isEmpty() || rows.field(0).isNull() ? 0 : std::stoul(rows.field(0).asString());
}

// Only SELECTs: the flags stay as they are, nothing is marked "W".
void checkDatabase(Report& report, const std::string& dir, const std::string& date) {
    TSQLConnection connection(platform::joinPath(dir, kConnectionsFile), kConnectionName);
    TSQLDataSet dataSet(connection);
    TDataSetProvider provider(dataSet);
    TClientDataSet rows(provider);
    try {
        std::string pending;
        for (const char* table : {"SAL_MASTER", "SALBK_MASTER"}) {
            if (!pending.empty()) pending += ", ";
            pending += std::string(table) + " " +
                       std::to_string(countOf(rows, std::string("select count(*) from ") + table +
                                                        " where UPLOAD is null or UPLOAD <> 'Y'"));
        }
        report.add(Verdict::ok, "database: opened; master bills pending: " + pending);
    } catch (const std::exception& e) {
        report.add(Verdict::fail, std::string("database: ") + e.what());
        return;
    }
    if (date.empty()) return;
    try {
        std::string counts;
        std::size_t total = 0;
        for (const char* table : datedTables()) {
            const std::size_t n = countOf(rows, std::string("select count(*) from ") + table +
                                                    " where SAL_DATE = " + quoteLiteral(date));
            total += n;
            counts += (counts.empty() ? "" : ", ") + std::string(table) + " " + std::to_string(n);
        }
        if (total > 0) {
            report.add(Verdict::ok, "rows of '" + date + "': " + counts);
        } else {
            report.add(Verdict::warn,
                       "rows of '" + date + "': none; " + latestSaleDateNote(rows) +
                           " (the date must be written exactly as SAL_DATE holds it)");
        }
    } catch (const std::exception& e) {
        report.add(Verdict::fail, "rows of '" + date + "': " + e.what());
    }
}

// The days a run with catch_up_days makes sure of, and which of them this store knows verified
// (by any of its tills: the check does not know which till the run counts).
void checkCatchUp(Report& report, int days, const std::string& storeId, const std::string& date) {
    const std::string key = "catch_up_days " + std::to_string(days) + ": ";
    if (date.empty()) {
        report.add(Verdict::ok, key +
                                    "at closing, the days before the run's date are made sure "
                                    "of (give --check the date to list them)");
        return;
    }
    const std::optional<std::vector<std::string>> dates = datesBefore(date, days);
    if (!dates) {
        report.add(Verdict::warn, key + "the date '" + date +
                                      "' is not written yyyy/mm/dd (nor with - or .): the days "
                                      "before it are not caught up");
        return;
    }
    const std::vector<VerifiedDay> known =
        readVerifiedDays(platform::diagnosticFilePath(diag::kVerifiedDays));
    std::string list;
    for (const std::string& day : *dates) {
        std::string tills;
        for (const VerifiedDay& line : known) {
            if (line.storeId == storeId && line.date == day)
                tills += (tills.empty() ? "" : ", ") + ("'" + line.till + "'");
        }
        list += (list.empty() ? "" : "; ") + day +
                (tills.empty() ? " not known verified, asked of the server at closing"
                               : " known verified (till " + tills + ")");
    }
    report.add(Verdict::ok, key + "the days before " + date + ": " + list);
}

// What the server showed over TLS: the protocol and its certificate, with a warning when the
// certificate runs out within 30 days.
void checkTls(Report& report, const platform::TlsPeer& peer) {
    using namespace std::chrono;
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const auto daysLeft = (peer.notAfter - now) / 86400;
    const std::string text = "TLS: " + peer.protocol + ", certificate " + peer.subject +
                             ", issued by " + peer.issuer + ", expires " +
                             platform::utcDate(peer.notAfter);
    if (daysLeft < 30) {
        report.add(Verdict::warn, text + ", in " + std::to_string(daysLeft < 0 ? 0 : daysLeft) +
                                      " days: the server needs a new certificate");
    } else {
        report.add(Verdict::ok, text);
    }
}

// The same store query as every cycle's, without its diagnostic file or box.
void checkServer(Report& report, TDataModHttp& gateway, const std::string& storeId) {
    const std::string where = "server " + gateway.QueryUrl() + ": ";
    std::string reply;
    try {
        reply = gateway.PostQuery(storeCheckQuery(storeId) + std::string(kCrLf));
    } catch (const std::exception& e) {
        report.add(Verdict::fail, where + e.what());
        return;
    }
    if (const platform::TlsPeer* peer = gateway.IdHTTP1().lastTlsPeer()) checkTls(report, *peer);
    if (startsWith(reply, "<RESULT>")) {
        report.add(Verdict::fail, where + "error reply " + logExcerpt(reply));
        return;
    }
    RowSet stock;
    try {
        platform::loadDataPacket(reply, stock);
    } catch (const std::exception&) {
        report.add(Verdict::fail, where + "the reply is not a data packet: " + logExcerpt(reply));
        return;
    }
    if (stock.isEmpty()) {
        report.add(Verdict::fail, where + "no STOCK_ITEM row for store '" + storeId + "'");
        return;
    }
    stock.first();
    try {
        const std::string allowed = stock.fieldByName(kUploadAllowedField).asString();
        report.add(mayUpload(allowed) ? Verdict::ok : Verdict::fail,
                   where + "store '" + storeId + "' UPLOAD_YN '" + allowed + "', " +
                       (mayUpload(allowed) ? "may upload" : "may not upload (only 'Y' allows)"));
    } catch (const std::exception& e) {
        report.add(Verdict::fail, where + e.what());
    }
}

}  // namespace

int runCheck(const std::string& programDir, const std::string& date) {
    Report report;
    QuietDialogs dialogs;
    TDataModHttp gateway(dialogs, programDir);
    bool gatewayReady = true;
    try {
        gateway.DataModuleCreate();
        checkGatewaySettings(report, programDir, gateway.Settings());
    } catch (const AppError& e) {
        report.add(Verdict::fail, e.what());
        gatewayReady = false;
    }
    const bool serverFilled = filledIn(report, programDir, kGatewaySettingsFile, "set",
                                       {"host", "port", "user_name", "password", "driver", "scheme",
                                        "ca_file", "on_failure", "retry_hours", "catch_up_days"});
    const std::string storeId = checkStoreSettings(report, programDir);
    const bool storeFilled =
        filledIn(report, programDir, kStoreSettingsFile, "privite", {"stockid"});
    const bool databaseFilled = filledIn(report, programDir, kConnectionsFile, kConnectionName,
                                         {"Database", "User_Name", "Password"});
    if (checkConnectionSettings(report, programDir) && databaseFilled) {
        checkDatabase(report, programDir, date);
    }
    if (gatewayReady && gateway.Settings().catchUpDays > 0)
        checkCatchUp(report, gateway.Settings().catchUpDays, storeId, date);
    if (gatewayReady && serverFilled && storeFilled) checkServer(report, gateway, storeId);

    const std::string text = "DataUpload " + programVersion() + " --check" +
                             (date.empty() ? "" : " " + date) + "\n" + report.text() +
                             (report.failed() ? "verdict: the program cannot upload\n"
                                              : "verdict: the program can upload\n");
    platform::showInformation("DataUpload --check", text);
    return report.failed() ? 1 : 0;
}

}  // namespace du
