// After an upload: what the store's database and the server's database hold for the date, read
// the way the program counts, with the values compared row by row.
#pragma once

#include <ostream>
#include <string>

#include "firebird/connection.h"

namespace sample {

struct ReportSettings {
    platform::fb::ConnectParams store;
    platform::fb::ConnectParams server;
    std::string date;     // SAL_DATE, as given to the program
    int saleType = 0;     // the master bills the program was asked to send
    std::string storeId;  // STOCK_ID of the store's bills on the server
};

// Writes the report; true when the day arrived whole, the day before stayed at the store and
// the master bills of the sale type were sent and marked.
bool writeReport(const ReportSettings& settings, std::ostream& out);

}  // namespace sample
