#include "firebird/short_texts.h"

namespace platform::fb {

namespace {

bool isPlainName(std::string_view name) {
    if (name.empty() || name.front() < 'A' || name.front() > 'Z') return false;
    for (const char c : name) {
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
        if (!allowed) return false;
    }
    return true;
}

// The derived table's column as the outer select names it.
std::optional<std::string> columnOf(std::string_view name, int dialect) {
    if (dialect < 3) {
        if (!isPlainName(name)) return std::nullopt;
        return "DU_ROW." + std::string(name);
    }
    std::string quoted = "DU_ROW.\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::optional<std::string> selectWithShortTexts(std::string_view sql,
                                                const std::vector<std::string>& names,
                                                const std::vector<std::size_t>& textBlobs,
                                                int dialect, std::size_t width) {
    if (names.empty() || textBlobs.empty()) return std::nullopt;
    std::string wrapped = "select ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto column = columnOf(names[i], dialect);
        if (!column) return std::nullopt;
        if (i > 0) wrapped += ", ";
        wrapped += *column;
    }
    const std::string bytes = std::to_string(width);
    for (const std::size_t i : textBlobs) {
        if (i >= names.size()) return std::nullopt;
        const std::string column = *columnOf(names[i], dialect);
        wrapped += ", case when octet_length(" + column + ") <= " + bytes + " then cast(" + column +
                   " as varchar(" + bytes + ") character set octets) end";
    }
    // The statement's own text ends on a line of its own: a comment on its last line would
    // otherwise take the closing parenthesis.
    wrapped += " from (";
    wrapped.append(sql);
    wrapped += "\n) DU_ROW";
    return wrapped;
}

}  // namespace platform::fb
