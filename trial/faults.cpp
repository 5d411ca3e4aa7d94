/*
 * Turns a fault's text into a Fault, names a Fault again for display, and finds the one that
 * applies to a request. Parsing and describing read the same table of kinds, so their names cannot
 * drift apart. Text that does not fit is refused with an exception that says why.
 */
#include "trial/faults.h"

#include <algorithm>
#include <stdexcept>

namespace trial {
namespace {

struct KindName {
    Fault::Kind kind;
    const char* name;
    bool hasValue;
};

// Each kind needs a row, since describe() uses the row it finds without testing for a miss. The
// names listed in parseFault()'s error message are written out by hand and must follow.
constexpr KindName kKinds[] = {
    {Fault::Kind::Delay, "delay", true},
    {Fault::Kind::DelayReply, "delay-reply", true},
    {Fault::Kind::Status, "status", true},
    {Fault::Kind::DropAfterCommit, "drop-after-commit", false},
    {Fault::Kind::EchoError, "echo-error", false},
};

int number(const std::string& text, const std::string& what, int low, int high) {
    // Nine digits make at most 999999999, which fits a 32-bit int, so stoi cannot overflow. Signs
    // and spaces are refused as well.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument(what + " must be a number");
    const int value = std::stoi(text);
    if (value < low || value > high)
        throw std::invalid_argument(what + " must lie in " + std::to_string(low) + ".." +
                                    std::to_string(high));
    return value;
}

}  // namespace

std::string Fault::describe() const {
    const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const KindName& k) { return k.kind == kind; });
    std::string text = found->name;
    if (found->hasValue) text += ":" + std::to_string(value);
    return text;
}

// "delay:500@script#2" is taken apart from the end: "#2" sets nth, "script" the endpoint, then
// "delay" and 500 come from the rest. Without "@" the fault fits each request of both endpoints.
Fault parseFault(const std::string& spec) {
    Fault fault;
    std::string what = spec;
    if (const auto at = spec.find('@'); at != std::string::npos) {
        what = spec.substr(0, at);
        std::string target = spec.substr(at + 1);
        if (const auto hash = target.find('#'); hash != std::string::npos) {
            fault.nth =
                number(target.substr(hash + 1), "the request number after #", 1, 1000000000);
            target.resize(hash);
        }
        if (target != "query" && target != "script")
            throw std::invalid_argument("the endpoint after @ must be query or script");
        fault.endpoint = target;
    }
    const auto colon = what.find(':');
    const std::string name = what.substr(0, colon);
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const KindName& k) { return name == k.name; });
    if (kind == std::end(kKinds))
        throw std::invalid_argument(
            "unknown fault '" + name +
            "' (delay, delay-reply, status, drop-after-commit, echo-error)");
    fault.kind = kind->kind;
    // Refuses both mismatches: "status" without a value and "echo-error:1" with one. "delay:"
    // passes here, but number() refuses its empty value.
    if (kind->hasValue != (colon != std::string::npos))
        throw std::invalid_argument(std::string(kind->name) +
                                    (kind->hasValue ? " needs :VALUE" : " takes no value"));
    if (fault.kind == Fault::Kind::Status)
        fault.value = number(what.substr(colon + 1), "the status", 100, 599);
    else if (kind->hasValue)
        fault.value = number(what.substr(colon + 1), "the delay in ms", 0, 86400000);
    return fault;
}

const Fault* findFault(const std::vector<Fault>& faults, Fault::Kind kind,
                       const std::string& endpoint, int number) {
    // The first match wins, so a fault for one request must stand before a general one of its
    // kind. The pointer leads into `faults` and holds only while that vector is unchanged.
    for (const Fault& fault : faults)
        if (fault.kind == kind && fault.applies(endpoint, number)) return &fault;
    return nullptr;
}

}  // namespace trial
