#include "trial/endpoints.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>

#include "common/bytes.h"
#include "common/row_set.h"
#include "packet/writer.h"
#include "trial/script_run.h"

namespace trial {

bool loggedIn(const Settings& settings, const Form& form) {
    return form.userName == settings.user && form.password == settings.password;
}

Reply queryLoginFailed() {
    return {"<RESULT>Login failed: wrong user name or password</RESULT>", "login failed"};
}

Reply scriptLoginFailed() { return {"Login failed: wrong user name or password", "login failed"}; }

std::string withoutSuccess(std::string text) {
    return du::replaceAll(text, kScriptSuccess, "SUCCESS");
}

std::string firstLine(std::string_view text) {
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

namespace {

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

std::string storeKeyOf(const std::string& statement) {
    if (statement.size() < 12 || upper(statement.substr(0, 12)) != "INSERT INTO ") return "";
    const auto open = statement.find('(');
    const auto close = statement.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    const auto valuesOpen = statement.find('(', close);
    if (valuesOpen == std::string::npos || statement.back() != ')') return "";
    const auto columns = splitList(std::string_view(statement).substr(open + 1, close - open - 1));
    const auto values = splitList(
        std::string_view(statement).substr(valuesOpen + 1, statement.size() - valuesOpen - 2));
    if (columns.size() != values.size()) return "";
    for (const char* column : {"STOCK_ID", "MCH_NO"}) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (upper(columns[i]) == column) return column + ("=" + literalText(values[i]));
    }
    return "";
}

std::string storeOf(const std::string& login, const std::vector<std::string>& statements) {
    for (const std::string& statement : statements) {
        if (const std::string key = storeKeyOf(statement); !key.empty()) return login + "\n" + key;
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
    StatementSplitter splitter([&](std::string statement, std::size_t) {
        if (!statement.empty()) statements.push_back(std::move(statement));
    });
    splitter.feed(script);
    splitter.finish();
    return statements;
}

}  // namespace trial
