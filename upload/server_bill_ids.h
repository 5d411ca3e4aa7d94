// Bills that the central server would hold as one. A bill's script writes its id trimmed and
// with ";" as "-", and a server may compare ids without regard to case: two ids of the store
// can then name one bill there, and each bill's script would delete or refuse the other's rows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace du {

// What two ids share when the server cannot tell their bills apart: the id as the script writes
// it (trimmed, ";" as "-") with its ASCII letters upper-cased; a Big5 trail byte is never changed.
std::string serverBillKey(std::string_view billId);

// The bills of `ids` (by position) that share their key with another, one group per key: the
// groups in the order of their first bill, the positions in each group in order. Two rows of
// one id at the store are such a group too.
std::vector<std::vector<std::size_t>> billsOneOnTheServer(const std::vector<std::string>& ids);

}  // namespace du
