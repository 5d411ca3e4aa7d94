// DataUpload: started by the point-of-sale program with a master bill id, a sales date and a
// sale type; uploads the store's sales to the central server until the server's counts match.
// "--version" and "--help" say what it is and touch nothing; "--check [date]" tries the
// set-up without sending anything.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/FrmDataUpload.h"
#include "app/check.h"
#include "app/version.h"
#include "common/diagnostic_files.h"
#include "gateway/FrmDataModHttp.h"
#include "platform/codepage.h"
#include "platform/file_log.h"
#include "platform/files.h"
#include "platform/form_window.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace {

std::string quoted(const std::vector<std::string>& args, std::size_t i) {
    return "'" + (i < args.size() ? args[i] : std::string()) + "'";
}

// The database's password is not the program's to show: the log hides it wherever it would
// appear, as it hides the server's.
void hidePasswords(platform::FileLog& log, const std::string& programDir,
                   const du::TDataModHttp& gateway) {
    log.hide(gateway.Settings().password);
    log.hide(platform::IniFile::load(platform::joinPath(programDir, du::kConnectionsFile))
                 .readString(du::kConnectionName, "Password", ""));
}

// What a run killed while writing a diagnostic file left beside it: up to a whole script each
// time, at the root of drive C on Windows.
void removeLeftoverTemporaries(platform::FileLog& log) {
    for (const char* file : du::diag::kAll) {
        for (const std::string& name :
             platform::removeLeftoverTemporaries(platform::diagnosticFilePath(file)))
            log.event("removed " + name + ", left by a run that ended while writing it");
    }
}

int upload(const std::vector<std::string>& args, platform::FileLog& log) {
    const std::string programDir = platform::executableDir();
    log.event("start DataUpload " + du::programVersion() + ": bill " + quoted(args, 0) + ", date " +
              quoted(args, 1) + ", sale type " + quoted(args, 2) +
              (args.size() > 3 ? ", and " + std::to_string(args.size() - 3) + " more ignored"
                               : std::string()));
    removeLeftoverTemporaries(log);
    std::unique_ptr<platform::FormWindow> window;
    try {
        window =
            platform::createFormWindow(du::TFormDataUpload::Layout(), platform::executableTitle());
    } catch (const platform::DisplayError& e) {
        log.event(std::string("end: exit 1, ") + e.what());
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    du::TFormDataUpload FormDataUpload(std::move(window), programDir);
    FormDataUpload.SetLog(log);
    du::TDataModHttp DataModHttp(FormDataUpload, programDir);
    DataModHttp.SetLog(log);
    FormDataUpload.FormCreate(args);
    DataModHttp.DataModuleCreate();
    hidePasswords(log, programDir, DataModHttp);
    FormDataUpload.SetDataModule(DataModHttp);

    const int status = FormDataUpload.Run();
    log.event("end: exit " + std::to_string(status));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Alone on the command line, these read no settings, open no database and send nothing.
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "--help")) {
        platform::showInformation("DataUpload",
                                  args[0] == "--version" ? du::versionText() : du::helpText());
        return 0;
    }
    std::unique_ptr<platform::FileLog> log;
    try {
        platform::initLocale();
        if (!args.empty() && args[0] == "--check") {
            if (args.size() > 2) {
                std::fprintf(stderr, "%s", du::helpText().c_str());
                return 2;
            }
            return du::runCheck(platform::executableDir(), args.size() == 2 ? args[1] : "");
        }
        log = platform::openProgramLog();
        return upload(args, *log);
    } catch (const std::exception& e) {
        if (log) log->event(std::string("end: exit 2, ") + e.what());
        std::fprintf(stderr, "DataUpload: %s\n", e.what());
        return 2;
    }
}
