// The faults of the command line as one request commits them, and the log lines that say so.
#pragma once

#include <string>
#include <vector>

#include "trial/faults.h"

namespace trial {

class RequestFaults {
  public:
    // Request `number` (from 1) of the endpoint `kind` ("query", "script"), `name` in the log.
    RequestFaults(const std::vector<Fault>& faults, std::string kind, std::string name, int number);

    // The first fault of `kind` this request commits, null for none.
    const Fault* find(Fault::Kind kind) const;
    // Logs that the request commits the fault: `what` it does.
    void log(const Fault& fault, const std::string& what) const;
    // Logs it, then holds the request for the fault's milliseconds (less when the server is
    // told to stop).
    void hold(const Fault& fault, const std::string& what) const;

  private:
    const std::vector<Fault>& faults_;
    const std::string kind_;
    const std::string name_;
    const int number_;
};

// One line for each fault the server was told to commit, as it starts.
void logFaults(const std::vector<Fault>& faults);

}  // namespace trial
