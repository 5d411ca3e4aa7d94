#include "trial/endpoints.h"

#include <exception>

#include "common/bytes.h"
#include "common/row_set.h"
#include "platform/data_packet.h"

namespace trial {

namespace {

constexpr std::string_view kSuccess = "success";
constexpr std::size_t kStatementShown = 120;

bool loggedIn(const Settings& settings, const Form& form) {
    return form.userName == settings.user && form.password == settings.password;
}

// The client takes any script reply that holds "success" (exactly so) as done: no error text
// may hold it, whatever the database said.
std::string withoutSuccess(std::string text) { return du::replaceAll(text, kSuccess, "SUCCESS"); }

std::string firstLine(std::string_view text) {
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

std::string excerpt(std::string_view statement) {
    const std::string_view head = statement.substr(0, kStatementShown);
    return std::string(head) + (head.size() < statement.size() ? "..." : "");
}

// The query endpoint takes one statement; a closing ";" is forgiven.
std::string singleStatement(std::string_view sql) {
    std::string_view text = du::trimControls(sql);
    if (!text.empty() && text.back() == ';')
        text = du::trimControls(text.substr(0, text.size() - 1));
    return std::string(text);
}

}  // namespace

Reply answerQuery(const Settings& settings, const Form& form) {
    if (!loggedIn(settings, form)) {
        return {"<RESULT>Login failed: wrong user name or password</RESULT>", "login failed"};
    }
    try {
        du::RowSet rows;
        platform::fb::Connection::open(settings.database)->query(singleStatement(form.sql), rows);
        std::string packet = platform::writeDataPacket(rows);
        return {std::move(packet), std::to_string(rows.rowCount()) + " rows"};
    } catch (const std::exception& e) {
        return {withoutSuccess("<RESULT>Query failed: " + std::string(e.what()) + "</RESULT>"),
                "query failed: " + firstLine(e.what())};
    }
}

Reply answerScript(const Settings& settings, const Form& form) {
    if (!loggedIn(settings, form)) {
        return {"Login failed: wrong user name or password", "login failed"};
    }
    const std::vector<std::string> statements = splitScript(form.sql);
    if (statements.empty()) return {std::string(kSuccess), "empty script"};

    std::unique_ptr<platform::fb::Connection> connection;
    try {
        connection = platform::fb::Connection::open(settings.database);
    } catch (const std::exception& e) {
        return {withoutSuccess("Cannot open the database: " + std::string(e.what())),
                "cannot open the database"};
    }
    std::size_t index = 0;
    try {
        const auto transaction = connection->begin();
        for (; index < statements.size(); ++index) transaction->execute(statements[index]);
        transaction->commit();
    } catch (const std::exception& e) {
        // The transaction rolled back as it went out of scope.
        const std::string where = index < statements.size()
                                      ? "Statement " + std::to_string(index + 1) + " of " +
                                            std::to_string(statements.size()) +
                                            " failed, nothing was stored.\r\n" +
                                            excerpt(statements[index]) + "\r\n"
                                      : "Commit failed, nothing was stored.\r\n";
        return {withoutSuccess(where + e.what()),
                "statement " + std::to_string(index + 1) + " failed: " + firstLine(e.what())};
    }
    return {std::string(kSuccess), std::to_string(statements.size()) + " statements"};
}

std::vector<std::string> splitScript(std::string_view script) {
    std::vector<std::string> statements;
    const auto take = [&](std::string_view piece) {
        const std::string_view statement = du::trimControls(piece);
        if (!statement.empty()) statements.push_back(du::replaceAll(statement, "%%", "%"));
    };
    bool inLiteral = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        // A doubled quote inside a literal leaves it and enters it again: no special case.
        if (script[i] == '\'') {
            inLiteral = !inLiteral;
        } else if (script[i] == ';' && !inLiteral) {
            take(script.substr(start, i - start));
            start = i + 1;
        }
    }
    take(script.substr(start));
    return statements;
}

}  // namespace trial
