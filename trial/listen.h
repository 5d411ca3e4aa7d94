// Where the trial server listens: HTTP, or HTTPS with --cert and --key, on a loopback port, its
// connections served by the workers of a connection watch.
#pragma once

#include <httplib.h>

#include <memory>

#include "trial/connection_watch.h"
#include "trial/options.h"

namespace trial {

// Null, logged, when the certificate or its key cannot be read.
std::unique_ptr<httplib::Server> newServer(const Options& options);

class Listener {
  public:
    // Sets the server's connections up: served by the watch's workers, bounded in time as the
    // options say, the port refused when in use instead of shared.
    Listener(httplib::Server& server, const Options& options);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds --port, or a free port with 0, with a queue long enough for a chain's closing. The
    // port; 0 or less, logged, when it cannot be had.
    int bind();
    // Prints the port as the first line of standard output, and logs what is served and the
    // faults to commit.
    void announce(int port) const;

  private:
    httplib::Server& server_;
    const Options& options_;
    ConnectionWatch watch_;
    int listening_ = -1;
};

}  // namespace trial
