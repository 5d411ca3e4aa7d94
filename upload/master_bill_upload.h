#pragma once

#include <cstddef>
#include <string>

#include "upload/upload_context.h"

namespace du {

// The sale type field read as a whole decimal number; anything else gives 0.
int parseSaleType(const std::string& text);

// What one master-bill upload did with the bills it found pending.
struct MasterBillResult {
    const char* master = "";    // the master table; empty when the sale type sends nothing
    std::size_t sent = 0;       // bills that this run's script carried
    std::size_t confirmed = 0;  // of those, found whole on the server and marked "Y"

    // Bills that stay "W" for the next run: the send failed, or the server did not show them.
    std::size_t pending() const { return sent - confirmed; }
};

// Sends every master bill of the sale type's table pair that is not yet marked uploaded, with
// its detail rows. When the server reported success, it asks the server which of the sent bills
// it holds with all their detail rows, and marks "Y" those bills only. Sale types other than 0
// and 1 do nothing.
MasterBillResult uploadMasterBills(UploadContext& ctx, const std::string& saleTypeText);

}  // namespace du
