// "DataUpload --check [date]": tries the store's set-up the way an upload would use it, and
// says line by line what is right and what is not. Sends no script and changes nothing, at the
// store or on the server; writes no diagnostic file.
#pragma once

#include <string>

namespace du {

// Reads the three settings files, opens the store's database and counts the pending master
// bills (and the rows of `date` when it is not empty), asks the server for the store's row.
// Shows the report (standard output; a message box on Windows). Returns 0 when the program
// could upload, 1 otherwise.
int runCheck(const std::string& programDir, const std::string& date);

}  // namespace du
