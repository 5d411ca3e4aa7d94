#include "trial/post.h"

#include <sys/socket.h>

#include <map>

#include "trial/connection_watch.h"
#include "trial/connections.h"
#include "trial/server_log.h"

namespace trial {

const char* statusText(int status) {
    static const std::map<int, const char*> texts = {
        {400, "Bad Request"},       {404, "Not Found"},           {405, "Method Not Allowed"},
        {413, "Payload Too Large"}, {503, "Service Unavailable"}, {500, "Internal Server Error"}};
    const auto found = texts.find(status);
    return found == texts.end() ? "Error" : found->second;
}

Post::Post(const httplib::Request& request, httplib::Response& response, Endpoint& endpoint,
           const Options& options)
    : request_(request),
      response_(response),
      endpoint_(endpoint),
      options_(options),
      faults_(options.faults, endpoint.kind, endpoint.name, ++endpoint.requests) {}

void Post::log(const std::string& what) const {
    logLine(std::string(endpoint_.name) + ": " + what);
}

void Post::refuse(int status) {
    leaveBodyUnread(request_, response_);
    response_.status = status;
}

bool Post::answeredByStatusFault() {
    const Fault* status = faults_.find(Fault::Kind::Status);
    if (status == nullptr) return false;
    faults_.log(*status, "answered without doing anything");
    refuse(status->value);
    response_.set_content(std::to_string(status->value) + " " + statusText(status->value),
                          "text/html");
    return true;
}

void Post::refuseLogin(const char* where) {
    const Reply refused = endpoint_.loginFailed();
    log(refused.outcome + " (" + where + "), the body left unread");
    refuse(200);  // the library marks a body it stopped reading as bad
    response_.set_content(refused.body, "text/html");
}

FormRead Post::readForm(const httplib::ContentReader& reader, BodyMemory::Share& held, Form& form,
                        const SqlStream* sql) {
    const FormRead read = trial::readForm(
        request_, reader, options_.maxBodyBytes(), held,
        [this](const Form& sent) { return !loggedIn(options_.settings, sent); }, form,
        [](std::size_t bytes) { ConnectionWatch::bodyArrived(bytes); }, sql);
    ConnectionWatch::bodyEnded();
    return read;
}

bool Post::formWhole(FormRead read) {
    switch (read) {
        case FormRead::Whole:
            break;
        case FormRead::LoginRefused:
            refuseLogin("the form's");
            return false;
        case FormRead::TooLarge:
            refuse(413);
            return false;
        case FormRead::NoRoom:
        case FormRead::Stopped:
            refuse(503);
            return false;
        case FormRead::Broken:
            leaveBodyUnread(request_, response_);
            if (response_.status < 400) response_.status = 400;
            return false;
    }
    return true;
}

bool Post::answeredByEcho(const Form& form) {
    const Fault* echo = faults_.find(Fault::Kind::EchoError);
    if (echo == nullptr) return false;
    faults_.log(*echo, "answered with an error that quotes the last statement");
    response_.set_content(echoedError(form.sql), "text/html");
    return true;
}

void Post::reply(const Reply& reply) {
    log(reply.outcome);
    if (const Fault* late = faults_.find(Fault::Kind::DelayReply))
        faults_.hold(*late, "holding the reply after the commit");
    if (const Fault* drop = faults_.find(Fault::Kind::DropAfterCommit)) {
        faults_.log(*drop, "closing the connection without a reply");
        const int fd = connectionByEnds(request_);
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    response_.set_content(reply.body, "text/html");
}

}  // namespace trial
