// A request's connection, which the HTTP library does not hand to its handlers: found by its
// two ends, asked whether its client has gone, and ended once a reply went out before the
// request's body was read.
#pragma once

#include <httplib.h>

namespace trial {

// The socket of the request's connection: the one the connection watch knows, else the one
// of this process's sockets with the request's local port and remote address and port. -1
// when none is found.
int connectionOf(const httplib::Request& request);
// The same, always found by the connection's two ends.
int connectionByEnds(const httplib::Request& request);

// Whether the client of this connection has gone. The client sends its whole request and then
// only waits for the reply (one request per connection): anything the connection has to read
// now is its end, an orderly close (a killed program's socket is closed by its system) or a
// reset, never more request bytes. A connection not found counts as present.
bool clientGone(int fd);

// A refusal that leaves the body unread. An HTTP/1.1 client is told that the connection ends;
// an HTTP/1.0 one expects it anyway, and its reply stays as it was. Once the reply is out, the
// connection ends (see followRequests).
void leaveBodyUnread(const httplib::Request& request, httplib::Response& response);

// Tells the connection watch of each request's head and reply, and ends a connection whose
// reply left the body unread after the reply: no more is sent, and what the client still sends
// is read past, for a bounded time, so that a client that writes its whole body before it reads
// gets the reply instead of a reset.
void followRequests(httplib::Server& server);

}  // namespace trial
