// The store check that opens every cycle: the server's STOCK_ITEM row of the store says
// whether it may upload. The cycle and --check ask and judge it the same way.
#pragma once

#include <string>
#include <string_view>

#include "gateway/statement_builder.h"

namespace du {

// The query, as written before the gateway upper-cases it.
inline std::string storeCheckQuery(std::string_view storeId) {
    return "select * from STOCK_ITEM where STOCK_ID = " + queryLiteral(storeId);
}

// The field of the store's row that holds the permission, and the rule: exactly "Y" ("y" and
// "Y " are no permission).
inline constexpr const char* kUploadAllowedField = "UPLOAD_YN";
inline bool mayUpload(std::string_view uploadYn) { return uploadYn == "Y"; }

}  // namespace du
