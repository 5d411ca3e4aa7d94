// One post to an endpoint of the trial server, in flight: the steps of its answer that both
// endpoints take.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "trial/body_memory.h"
#include "trial/endpoints.h"
#include "trial/form.h"
#include "trial/options.h"
#include "trial/request_faults.h"

namespace trial {

// One of the two endpoints, as the log and the faults name it.
struct Endpoint {
    const char* name;        // its page, in the log
    std::string kind;        // as --fault names it
    Reply (*loginFailed)();  // what it answers a wrong login
    std::atomic<int> requests{0};
};

// The reason phrase of a status, for the bodies that name the status they answer.
const char* statusText(int status);

class Post {
  public:
    // The endpoint's next post: it counts for the faults that name the Nth request.
    Post(const httplib::Request& request, httplib::Response& response, Endpoint& endpoint,
         const Options& options);

    const httplib::Request& request() const { return request_; }
    httplib::Response& response() { return response_; }
    const RequestFaults& faults() const { return faults_; }
    // One line of the request log, after the endpoint's name.
    void log(const std::string& what) const;

    // Answered `status` without the body read, or the rest of it.
    void refuse(int status);
    // A status fault answers the post at once, doing nothing: whether one did.
    bool answeredByStatusFault();
    // The login the client sent is wrong (`where`: "the URL's", "the form's"): answered as the
    // endpoint answers a wrong login, the body left unread.
    void refuseLogin(const char* where);
    // Reads the form (see trial::readForm: the login fields are checked as they come, the body
    // bounded by --max-body, its fields held in `held`, the sql field sent to `sql` when given).
    FormRead readForm(const httplib::ContentReader& reader, BodyMemory::Share& held, Form& form,
                      const SqlStream* sql = nullptr);
    // Whether the body was read whole; otherwise the post is answered as the read ended.
    bool formWhole(FormRead read);
    // The echo fault answers the post with an error that quotes its script's last statement,
    // nothing stored: whether it did.
    bool answeredByEcho(const Form& form);
    // The endpoint's reply, logged, goes out after the faults that follow the commit.
    void reply(const Reply& reply);

  private:
    const httplib::Request& request_;
    httplib::Response& response_;
    const Endpoint& endpoint_;
    const Options& options_;
    const RequestFaults faults_;
};

}  // namespace trial
