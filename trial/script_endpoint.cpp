#include "trial/script_endpoint.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "trial/connection_watch.h"
#include "trial/connections.h"
#include "trial/form.h"
#include "trial/script_run.h"
#include "trial/stopping.h"

namespace trial {

using Clock = ScriptAdmission::Clock;

// One script post in flight. Its members end in the order that matters: the run (its
// transaction, its store's turn) before the share of the body memory it holds its bytes in,
// and the place in the admission last, once the reply is out.
class ScriptEndpoint::Posted {
  public:
    Posted(ScriptEndpoint& endpoint, Post& post)
        : endpoint_(endpoint), post_(post), held_(endpoint.bodyMemory_) {}

    void answer(const httplib::ContentReader& reader) {
        if (!enter()) return;
        delay_ = post_.faults().find(Fault::Kind::Delay);
        // The client sends its request and waits: once it has gone (its read time-out ran out,
        // it was killed), nobody will read the reply, and the script stops.
        fd_ = connectionOf(post_.request());
        // The script runs as it arrives; the echoed error quotes it whole.
        const SqlStream stream{
            [this](const Form& sent, bool loginChecked) {
                newRun();
                run_->begin(sent, loginChecked && loggedIn(endpoint_.options_.settings, sent));
            },
            [this](const char* data, std::size_t size) {
                ConnectionWatch::bodyPaused();
                const auto fed = run_->feed({data, size});
                ConnectionWatch::bodyResumed();
                return fed == ScriptRun::Fed::Go;
            }};
        const bool streamed = post_.faults().find(Fault::Kind::EchoError) == nullptr;
        const FormRead read = post_.readForm(reader, held_, form_, streamed ? &stream : nullptr);
        if (run_ && read != FormRead::Whole && !run_->refused()) post_.log(run_->abandon());
        if (read == FormRead::Stopped && run_ && run_->refused()) {
            sendHome("the rest of the body");
            return;
        }
        if (!post_.formWhole(read) || post_.answeredByEcho(form_)) return;
        if (!run_) {
            // No sql field: the script is empty, once the login is right.
            newRun();
            run_->begin(form_, false);
        }
        const Reply reply = run_->finish(form_);
        if (run_->refused()) {
            sendHome("the body");
            return;
        }
        if (reply.body == kScriptSuccess)
            endpoint_.admission_.finished(run_->store(), Clock::now());
        if (run_->blocksRunAlone() > 0)
            post_.log(std::to_string(run_->blocksRunAlone()) +
                      " blocks failed whole and ran statement by statement");
        run_.reset();
        post_.reply(reply);
    }

  private:
    // Past the scripts it runs at once, a script waits in the line for a place; past the line
    // it is sent home with a time to come back, before its body is read: waiting here longer,
    // it could outlast its store's read time-out. While some store has a day begun, its first
    // statements are read to tell whether it is that store's next script, which goes before
    // new stores (admit). False once it is sent home.
    bool enter() {
        ScriptAdmission& admission = endpoint_.admission_;
        const int fd = connectionOf(post_.request());
        // The body's rate is not asked of a script that waits in the line with its body unread.
        ConnectionWatch::bodyPaused();
        const auto started = admission.enterOrWait(
            [fd] { return stopping() || clientGone(fd); },
            [this](int inLine) {
                post_.log("waiting for a place, " + std::to_string(inLine) + " in the line (" +
                          std::to_string(endpoint_.options_.scriptLine) + " at most, " +
                          std::to_string(endpoint_.options_.lineWait) + " s each)");
            });
        ConnectionWatch::bodyResumed();
        if (started) {
            ticket_.emplace(admission, *started);
        } else if (!admission.anyBegun(Clock::now())) {
            sendHome("the body");
            return false;
        }
        return true;
    }

    bool admit(const std::string& store) {
        ScriptAdmission& admission = endpoint_.admission_;
        if (ticket_) {
            admission.identified(store);
            return true;
        }
        const auto now = Clock::now();
        if (!admission.enterBegun(store, now)) return false;
        ticket_.emplace(admission, now);
        return true;
    }

    void sendHome(const char* unread) {
        ScriptAdmission& admission = endpoint_.admission_;
        const int seconds = admission.refuse(Clock::now());
        post_.log("503, " + std::to_string(admission.limit()) +
                  " scripts at once (--max-scripts), Retry-After: " + std::to_string(seconds) +
                  ", " + unread + " left unread");
        post_.refuse(503);
        post_.response().set_header("Retry-After", std::to_string(seconds));
        post_.response().set_content("503 Service Unavailable", "text/html");
    }

    std::string checkpoint(bool beforeCommit) {
        if (beforeCommit && delay_)
            post_.faults().hold(*delay_, "holding the transaction before the commit");
        if (stopping()) return "the server is stopping";
        if (clientGone(fd_)) return "the client has gone before the reply";
        return "";
    }

    void newRun() {
        const Options& options = endpoint_.options_;
        run_ = std::make_unique<ScriptRun>(
            options.settings, endpoint_.pool_, endpoint_.stores_,
            [this](bool beforeCommit) { return checkpoint(beforeCommit); }, options.batch, &held_,
            [this](const std::string& store) { return admit(store); });
    }

    ScriptEndpoint& endpoint_;
    Post& post_;
    std::optional<ScriptAdmission::Ticket> ticket_;
    const Fault* delay_ = nullptr;
    Form form_;
    BodyMemory::Share held_;
    int fd_ = -1;
    std::unique_ptr<ScriptRun> run_;
};

ScriptEndpoint::ScriptEndpoint(const Options& options, AttachmentPool& pool, BodyMemory& bodyMemory)
    : options_(options),
      pool_(pool),
      bodyMemory_(bodyMemory),
      admission_(static_cast<int>(options.maxScripts), std::chrono::seconds(options.begunHold),
                 static_cast<int>(options.scriptLine), std::chrono::seconds(options.lineWait)) {}

void ScriptEndpoint::answer(Post& post, const httplib::ContentReader& reader) {
    Posted(*this, post).answer(reader);
}

}  // namespace trial
