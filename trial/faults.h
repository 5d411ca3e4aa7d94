// Faults the trial server can be told to commit, so that a support engineer can rehearse a bad
// night and tests can provoke one: "--fault KIND[:VALUE][@ENDPOINT[#N]]".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trial {

struct Fault {
    enum class Kind {
        Delay,            // hold the request VALUE ms after its work, before a script's commit
        DelayReply,       // hold the reply VALUE ms after the commit
        Status,           // answer status VALUE at once, doing nothing
        DropAfterCommit,  // commit, then close the connection without a reply
        EchoError,        // store nothing; answer an error that quotes the last statement as
                          // it came, as many endpoints do (it may hold "success")
    };
    Kind kind = Kind::Delay;
    int value = 0;
    std::string endpoint;  // "query", "script", or empty for both
    int nth = 0;           // only the nth request of the endpoint (from 1); 0: every one

    bool applies(const std::string& endpointName, int number) const {
        return (endpoint.empty() || endpoint == endpointName) && (nth == 0 || nth == number);
    }
    std::string describe() const;
};

// Parses one --fault value; throws std::invalid_argument with a reason.
Fault parseFault(const std::string& spec);

// The first fault of `kind` that applies to request `number` of the endpoint.
const Fault* findFault(const std::vector<Fault>& faults, Fault::Kind kind,
                       const std::string& endpoint, int number);

}  // namespace trial
