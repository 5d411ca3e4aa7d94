// A script run as it arrives: its statements cut from the body's bytes as they come and run in
// batches (EXECUTE BLOCK) inside the script's one transaction, which commits only once the
// body is whole. Nothing holds the whole script: a day of a million receipts is 780 MB.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firebird/connection.h"
#include "trial/body_memory.h"
#include "trial/endpoints.h"

namespace trial {

// Cuts a script into statements as its bytes arrive, by the rules of splitScript.
class StatementSplitter {
  public:
    // A piece up to its ";" (or the script's end): the statement, trimmed, "%%" as "%" (empty
    // for a blank piece), and how many of the script's bytes it took, its ";" included.
    using Emit = std::function<void(std::string statement, std::size_t rawBytes)>;
    explicit StatementSplitter(Emit emit) : emit_(std::move(emit)) {}
    void feed(std::string_view bytes);
    // The piece after the last ";".
    void finish();

  private:
    void cut(std::size_t rawBytes);
    Emit emit_;
    std::string partial_;
    bool inLiteral_ = false;
};

struct BatchLimits {
    // Statements per EXECUTE BLOCK; 1 runs every statement alone. Firebird 3 refuses a block
    // that names more than 256 tables (one per statement): "Too many Contexts".
    std::size_t statements = 100;
    // A block's text; a statement longer than that runs alone. Firebird 3 takes up to 10 MB.
    std::size_t bytes = std::size_t(1) << 20;
};

// Whether a statement runs the same inside an EXECUTE BLOCK as alone: a DELETE FROM or an
// INSERT INTO (the kinds a store sends; DDL, a SELECT or a transaction statement cannot go in
// a block), its literals closed, no comment outside them (a "--" would swallow the ";" after it)
// and no zero byte, within `maxBytes`.
bool fitsInBlock(std::string_view statement, std::size_t maxBytes);

// The block that runs `statements` in order, each ended by a ";" on a line of its own.
std::string blockText(const std::vector<std::string>& statements);

class ScriptRun {
  public:
    // Asked once the script's store is known and before any of its statements runs: whether
    // it may run now. False refuses the script; nothing of it runs.
    using Admit = std::function<bool(const std::string& store)>;

    // `share`, when given, holds the bytes of the script kept at once (--body-memory).
    ScriptRun(const Settings& settings, AttachmentPool& pool, StoreQueue& queue,
              Checkpoint checkpoint, BatchLimits limits, BodyMemory::Share* share, Admit admit);
    ~ScriptRun();
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    // The script begins. With `loginRight` (the login fields came before it and are right) its
    // statements run as they arrive; otherwise they are held until finish() finds the login.
    void begin(const Form& form, bool loginRight);
    enum class Fed { Go, NoRoom, Refused };
    // More of the script's bytes. NoRoom: holding them would pass the share's limit.
    Fed feed(std::string_view bytes);
    // The body ended whole (`form` holds the login fields): the rest runs and the transaction
    // commits. The reply, unless refused() is true afterwards.
    Reply finish(const Form& form);
    // The body did not end whole: nothing was committed. What the log says of the script.
    std::string abandon() const;
    bool refused() const { return state_ == State::Refused; }
    // The store, once known ("" before).
    const std::string& store() const { return store_; }
    // Blocks that failed although none of their statements did alone (statements a block
    // parses otherwise); the script went on.
    std::size_t blocksRunAlone() const { return blocksRunAlone_; }

  private:
    enum class State { Waiting, Running, Failed, Stopped, Refused };
    void piece(std::string statement, std::size_t rawBytes);
    void findStore(const std::string& statement);
    void start();
    void add(std::string statement, std::size_t rawBytes);
    void flush();
    void fail(std::size_t number, const std::string& statement, const std::exception& e);
    void failOutside(std::string body, std::string outcome);
    void stop(std::string why, bool beforeCommit);
    void release(std::size_t rawBytes);
    void end();

    const Settings& settings_;
    AttachmentPool& pool_;
    StoreQueue& queue_;
    const Checkpoint checkpoint_;
    const BatchLimits limits_;
    BodyMemory::Share* const share_;
    const Admit admit_;
    StatementSplitter splitter_;

    State state_ = State::Waiting;
    bool streamed_ = false;
    std::string login_;
    std::string store_;
    std::vector<std::string> held_;  // before the store is known, or the login
    std::size_t heldBytes_ = 0;
    std::unique_lock<std::mutex> turn_;
    std::unique_ptr<AttachmentPool::Lease> lease_;
    std::unique_ptr<platform::fb::Transaction> transaction_;
    std::vector<std::string> batch_;
    std::size_t batchText_ = 0;
    std::size_t batchBytes_ = 0;
    std::size_t statements_ = 0;  // cut so far
    std::size_t ran_ = 0;         // run in the transaction
    std::size_t blocksRunAlone_ = 0;
    // Once it failed or stopped: the reply's first line and the log's, without the count.
    std::size_t failedAt_ = 0;  // 1-based; 0: not in a statement
    std::string failedExcerpt_;
    std::string failure_;
    std::string failureOutcome_;
    bool stoppedBeforeCommit_ = false;
};

}  // namespace trial
