#include "trial/script_run.h"

#include <cctype>
#include <exception>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace trial {

namespace {

constexpr std::size_t kStatementShown = 120;
// The statements held while the script's store is not yet known: the day's scripts name their
// till in their third statement, the bills' their store in their second.
constexpr std::size_t kStoreLookahead = 64 * 1024;
constexpr std::string_view kBlockHead = "EXECUTE BLOCK AS BEGIN\n";
constexpr std::string_view kBlockTail = "END";
constexpr std::string_view kStatementEnd = "\n;\n";

std::string excerpt(std::string_view statement) {
    const std::string_view head = statement.substr(0, kStatementShown);
    return std::string(head) + (head.size() < statement.size() ? "..." : "");
}

bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Whether `text` begins with the two words, in any case, each followed by a blank.
bool beginsWith(std::string_view text, std::string_view first, std::string_view second) {
    std::size_t at = 0;
    for (const std::string_view word : {first, second}) {
        if (text.size() - at <= word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
        at += word.size();
        if (!blank(text[at])) return false;
        while (at < text.size() && blank(text[at])) ++at;
    }
    return true;
}

}  // namespace

void StatementSplitter::feed(std::string_view bytes) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A doubled quote inside a literal leaves it and enters it again: no special case.
        if (bytes[i] == '\'') {
            inLiteral_ = !inLiteral_;
        } else if (bytes[i] == ';' && !inLiteral_) {
            partial_.append(bytes.substr(start, i - start));
            cut(partial_.size() + 1);
            start = i + 1;
        }
    }
    partial_.append(bytes.substr(start));
}

void StatementSplitter::finish() {
    if (!partial_.empty()) cut(partial_.size());
}

void StatementSplitter::cut(std::size_t rawBytes) {
    const std::string_view statement = du::trimControls(partial_);
    std::string text = statement.empty() ? std::string() : du::replaceAll(statement, "%%", "%");
    partial_.clear();
    emit_(std::move(text), rawBytes);
}

bool fitsInBlock(std::string_view statement, std::size_t maxBytes) {
    if (statement.size() + kBlockHead.size() + kStatementEnd.size() + kBlockTail.size() > maxBytes)
        return false;
    if (!beginsWith(statement, "INSERT", "INTO") && !beginsWith(statement, "DELETE", "FROM"))
        return false;
    bool inLiteral = false;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (c == '\0') return false;
        if (c == '\'') {
            inLiteral = !inLiteral;
        } else if (!inLiteral && i + 1 < statement.size() &&
                   ((c == '-' && statement[i + 1] == '-') ||
                    (c == '/' && statement[i + 1] == '*'))) {
            return false;
        }
    }
    return !inLiteral;
}

std::string blockText(const std::vector<std::string>& statements) {
    std::size_t size = kBlockHead.size() + kBlockTail.size();
    for (const std::string& statement : statements) size += statement.size() + kStatementEnd.size();
    std::string text;
    text.reserve(size);
    text += kBlockHead;
    for (const std::string& statement : statements) {
        text += statement;
        text += kStatementEnd;
    }
    text += kBlockTail;
    return text;
}

ScriptRun::ScriptRun(const Settings& settings, AttachmentPool& pool, StoreQueue& queue,
                     Checkpoint checkpoint, BatchLimits limits, BodyMemory::Share* share,
                     Admit admit)
    : settings_(settings),
      pool_(pool),
      queue_(queue),
      checkpoint_(std::move(checkpoint)),
      limits_(limits),
      share_(share),
      admit_(std::move(admit)),
      splitter_([this](std::string statement, std::size_t rawBytes) {
          piece(std::move(statement), rawBytes);
      }) {}

ScriptRun::~ScriptRun() { end(); }

void ScriptRun::begin(const Form& form, bool loginRight) {
    login_ = form.userName;
    streamed_ = loginRight;
}

ScriptRun::Fed ScriptRun::feed(std::string_view bytes) {
    if (state_ == State::Refused) return Fed::Refused;
    if (share_ != nullptr && !share_->take(bytes.size())) return Fed::NoRoom;
    splitter_.feed(bytes);
    return state_ == State::Refused ? Fed::Refused : Fed::Go;
}

void ScriptRun::release(std::size_t rawBytes) {
    if (share_ != nullptr) share_->giveBack(rawBytes);
}

void ScriptRun::piece(std::string statement, std::size_t rawBytes) {
    if (statement.empty()) {
        release(rawBytes);
        return;
    }
    ++statements_;
    switch (state_) {
        case State::Waiting:
            if (store_.empty()) findStore(statement);
            held_.push_back(std::move(statement));
            heldBytes_ += rawBytes;
            if (store_.empty() && heldBytes_ > kStoreLookahead) store_ = login_;
            if (streamed_ && !store_.empty()) start();
            return;
        case State::Running:
            add(std::move(statement), rawBytes);
            return;
        case State::Failed:
        case State::Stopped:
        case State::Refused:
            // Only counted: the reply names the script's size.
            release(rawBytes);
            return;
    }
}

void ScriptRun::findStore(const std::string& statement) {
    const std::string key = storeKeyOf(statement);
    if (!key.empty()) store_ = login_ + "\n" + key;
}

void ScriptRun::start() {
    std::vector<std::string> held = std::move(held_);
    const std::size_t heldBytes = std::exchange(heldBytes_, 0);
    held_.clear();
    if (admit_ && !admit_(store_)) {
        state_ = State::Refused;
        release(heldBytes);
        return;
    }
    turn_ = queue_.enter(store_);
    try {
        lease_ = pool_.acquire();
    } catch (const std::exception& e) {
        release(heldBytes);
        failOutside("Cannot open the database: " + std::string(e.what()),
                    "cannot open the database");
        return;
    }
    try {
        transaction_ = (*lease_)->begin();
    } catch (const std::exception& e) {
        release(heldBytes);
        failOutside(
            "The transaction could not start, nothing was stored.\r\n" + std::string(e.what()),
            "transaction start failed: " + firstLine(e.what()));
        return;
    }
    state_ = State::Running;
    // The held statements' bytes go with the first batches.
    batchBytes_ += heldBytes;
    for (std::string& statement : held) {
        if (state_ != State::Running) break;
        add(std::move(statement), 0);
    }
}

void ScriptRun::add(std::string statement, std::size_t rawBytes) {
    batchBytes_ += rawBytes;
    if (!fitsInBlock(statement, limits_.bytes)) {
        // Alone, in its place among the others.
        flush();
        if (state_ != State::Running) return;
        batch_.push_back(std::move(statement));
        flush();
        return;
    }
    if (!batch_.empty() && batchText_ + statement.size() + kStatementEnd.size() +
                                   kBlockHead.size() + kBlockTail.size() >
                               limits_.bytes)
        flush();
    if (state_ != State::Running) return;
    batchText_ += statement.size() + kStatementEnd.size();
    batch_.push_back(std::move(statement));
    if (batch_.size() >= limits_.statements) flush();
}

void ScriptRun::flush() {
    if (batch_.empty() || state_ != State::Running) return;
    if (checkpoint_) {
        if (std::string why = checkpoint_(false); !why.empty()) {
            stop(std::move(why), false);
            return;
        }
    }
    const std::size_t first = ran_ + 1;
    try {
        transaction_->execute(batch_.size() == 1 ? batch_.front() : blockText(batch_));
    } catch (const std::exception& blockError) {
        if (batch_.size() == 1) {
            fail(first, batch_.front(), blockError);
            return;
        }
        // A block fails as one statement: none of its statements stayed. Run alone, they show
        // which one the database refuses, with the error it gives that statement alone.
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            try {
                transaction_->execute(batch_[i]);
            } catch (const std::exception& e) {
                fail(first + i, batch_[i], e);
                return;
            }
        }
        ++blocksRunAlone_;
    }
    ran_ += batch_.size();
    batch_.clear();
    batchText_ = 0;
    release(std::exchange(batchBytes_, 0));
}

void ScriptRun::fail(std::size_t number, const std::string& statement, const std::exception& e) {
    failedAt_ = number;
    failedExcerpt_ = excerpt(statement);
    // The attachment is not used again: a lost link to the database fails the same way as a
    // refused statement, and a broken attachment handed out again would fail every later script.
    failOutside(e.what(),
                "statement " + std::to_string(number) + " failed: " + firstLine(e.what()));
}

void ScriptRun::failOutside(std::string body, std::string outcome) {
    failure_ = std::move(body);
    failureOutcome_ = std::move(outcome);
    state_ = State::Failed;
    end();
}

void ScriptRun::stop(std::string why, bool beforeCommit) {
    failure_ = std::move(why);
    stoppedBeforeCommit_ = beforeCommit;
    state_ = State::Stopped;
    try {
        if (transaction_) transaction_->rollback();
    } catch (const std::exception&) {
        if (lease_) lease_->discard();
    }
    end();
}

// Rolls back what was not committed, gives the attachment and the store's turn back.
void ScriptRun::end() {
    const bool broken = state_ == State::Failed;
    batch_.clear();
    release(std::exchange(batchBytes_, 0));
    release(std::exchange(heldBytes_, 0));
    held_.clear();
    try {
        transaction_.reset();
    } catch (...) {
    }
    if (lease_ && broken) lease_->discard();
    lease_.reset();
    if (turn_.owns_lock()) turn_.unlock();
}

Reply ScriptRun::finish(const Form& form) {
    splitter_.finish();
    if (state_ == State::Waiting) {
        if (!streamed_) {
            if (!loggedIn(settings_, form)) return scriptLoginFailed();
            store_ = storeOf(form.userName, held_);
        }
        if (statements_ == 0) return {std::string(kScriptSuccess), "empty script"};
        if (store_.empty()) store_ = login_;
        start();
    }
    flush();
    if (state_ == State::Running && checkpoint_) {
        if (std::string why = checkpoint_(true); !why.empty()) stop(std::move(why), true);
    }
    const std::string count = std::to_string(statements_) + " statements";
    if (state_ == State::Running) {
        try {
            transaction_->commit();
        } catch (const std::exception& e) {
            failOutside("Commit failed, nothing was stored.\r\n" + std::string(e.what()),
                        "commit failed: " + firstLine(e.what()));
        }
    }
    switch (state_) {
        case State::Running:
            end();
            return {std::string(kScriptSuccess), count};
        case State::Stopped:
            return {withoutSuccess("Rolled back, nothing was stored: " + failure_),
                    stoppedBeforeCommit_ ? count + " rolled back: " + failure_
                                         : "stopped after " + std::to_string(ran_) + " of " +
                                               count + ", rolled back: " + failure_};
        case State::Failed:
            if (failedAt_ == 0) return {withoutSuccess(failure_), failureOutcome_};
            return {
                withoutSuccess("Statement " + std::to_string(failedAt_) + " of " +
                               std::to_string(statements_) + " failed, nothing was stored.\r\n" +
                               failedExcerpt_ + "\r\n" + failure_),
                failureOutcome_};
        case State::Waiting:
        case State::Refused:
            break;
    }
    return {"", "refused"};
}

std::string ScriptRun::abandon() const {
    const std::string count = std::to_string(statements_) + " statements";
    switch (state_) {
        case State::Stopped:
            return "stopped after " + std::to_string(ran_) + " of at least " + count +
                   ", rolled back: " + failure_;
        case State::Failed:
            return failureOutcome_ + "; the body did not end whole";
        default:
            return "the body did not end whole after " + count +
                   ": nothing was committed, rolled back";
    }
}

}  // namespace trial
