// The demo's store: a day of sales at one till in the six dated tables, the day before, and
// master bills of both sale types, written as INSERT statements. The same settings always give
// the same rows, so the server's copy of the bills uploaded before can be made apart from the
// store's database.
#pragma once

#include <functional>
#include <string>

namespace sample {

struct StoreSample {
    std::string date = "2025/06/14";  // SAL_DATE of the day, yyyy/mm/dd as the store writes it
    std::string storeId = "S017";
    std::string till = "02";  // MCH_NO; every SAL_NO of the till begins with it
    int sales = 300;          // receipts of the day, all three kinds together
    // Between the date and the number in every MASTERBILLID, so that the bills of stores that
    // share one server never have the same id; none at a single store.
    std::string billSeries;
};

// What a database received, for the line the tool prints.
struct Written {
    int sales = 0;
    int plain = 0;
    int special = 0;
    int voided = 0;
    int lines = 0;
    int dayBeforeSales = 0;
    int bills[2] = {0, 0};    // master bills of sale type 0 and 1
    int pending[2] = {0, 0};  // of which not yet marked uploaded
};

// Receives the statements in order.
using Sink = std::function<void(const std::string& statement)>;

// The store's rows: the day, the day before, the master bills (some already uploaded).
Written writeStore(const StoreSample& sample, const Sink& sink);

// The central server before the upload: the stores it knows (this one may upload), the bills
// this store marked uploaded, and another store's sales of the same day at its own till. The
// day before is not there: it was not asked for, and must stay at the store.
Written writeServer(const StoreSample& sample, const Sink& sink);

// What a server made by writeServer holds of one more store: its STOCK_ITEM row (it may
// upload) and the bills it uploaded before. Nothing of other stores or other tills.
Written writeServerStore(const StoreSample& sample, const Sink& sink);

// The date before `date` (yyyy/mm/dd), written the same way.
std::string dayBefore(const std::string& date);

// The till of another store on the server, for the sales the count must leave out.
inline constexpr const char* kOtherStoreTill = "07";

}  // namespace sample
