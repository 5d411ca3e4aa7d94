// The trial server: the central server's query and script endpoints on a loopback port, run on
// a Firebird database, for tests, demos and benchmarks. Prints the port it listens on as its
// first line, logs one line per request to standard error, and ends on SIGTERM or SIGINT.
#include <httplib.h>

#include <chrono>
#include <memory>

#include "trial/endpoints.h"
#include "trial/listen.h"
#include "trial/options.h"
#include "trial/post_handler.h"
#include "trial/stopping.h"

int main(int argc, char** argv) {
    const trial::Options options = trial::parseOptions(argc, argv);
    trial::StopOnSignal stopper;  // before any thread starts

    trial::AttachmentPool pool(options.settings.database,
                               std::chrono::milliseconds(options.idleCloseMs));
    const std::unique_ptr<httplib::Server> server = trial::newServer(options);
    if (!server) return 1;
    trial::Listener listener(*server, options);
    trial::PostHandler posts(options, pool);
    posts.serve(*server);

    const int port = listener.bind();
    if (port <= 0) return 1;
    listener.announce(port);
    stopper.watch(*server);
    const bool listened = server->listen_after_bind();
    stopper.join();
    return listened ? 0 : 1;
}
