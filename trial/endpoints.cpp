#include "trial/endpoints.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>

#include "common/bytes.h"
#include "common/row_set.h"
#include "packet/writer.h"

namespace trial {

namespace {

constexpr std::string_view kSuccess = "success";
constexpr std::size_t kStatementShown = 120;

}  // namespace

bool loggedIn(const Settings& settings, const Form& form) {
    return form.userName == settings.user && form.password == settings.password;
}

Reply queryLoginFailed() {
    return {"<RESULT>Login failed: wrong user name or password</RESULT>", "login failed"};
}

Reply scriptLoginFailed() { return {"Login failed: wrong user name or password", "login failed"}; }

namespace {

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

Reply answerQuery(const Settings& settings, const Form& form, AttachmentPool& pool) {
    if (!loggedIn(settings, form)) return queryLoginFailed();
    std::unique_ptr<AttachmentPool::Lease> connection;
    try {
        connection = pool.acquire();
        du::RowSet rows;
        (*connection)->query(singleStatement(form.sql), rows);
        std::string packet = platform::writeDataPacket(rows);
        return {std::move(packet), std::to_string(rows.rowCount()) + " rows"};
    } catch (const std::exception& e) {
        if (connection) connection->discard();
        return {withoutSuccess("<RESULT>Query failed: " + std::string(e.what()) + "</RESULT>"),
                "query failed: " + firstLine(e.what())};
    }
}

Reply answerScript(const Settings& settings, const Form& form, AttachmentPool& pool,
                   StoreQueue& queue, const Checkpoint& checkpoint) {
    if (!loggedIn(settings, form)) return scriptLoginFailed();
    const std::vector<std::string> statements = splitScript(form.sql);
    if (statements.empty()) return {std::string(kSuccess), "empty script"};

    const auto turn = queue.enter(storeOf(form.userName, statements));
    std::unique_ptr<AttachmentPool::Lease> connection;
    try {
        connection = pool.acquire();
    } catch (const std::exception& e) {
        return {withoutSuccess("Cannot open the database: " + std::string(e.what())),
                "cannot open the database"};
    }
    const std::string count = std::to_string(statements.size()) + " statements";
    std::size_t index = 0;
    bool begun = false;
    try {
        const auto transaction = (*connection)->begin();
        begun = true;
        for (; index < statements.size(); ++index) {
            if (checkpoint && index % kStatementsBetweenChecks == 0) {
                if (const std::string why = checkpoint(false); !why.empty()) {
                    transaction->rollback();
                    return {withoutSuccess("Rolled back, nothing was stored: " + why),
                            "stopped after " + std::to_string(index) + " of " +
                                std::to_string(statements.size()) +
                                " statements, rolled back: " + why};
                }
            }
            transaction->execute(statements[index]);
        }
        if (const std::string why = checkpoint ? checkpoint(true) : ""; !why.empty()) {
            transaction->rollback();
            return {withoutSuccess("Rolled back, nothing was stored: " + why),
                    count + " rolled back: " + why};
        }
        transaction->commit();
    } catch (const std::exception& e) {
        // The transaction rolled back as it went out of scope. The attachment is not used again:
        // a lost link to the database fails the same way as a refused statement, and a broken
        // attachment handed out again would fail every later script.
        connection->discard();
        const bool inStatement = begun && index < statements.size();
        const std::string where = inStatement ? "Statement " + std::to_string(index + 1) + " of " +
                                                    std::to_string(statements.size()) +
                                                    " failed, nothing was stored.\r\n" +
                                                    excerpt(statements[index]) + "\r\n"
                                  : begun
                                      ? "Commit failed, nothing was stored.\r\n"
                                      : "The transaction could not start, nothing was stored.\r\n";
        const std::string what = inStatement ? "statement " + std::to_string(index + 1)
                                 : begun     ? "commit"
                                             : "transaction start";
        return {withoutSuccess(where + e.what()), what + " failed: " + firstLine(e.what())};
    }
    return {std::string(kSuccess), count};
}

// ---------------------------------------------------------------------------------------------

AttachmentPool::AttachmentPool(platform::fb::ConnectParams params,
                               std::chrono::milliseconds idleClose)
    : params_(std::move(params)), idleClose_(idleClose) {
    if (idleClose_.count() > 0) closer_ = std::thread([this] { closeIdle(); });
}

AttachmentPool::~AttachmentPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (closer_.joinable()) closer_.join();
}

AttachmentPool::Lease::Lease(AttachmentPool& pool,
                             std::unique_ptr<platform::fb::Connection> connection)
    : pool_(pool), connection_(std::move(connection)) {}

AttachmentPool::Lease::~Lease() { pool_.giveBack(std::move(connection_)); }

std::unique_ptr<AttachmentPool::Lease> AttachmentPool::acquire() {
    {
        const std::lock_guard lock(mutex_);
        ++leased_;
        if (!idle_.empty()) {
            // The most recently used one: the others may then grow idle and close.
            auto connection = std::move(idle_.back().connection);
            idle_.pop_back();
            return std::make_unique<Lease>(*this, std::move(connection));
        }
    }
    try {
        return std::make_unique<Lease>(*this, platform::fb::Connection::open(params_));
    } catch (...) {
        giveBack(nullptr);
        throw;
    }
}

int AttachmentPool::open() const {
    const std::lock_guard lock(mutex_);
    return leased_ + static_cast<int>(idle_.size());
}

void AttachmentPool::giveBack(std::unique_ptr<platform::fb::Connection> connection) {
    std::vector<Idle> closing;
    {
        const std::lock_guard lock(mutex_);
        --leased_;
        if (connection) idle_.push_back({std::move(connection), std::chrono::steady_clock::now()});
        if (idleClose_.count() <= 0 && leased_ == 0) closing.swap(idle_);
    }
    // Detached here, outside the lock: before this request's reply goes out.
}

void AttachmentPool::closeIdle() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, idleClose_ / 2 + std::chrono::milliseconds(1));
        const auto limit = std::chrono::steady_clock::now() - idleClose_;
        std::vector<Idle> closing;
        // Oldest first: the pool takes from the back.
        const auto stale = std::find_if(idle_.begin(), idle_.end(),
                                        [&](const Idle& idle) { return idle.since > limit; });
        std::move(idle_.begin(), stale, std::back_inserter(closing));
        idle_.erase(idle_.begin(), stale);
        lock.unlock();
        closing.clear();
        lock.lock();
    }
}

std::unique_lock<std::mutex> StoreQueue::enter(const std::string& store) {
    std::mutex* turn = nullptr;
    {
        const std::lock_guard lock(mutex_);
        auto& slot = stores_[store];
        if (!slot) slot = std::make_unique<std::mutex>();
        turn = slot.get();
    }
    return std::unique_lock(*turn);
}

namespace {

// The pieces of a comma-separated list, commas inside quoted literals left alone.
std::vector<std::string_view> splitList(std::string_view list) {
    std::vector<std::string_view> items;
    bool inLiteral = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '\'') inLiteral = !inLiteral;
        if (i == list.size() || (list[i] == ',' && !inLiteral)) {
            items.push_back(du::trimControls(list.substr(start, i - start)));
            start = i + 1;
        }
    }
    return items;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The literal's text ('' as one quote), or the item as written when it is no literal.
std::string literalText(std::string_view item) {
    if (item.size() < 2 || item.front() != '\'' || item.back() != '\'') return std::string(item);
    return du::replaceAll(item.substr(1, item.size() - 2), "''", "'");
}

}  // namespace

std::string storeOf(const std::string& login, const std::vector<std::string>& statements) {
    for (const std::string& statement : statements) {
        if (statement.size() < 12 || upper(statement.substr(0, 12)) != "INSERT INTO ") continue;
        const auto open = statement.find('(');
        const auto close = statement.find(')', open);
        if (open == std::string::npos || close == std::string::npos) continue;
        const auto valuesOpen = statement.find('(', close);
        if (valuesOpen == std::string::npos || statement.back() != ')') continue;
        const auto columns =
            splitList(std::string_view(statement).substr(open + 1, close - open - 1));
        const auto values = splitList(
            std::string_view(statement).substr(valuesOpen + 1, statement.size() - valuesOpen - 2));
        if (columns.size() != values.size()) continue;
        for (const char* column : {"STOCK_ID", "MCH_NO"}) {
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (upper(columns[i]) == column)
                    return login + "\n" + column + "=" + literalText(values[i]);
        }
    }
    return login;
}

std::string echoedError(std::string_view script) {
    const std::vector<std::string> statements = splitScript(script);
    const std::string count = std::to_string(statements.size());
    return "Error in statement " + count + " of " + count + ": " +
           (statements.empty() ? std::string() : statements.back());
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
