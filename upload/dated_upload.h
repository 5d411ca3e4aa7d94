#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "upload/upload_context.h"

namespace du {

// The counts of one table pair: the local rows that the server's count takes in (those of
// the till pattern, all of them when no till is known) against the rows the server counted.
struct PairCounts {
    const char* master = "";
    const char* detail = "";
    std::string tillPattern;  // as the count query sends it, before upper-casing: "02%"
    std::size_t localMasters = 0;
    std::size_t localDetails = 0;
    std::size_t serverMasters = 0;
    std::size_t serverDetails = 0;
    // The voided sales: their counts must match exactly (see held()).
    bool mustMatch = false;
    // Whether this call posted the pair's script.
    bool sent = false;

    bool matches() const { return localMasters == serverMasters && localDetails == serverDetails; }
    // Rows missing on the server: the one mismatch that sending again can mend.
    bool serverShort() const {
        return serverMasters < localMasters || serverDetails < localDetails;
    }
    // The pair is on the server: the voided sales' counts match, the others' miss no row.
    // More rows on the server than at the store (a receipt voided or deleted after an earlier
    // upload, another store's till of the same number) cannot be mended by sending again, so
    // it does not hold the closing back.
    bool held() const { return mustMatch ? matches() : !serverShort(); }
};

struct DatedUploadResult {
    std::vector<PairCounts> pairs;  // in upload order; all three after a normal end

    // The day counts as verified when every one of the three pairs is held on the server.
    bool verified() const;
};

struct DatedUploadOptions {
    // A retry's way: each pair's counts are asked before its script goes, and a pair that the
    // server holds already is not sent again. The first cycle of a run sends every pair.
    bool sendOnlyPairsNotHeld = false;
};

// Uploads the sales of one date in three table pairs, each as one delete-and-insert script,
// and has the server count its rows of the date for each pair. A failed send shows the pair's
// message and throws SilentAbort; database and reply errors propagate. Whatever way it ends,
// a non-empty script list is left in "c:\uploaderr.txt".
DatedUploadResult uploadDatedSales(UploadContext& ctx, const std::string& date,
                                   const DatedUploadOptions& options = {});
// The same with the rows of `till` counted instead of those of MCH_NO of the first pair's first
// row: a day caught up is counted for the till of the run's own date, even when it has no row
// of it. An empty `till`: the first row's, as above.
DatedUploadResult uploadDatedSalesForTill(UploadContext& ctx, const std::string& date,
                                          const std::string& till,
                                          const DatedUploadOptions& options);

// The six tables of a day's sales in upload order, each pair's master before its detail.
std::vector<const char*> datedTables();

// "the latest SAL_DATE in POS_MASTER is '2025/06/14'" (or "... is none"), read with `rows`:
// what the log and --check say when the date given has no local row.
std::string latestSaleDateNote(TClientDataSet& rows);

}  // namespace du
