// What the upload procedures work with: the window's row sets, the cycle's script list, the
// gateway module, the dialogs and the log.
#pragma once

#include "common/dialogs.h"
#include "common/log.h"
#include "common/row_set.h"
#include "common/script_lines.h"
#include "gateway/FrmDataModHttp.h"
#include "localdb/local_database.h"

namespace du {

// Built with designated initializers: the two TClientDataSets and the two RowSets have one type
// each, so a swap by position would compile.
struct UploadContext {
    TClientDataSet& rowsA;  // ClientDataSet1: statements and master rows
    TClientDataSet& rowsB;  // ClientDataSet2: detail rows
    RowSet& cdsMain;        // the server's master rows of the date, for the count
    RowSet& cdsDetail;      // the server's detail rows of the date, for the count
    ScriptLines& scriptLines;
    TDataModHttp& gateway;
    Dialogs& dialogs;
    Log& log = Log::none();  // the figures of each step, for support
};

}  // namespace du
