// The trial server's two endpoints over HTTP. A post is routed by its path, and refused before
// its body is read when it is larger than --max-body, when a fault answers it or when its URL
// carries a wrong login; otherwise its endpoint answers it.
#pragma once

#include <httplib.h>

#include <map>
#include <string>

#include "trial/body_memory.h"
#include "trial/endpoints.h"
#include "trial/options.h"
#include "trial/post.h"
#include "trial/script_endpoint.h"

namespace trial {

class PostHandler {
  public:
    PostHandler(const Options& options, AttachmentPool& pool);
    PostHandler(const PostHandler&) = delete;
    PostHandler& operator=(const PostHandler&) = delete;

    // Answers the server's posts; what the server refuses otherwise (no such page, a method
    // other than POST) gets a body that names its status; every request is followed to its
    // connection's end (see followRequests).
    void serve(httplib::Server& server);

  private:
    void answer(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader);
    void answerQuery(Post& post, const httplib::ContentReader& reader);

    const Options& options_;
    AttachmentPool& pool_;
    BodyMemory bodyMemory_;
    ScriptEndpoint scripts_;
    Endpoint query_{"index.php", "query", queryLoginFailed};
    Endpoint script_{"sql_scripts.php", "script", scriptLoginFailed};
    const std::map<std::string, Endpoint*> endpoints_;
};

}  // namespace trial
