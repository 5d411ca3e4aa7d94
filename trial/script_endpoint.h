// The script endpoint over HTTP: a script past the ones run at once is sent home with a time to
// come back before its body is read; one let in runs as its body arrives and commits once the
// body is whole, or stops and rolls back when its client has gone or the server stops.
#pragma once

#include <httplib.h>

#include "trial/admission.h"
#include "trial/body_memory.h"
#include "trial/endpoints.h"
#include "trial/options.h"
#include "trial/post.h"

namespace trial {

class ScriptEndpoint {
  public:
    ScriptEndpoint(const Options& options, AttachmentPool& pool, BodyMemory& bodyMemory);
    ScriptEndpoint(const ScriptEndpoint&) = delete;
    ScriptEndpoint& operator=(const ScriptEndpoint&) = delete;

    // Answers a post whose URL carries no wrong login.
    void answer(Post& post, const httplib::ContentReader& reader);

  private:
    class Posted;

    const Options& options_;
    AttachmentPool& pool_;
    BodyMemory& bodyMemory_;
    StoreQueue stores_;
    ScriptAdmission admission_;
};

}  // namespace trial
