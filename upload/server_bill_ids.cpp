/*
 * Finds clashing bills in one pass, by grouping positions under a key computed from each id.
 */
#include "upload/server_bill_ids.h"

#include <unordered_map>

#include "common/bytes.h"
#include "gateway/statement_builder.h"
#include "platform/codepage.h"

namespace du {

std::string serverBillKey(std::string_view billId) {
    return upperAsciiSkippingTrailBytes(storedText(billId), platform::isAnsiLeadByte);
}

std::vector<std::vector<std::size_t>> billsOneOnTheServer(const std::vector<std::string>& ids) {
    std::vector<std::vector<std::size_t>> groups;
    std::unordered_map<std::string, std::size_t> groupOfKey;
    groupOfKey.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A known key keeps its earlier group index; a new one gets the next. Ids "a1", "B", "A1"
        // give {0, 2} and {1}, and the single is dropped below.
        const auto [it, added] = groupOfKey.emplace(serverBillKey(ids[i]), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    std::erase_if(groups, [](const std::vector<std::size_t>& group) { return group.size() < 2; });
    return groups;
}

}  // namespace du
