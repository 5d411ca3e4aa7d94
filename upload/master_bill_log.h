// What the log says of a master-bill upload's bills, for support: the bills left out, those the
// server did not show whole, and those that changed or went at the store while they travelled.
// The lines name a few bills each, and say how many there were in all.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/log.h"
#include "upload/sent_bills.h"

namespace du {

// A pending bill that the server would hold as one with a bill uploaded before.
struct UploadedTwin {
    std::size_t pending;   // position among the pending bills
    std::string uploaded;  // the uploaded bill's id at the store
};

// The bills sent that the server did not show whole (or, showing none of them, that the script
// did not run there), and those it holds with more lines than were sent.
void logUnconfirmed(Log& log, const char* master, const BillList& bills);
// Bills that the server showed whole but that changed at the store while their script
// travelled: they go whole with the next run.
void logChanged(Log& log, const char* master, const BillList& bills);
// Bills deleted at the store while their script travelled: left on the server for head office.
void logDeleted(Log& log, const char* master, const BillList& bills);
// The pending bills (by position in `ids`) left out because the server would hold each group of
// them as one bill.
void logOneOnTheServer(Log& log, const char* master, const std::vector<std::string>& ids,
                       const std::vector<std::vector<std::size_t>>& groups);
// The pending bills left out because the server would hold each as one with a bill uploaded
// before.
void logTwinsOfUploaded(Log& log, const char* master, const std::vector<std::string>& ids,
                        const std::vector<UploadedTwin>& twins);

}  // namespace du
