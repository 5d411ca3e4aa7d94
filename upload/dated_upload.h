#pragma once

#include <string>

#include "upload/upload_context.h"

namespace du {

// Uploads the sales of one date in three table pairs, each as one delete-and-insert script,
// and compares the server's row counts of the date with the local ones. Returns true only
// when the counts of all three pairs matched. A failed send shows the pair's message and
// throws SilentAbort; database and reply errors propagate. Whatever way it ends, a non-empty
// script list is left in "c:\uploaderr.txt".
bool uploadDatedSales(UploadContext& ctx, const std::string& date);

}  // namespace du
