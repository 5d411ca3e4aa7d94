#include "app/version.h"

#include "du_version.h"

namespace du {

std::string programVersion() {
    const std::string commit = DU_COMMIT;
    return commit.empty() ? std::string(DU_VERSION)
                          : std::string(DU_VERSION) + " (commit " + commit + ")";
}

std::string versionText() { return "DataUpload " + programVersion() + "\n"; }

std::string helpText() {
    return "Usage: DataUpload <master bill id> <sales date> <sale type>\n"
           "       DataUpload --check [sales date]\n"
           "       DataUpload --version | --help\n"
           "\n"
           "Sends the store's pending master bills and the day's sales to the central server,\n"
           "every 10 seconds, until the server's counts of the day match the store's.\n"
           "  master bill id  not empty: the pending master bills are sent\n"
           "  sales date      exactly as SAL_DATE holds it (e.g. 2026/12/15); empty: no day\n"
           "  sale type       0: SAL_MASTER/SAL_SUB bills (the default), 1: "
           "SALBK_MASTER/SALBK_SUB\n"
           "  --check         checks the settings files, the store's database and the server,\n"
           "                  with the rows of the date when one follows; sends and changes\n"
           "                  nothing; exit 0 when the program could upload\n"
           "\n"
           "Settings beside the program: httpset.ini, Quorvel.ini, dbxconnections.ini.\n"
           "What each run did: DataUpload.log, beside the diagnostic files.\n";
}

}  // namespace du
