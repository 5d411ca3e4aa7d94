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
    std::size_t confirmed = 0;  // of those, found whole on the server and unchanged at the
                                // store, and marked "Y"
    std::size_t notSent = 0;    // pending bills left out: the server would hold each of them
                                // as one bill with another of the store
    std::size_t deleted = 0;    // of those sent, bills deleted at the store meanwhile: nothing
                                // is left to mark, and what the server took stays there

    // Of the bills sent, those that stay "W" for the next run: the send or the confirmation
    // failed, the server did not show them whole, or they changed at the store meanwhile.
    std::size_t unconfirmed() const { return sent - confirmed - deleted; }
    // Every bill that stays "W".
    std::size_t pending() const { return unconfirmed() + notSent; }
};

// A retry's way: a script without a bill is not posted again (by default it goes, as always).
struct MasterBillOptions {
    bool postEmptyScript = true;
};

// Sends every master bill of the sale type's table pair that is not yet marked uploaded, with
// its detail rows; bills whose ids the server could not tell apart are left out and stay "W".
// When the server reported success, it asks the server which of the sent bills it holds with
// all their detail rows, counts those bills' lines at the store again, and marks "Y" the bills
// that the server holds as the store still does. Sale types other than 0 and 1 do nothing.
MasterBillResult uploadMasterBills(UploadContext& ctx, const std::string& saleTypeText,
                                   const MasterBillOptions& options = {});

}  // namespace du
