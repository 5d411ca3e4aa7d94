#include "trial/request_faults.h"

#include <utility>

#include "trial/server_log.h"
#include "trial/stopping.h"

namespace trial {

RequestFaults::RequestFaults(const std::vector<Fault>& faults, std::string kind, std::string name,
                             int number)
    : faults_(faults), kind_(std::move(kind)), name_(std::move(name)), number_(number) {}

const Fault* RequestFaults::find(Fault::Kind kind) const {
    return findFault(faults_, kind, kind_, number_);
}

void RequestFaults::log(const Fault& fault, const std::string& what) const {
    logLine("fault " + fault.describe() + " on " + name_ + " #" + std::to_string(number_) + ": " +
            what);
}

void RequestFaults::hold(const Fault& fault, const std::string& what) const {
    log(fault, what);
    pause(fault.value);
}

void logFaults(const std::vector<Fault>& faults) {
    for (const Fault& fault : faults)
        logLine("fault " + fault.describe() + " on " +
                (fault.endpoint.empty() ? std::string("every request") : fault.endpoint) +
                (fault.nth > 0 ? " #" + std::to_string(fault.nth) : std::string()));
}

}  // namespace trial
