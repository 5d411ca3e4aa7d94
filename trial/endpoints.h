// The central server's two endpoints as the trial server answers them, apart from HTTP: the
// form fields in, the reply text out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "firebird/connection.h"

namespace trial {

struct Settings {
    std::string user;  // the gateway login the form fields must carry
    std::string password;
    platform::fb::ConnectParams database;
};

// The form fields of one post; a field that was not sent is empty.
struct Form {
    std::string userName;
    std::string password;
    std::string sql;
};

struct Reply {
    std::string body;
    std::string outcome;  // one line for the request log, without credentials
};

// Attachments to the server's database, kept open between requests: attaching costs a tenth
// of a second or more, which a night of many stores would otherwise pay per request. An
// attachment idle for `idleClose` is closed; with 0 the last one closes as soon as no request
// holds one, before the reply goes out. (The embedded engine lets one process at a time open
// a database file: while the pool holds an attachment, no other program can open it.)
class AttachmentPool {
  public:
    AttachmentPool(platform::fb::ConnectParams params, std::chrono::milliseconds idleClose);
    ~AttachmentPool();
    AttachmentPool(const AttachmentPool&) = delete;
    AttachmentPool& operator=(const AttachmentPool&) = delete;

    // One attachment for one request; it goes back to the pool when the lease ends, unless it
    // was discarded (after an error that may have broken it).
    class Lease {
      public:
        Lease(AttachmentPool& pool, std::unique_ptr<platform::fb::Connection> connection);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        platform::fb::Connection& operator*() const { return *connection_; }
        platform::fb::Connection* operator->() const { return connection_.get(); }
        void discard() { connection_.reset(); }

      private:
        AttachmentPool& pool_;
        std::unique_ptr<platform::fb::Connection> connection_;
    };

    // Throws what attaching throws.
    std::unique_ptr<Lease> acquire();
    // Attachments open now, idle ones included.
    int open() const;

  private:
    struct Idle {
        std::unique_ptr<platform::fb::Connection> connection;
        std::chrono::steady_clock::time_point since;
    };
    void giveBack(std::unique_ptr<platform::fb::Connection> connection);
    void closeIdle();

    const platform::fb::ConnectParams params_;
    const std::chrono::milliseconds idleClose_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Idle> idle_;
    int leased_ = 0;
    bool stopping_ = false;
    std::thread closer_;
};

// One script at a time per store: a store's scripts queue, other stores' scripts run beside
// them. A program killed while its script ran and started again at once must not have its new
// script run beside the abandoned one, or both insert the same rows.
class StoreQueue {
  public:
    // Holds the store's turn while the returned lock lives.
    std::unique_lock<std::mutex> enter(const std::string& store);

  private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<std::mutex>> stores_;
};

// The store a script belongs to: the login, with the store id (STOCK_ID) or else the till
// (MCH_NO) that the first INSERT naming either column holds. Bills carry the store id, the
// day's receipts their till; a script holding neither belongs to the whole login.
std::string storeOf(const std::string& login, const std::vector<std::string>& statements);
// What one statement adds to the login there ("STOCK_ID=S017", "MCH_NO=100"), "" for none.
std::string storeKeyOf(const std::string& statement);

// Asked between a script's batches of statements and once more after the last, before the
// commit (`beforeCommit`): why the script must stop and roll back instead ("" to go on).
// Before the commit it may also take its time (a rehearsed slow database).
using Checkpoint = std::function<std::string(bool beforeCommit)>;

// Whether the form carries the login the clients must send.
bool loggedIn(const Settings& settings, const Form& form);

// What each endpoint answers a post whose login is wrong.
Reply queryLoginFailed();
Reply scriptLoginFailed();

// Query endpoint: a data packet of the SELECT's rows, or "<RESULT>" + why not.
Reply answerQuery(const Settings& settings, const Form& form, AttachmentPool& pool);

// What a script endpoint answers when the script was committed, and only then.
inline constexpr std::string_view kScriptSuccess = "success";

// The client takes any script reply that holds "success" (exactly so) as done: no error text
// may hold it, whatever the database said.
std::string withoutSuccess(std::string text);

// A reply's or an error's first line, for the request log.
std::string firstLine(std::string_view text);

// The error a careless endpoint answers for a script it refused: the number and the text of its
// last statement, as they came (the rehearsal of a reply that holds "success" and is no
// success). Nothing is run.
std::string echoedError(std::string_view script);

// The statements of a script: cut at every ";" outside single-quoted literals ('' inside a
// literal is a quote), each "%%" turned into "%" (the client doubles the percent signs of
// stored texts for the server's script runner), trimmed, empty ones left out.
std::vector<std::string> splitScript(std::string_view script);

}  // namespace trial
