#include "trial/post_handler.h"

#include <cstdlib>

#include "trial/connections.h"
#include "trial/server_log.h"
#include "trial/url_login.h"

namespace trial {

PostHandler::PostHandler(const Options& options, AttachmentPool& pool)
    : options_(options),
      pool_(pool),
      bodyMemory_(options.bodyMemoryBytes()),
      scripts_(options, pool, bodyMemory_),
      endpoints_{
          {"/Vumo/" + options.driver + "/index.php", &query_},
          {"/Vumo/" + options.driver + "/sql_scripts.php", &script_},
      } {}

void PostHandler::serve(httplib::Server& server) {
    followRequests(server);
    server.Post(
        ".*", [this](const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader) { answer(request, response, reader); });
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(
                std::to_string(response.status) + " " + statusText(response.status), "text/html");
        }
        logLine(request.method + " " + request.path + ": " + std::to_string(response.status));
    });
}

void PostHandler::answer(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader) {
    const auto found = endpoints_.find(request.path);
    if (found == endpoints_.end()) {
        leaveBodyUnread(request, response);
        response.status = 404;  // answered and logged by the error handler
        return;
    }
    const std::string length = request.get_header_value("Content-Length");
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > options_.maxBodyBytes()) {
        leaveBodyUnread(request, response);
        response.status = 413;
        return;
    }
    Post post(request, response, *found->second, options_);
    if (post.answeredByStatusFault()) return;
    if (urlLogin(request.target, options_.settings.user, options_.settings.password) ==
        UrlLogin::Wrong) {
        post.refuseLogin("the URL's");
        return;
    }
    if (found->second == &script_)
        scripts_.answer(post, reader);
    else
        answerQuery(post, reader);
}

void PostHandler::answerQuery(Post& post, const httplib::ContentReader& reader) {
    Form form;
    BodyMemory::Share held(bodyMemory_);
    if (!post.formWhole(post.readForm(reader, held, form)) || post.answeredByEcho(form)) return;
    const Reply reply = trial::answerQuery(options_.settings, form, pool_);
    if (const Fault* delay = post.faults().find(Fault::Kind::Delay))
        post.faults().hold(*delay, "holding the reply");
    post.reply(reply);
}

}  // namespace trial
