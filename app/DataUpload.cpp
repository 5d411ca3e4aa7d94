// DataUpload: started by the point-of-sale program with a master bill id, a sales date and a
// sale type; uploads the store's sales to the central server until the server's counts match.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/FrmDataUpload.h"
#include "gateway/FrmDataModHttp.h"
#include "platform/codepage.h"
#include "platform/form_window.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
    try {
        platform::initLocale();
        const std::string programDir = platform::executableDir();
        du::TFormDataUpload FormDataUpload(
            platform::createFormWindow(du::TFormDataUpload::Layout(), platform::executableTitle()),
            programDir);
        FormDataUpload.FormCreate(std::vector<std::string>(argv + 1, argv + argc));

        du::TDataModHttp DataModHttp(FormDataUpload, programDir);
        DataModHttp.DataModuleCreate();
        FormDataUpload.SetDataModule(DataModHttp);

        return FormDataUpload.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "DataUpload: %s\n", e.what());
        return 2;
    }
}
