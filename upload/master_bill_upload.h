#pragma once

#include <string>

#include "upload/upload_context.h"

namespace du {

// The sale type field read as a whole decimal number; anything else gives 0.
int parseSaleType(const std::string& text);

// Sends every master bill of the sale type's table pair that is not yet marked uploaded,
// with its detail rows, and marks the sent bills "Y" once the server reported success.
// Sale types other than 0 and 1 do nothing.
void uploadMasterBills(UploadContext& ctx, const std::string& saleTypeText);

}  // namespace du
