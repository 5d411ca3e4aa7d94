// The HTTP client against a loopback server that records the exact request bytes and answers
// what each test chooses.
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "tests/support/hostile_server.h"
#include "tests/support/recording_server.h"

namespace platform {
namespace {

using du::test::okReply;
using du::test::RecordingServer;
using namespace std::chrono_literals;

// What the gateway sets; a short time-out so that a fault fails in seconds, not minutes.
HttpClientSettings gatewaySettings() {
    HttpClientSettings settings;
    settings.accept = "text/html, */*";
    settings.acceptEncoding = "big5";
    settings.userAgent = "Mozilla/4.0 (compatible; Indy Library)";
    settings.readTimeoutMs = 10000;
    return settings;
}

std::string headerLine(std::size_t length) {
    const std::string name = "X-Long: ";
    return name + std::string(length - name.size(), 'a') + "\r\n";
}

// Every byte value, repeated to `size`: nothing may be altered or lost on the way.
std::string allBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

std::string crlfLines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text of the NetworkError that `call` raises.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const du::NetworkError& error) {
        return error.what();
    }
    return "(no error)";
}

const std::string kContentType = "multipart/form-data; boundary=--------070124153012345";
constexpr char kBodyBytes[] =
    "----------070124153012345\r\n"
    "Content-Disposition: form-data; name=\"sql\"\r\n\r\n"
    "SELECT '\xA4\x40%' FROM T\0\xFF\r\n"
    "\r\n----------070124153012345--\r\n";
const std::string kBody(kBodyBytes, sizeof kBodyBytes - 1);

// Posts kBody to the server on `port`: the reply, or the text of the failure that ended it, and
// how long it took.
std::pair<std::string, std::chrono::steady_clock::duration> timedPost(HttpClient& client,
                                                                      int port) {
    const auto started = std::chrono::steady_clock::now();
    std::string text;
    try {
        text = client.post("http://127.0.0.1:" + std::to_string(port) + "/p", kContentType, kBody);
    } catch (const du::NetworkError& e) {
        text = e.what();
    }
    return {text, std::chrono::steady_clock::now() - started};
}

TEST(HttpClientPost, WritesEveryByteOfTheRequestInOrder) {
    RecordingServer server({okReply("reply")});
    HttpClient client(gatewaySettings());
    // Already encoded by the gateway: the client must add nothing, "#" and "%" included.
    const std::string target = "/Vumo/ado/sql_scripts.php?user_name%3DSYSDBA&pass_word%3Ds#%25";

    EXPECT_EQ(client.post(server.url(target), kContentType, kBody), "reply");

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], crlfLines({
                                        "POST " + target + " HTTP/1.0",
                                        "Host: 127.0.0.1:" + std::to_string(server.port()),
                                        "Content-Type: " + kContentType,
                                        "Content-Length: " + std::to_string(kBody.size()),
                                        "Accept: text/html, */*",
                                        "Accept-Encoding: big5",
                                        "User-Agent: Mozilla/4.0 (compatible; Indy Library)",
                                        "",
                                    }) + kBody);
}

// A body source's pieces, handed over one at a time.
class PiecesBody : public BodySource {
  public:
    explicit PiecesBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    std::uint64_t size() const override {
        std::uint64_t total = 0;
        for (const auto& piece : pieces_) total += piece.size();
        return total;
    }
    void rewind() override { next_ = 0; }
    std::string_view next() override {
        if (next_ == pieces_.size()) return {};
        return pieces_[next_++];
    }

  private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
};

// A body given a piece at a time: many small pieces and one larger than a socket takes at once
// go out in order as one body, and Content-Length is their sum.
TEST(HttpClientPost, ABodyInManyPiecesArrivesWhole) {
    RecordingServer server({okReply("ok")});
    HttpClient client(gatewaySettings());
    std::string joined;
    std::vector<std::string> pieces;
    for (int i = 1; i < 1000; ++i) pieces.push_back("piece " + std::to_string(i) + "%");
    pieces.push_back(std::string(3 << 20, 'x'));
    pieces.push_back("tail\r\n");
    for (const auto& piece : pieces) joined += piece;
    PiecesBody body(pieces);
    std::string reply;

    client.post(server.url("/p"), kContentType, body,
                [&](std::string_view piece) { reply.append(piece); });

    EXPECT_EQ(reply, "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_NE(request.find("Content-Length: " + std::to_string(joined.size()) + "\r\n"),
              std::string::npos);
    const std::size_t bodyStart = request.find("\r\n\r\n") + 4;
    EXPECT_TRUE(request.compare(bodyStart, std::string::npos, joined) == 0);
}

TEST(HttpClientPost, HostHeaderHasNoPortForPort80) {
    std::unique_ptr<RecordingServer> server;
    try {
        server =
            std::make_unique<RecordingServer>(std::vector<std::string>{okReply("a"), okReply("b")},
                                              RecordingServer::Options{.port = 80});
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "port 80 cannot be bound here: " << error.what();
    }
    HttpClient client(gatewaySettings());

    EXPECT_EQ(client.post("http://127.0.0.1:80/x", kContentType, "1"), "a");
    EXPECT_EQ(client.post("http://127.0.0.1/x", kContentType, "2"), "b");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests)
        EXPECT_TRUE(request.starts_with("POST /x HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type:"))
            << request;
}

TEST(HttpClientReply, BodyIsReturnedWhole) {
    const std::string big = allBytes(5 * 1024 * 1024);
    const struct {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"content length", okReply("<DATAPACKET>\xA4\x40</DATAPACKET>"),
         "<DATAPACKET>\xA4\x40</DATAPACKET>"},
        {"no content length: read to close",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nread to\r\nthe end",
         "read to\r\nthe end"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nsucce\r\n2\r\nss\r\n0\r\n\r\n",
         "success"},
        {"other 2xx status", "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", "ok"},
        {"empty body", okReply(""), ""},
        {"header line of 64000 bytes", okReply("body", headerLine(64000)), "body"},
        {"header line of exactly 65000 bytes", okReply("body", headerLine(65000)), "body"},
        {"several MB with content length", okReply(big), big},
        {"several MB read to close", "HTTP/1.0 200 OK\r\n\r\n" + big, big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server({c.reply});
        HttpClient client(gatewaySettings());
        const std::string body = client.post(server.url("/p"), kContentType, kBody);
        EXPECT_EQ(body.size(), c.body.size());
        EXPECT_TRUE(body == c.body);  // not EXPECT_EQ: a failure would print megabytes
    }
}

TEST(HttpClientReply, ErrorStatusesAndBrokenRepliesAreNetworkErrors) {
    const struct {
        const char* name;
        std::string reply;
        std::string text;
        bool exact;  // else `text` is a part of the error text
    } cases[] = {
        {"500: the status line, whatever the body",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 7\r\n\r\nsuccess",
         "HTTP/1.1 500 Internal Server Error", true},
        {"404 read to close", "HTTP/1.0 404 Not Found\r\n\r\n<html>success</html>",
         "HTTP/1.0 404 Not Found", true},
        {"redirect without a location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 302 Found", true},
        {"header line of 65001 bytes", okReply("body", headerLine(65001)), "longer than 65000",
         false},
        {"header line of 70000 bytes", okReply("body", headerLine(70000)), "longer than 65000",
         false},
        {"not HTTP", "<html>hello</html>\r\n\r\n", "not HTTP", false},
        {"closed without an answer", "", "closed", false},
        {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Le", "closed", false},
        {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "closed",
         false},
        {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n",
         "reply body", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server({c.reply});
        HttpClient client(gatewaySettings());
        const std::string text =
            failureOf([&] { client.post(server.url("/p"), kContentType, kBody); });
        if (c.exact)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_TRUE(contains(text, c.text)) << text;
    }
}

// A refused status keeps what a server says of its refusal: the status, when to come back,
// and the start of the body, which often holds the real reason. The text stays the status line.
TEST(HttpClientReply, ARefusedStatusCarriesItsRetryAfterAndTheStartOfItsBody) {
    const std::string big = allBytes(5000);
    const struct {
        const char* name;
        std::string reply;
        RecordingServer::Options options;
        std::string statusLine;
        unsigned status;
        std::string retryAfter;
        std::string bodyStart;
    } cases[] = {
        {"503 with Retry-After",
         "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3\r\nContent-Length: 4\r\n\r\nbusy",
         {},
         "HTTP/1.1 503 Service Unavailable",
         503,
         "3",
         "busy"},
        {"a long body: its first 2 KB",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5000\r\n\r\n" + big,
         {},
         "HTTP/1.1 500 Internal Server Error",
         500,
         "",
         big.substr(0, 2048)},
        {"chunked, a date to come back",
         "HTTP/1.1 429 Too Many Requests\r\nRetry-After: Wed, 21 Oct 2099 07:28:00 GMT\r\n"
         "Transfer-Encoding: chunked\r\n\r\n4\r\nslow\r\n5\r\n down\r\n0\r\n\r\n",
         {},
         "HTTP/1.1 429 Too Many Requests",
         429,
         "Wed, 21 Oct 2099 07:28:00 GMT",
         "slow down"},
        // No time-out would end this body's wait: the client's own bound on it must.
        {"a body that stalls: what came",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n0123456789",
         {.holdOpenAfterReply = 10min},
         "HTTP/1.1 500 Internal Server Error",
         500,
         "",
         "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server({c.reply}, c.options);
        HttpClient client(gatewaySettings());
        client.settings().readTimeoutMs = 0;
        client.settings().slowReplyMs = 0;
        try {
            client.post(server.url("/p"), kContentType, kBody);
            ADD_FAILURE() << "no error";
        } catch (const du::NetworkError& e) {
            EXPECT_EQ(e.what(), c.statusLine);
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.retryAfter(), c.retryAfter);
            EXPECT_TRUE(e.bodyStart() == c.bodyStart) << e.bodyStart().size() << " bytes";
        }
    }
}

// A window shows where a big request stands: the bytes sent grow to the body's size, then the
// time the reply is awaited, and the reply's head ends it.
TEST(HttpClientReply, ProgressFollowsTheRequestAndTheWaitForItsReply) {
    const std::string script = allBytes(5 << 20);
    RecordingServer server({okReply("done")}, {.delayBeforeReply = 1500ms});
    HttpClient client(gatewaySettings());
    client.settings().waitSliceMs = 20;
    std::vector<HttpProgress> seen;
    client.settings().onProgress = [&seen](const HttpProgress& p) { seen.push_back(p); };

    EXPECT_EQ(client.post(server.url("/p"), kContentType, script), "done");

    ASSERT_FALSE(seen.empty());
    std::uint64_t lastSent = 0;
    bool awaited = false;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].replied);
        EXPECT_GE(seen[i].sent, lastSent) << "the bytes sent went back";
        lastSent = seen[i].sent;
        if (seen[i].size > 0) {
            EXPECT_EQ(seen[i].size, script.size());
        }
        if (seen[i].awaited > 0ms) {
            awaited = true;
            EXPECT_EQ(seen[i].sent, script.size()) << "awaited before the request was out";
        }
    }
    EXPECT_TRUE(awaited) << "the held reply was never awaited";
    EXPECT_TRUE(seen.back().replied);
    EXPECT_EQ(seen.back().sent, script.size());
}

TEST(HttpClientReply, NoDataWithinTheReadTimeOutIsAnError) {
    const struct {
        const char* name;
        std::string reply;
        RecordingServer::Options options;
    } cases[] = {
        {"no answer at all", okReply("late"), {.delayBeforeReply = 60s}},
        {"body stalls",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         {.holdOpenAfterReply = 60s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server({c.reply}, c.options);
        HttpClient client(gatewaySettings());
        client.settings().readTimeoutMs = 300;
        const std::string text =
            failureOf([&] { client.post(server.url("/p"), kContentType, kBody); });
        EXPECT_TRUE(contains(text, "timed out")) << text;
    }
}

// A started reply must keep coming: fewer than slowReplyBytes in a slowReplyMs window is a
// read time-out, even though each byte arrives well within the per-read time-out. A reply
// that keeps its pace, or a server that thinks long before it answers, is waited for.
TEST(HttpClientReply, AReplyThatDripsTimesOutWhileASlowButSteadyOneArrives) {
    using du::test::HostileServer;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n";
    const struct {
        const char* name;
        std::chrono::milliseconds thinking;  // before the first byte
        std::size_t piece;                   // bytes every 20 ms after the head
        bool timesOut;
    } cases[] = {
        {"a byte every 20 ms", 0ms, 1, true},
        {"ten bytes every 20 ms", 0ms, 10, false},
        {"long thought, then at once", 900ms, 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer::Peer& peer) {
            if (!peer.pause(c.thinking) || !peer.send(head)) return;
            for (std::size_t sent = 0; sent < 400; sent += c.piece)
                if (!peer.pause(20ms) || !peer.send(std::string(c.piece, 'x'))) return;
        });
        HttpClient client(gatewaySettings());
        client.settings().readTimeoutMs = 10000;
        client.settings().slowReplyMs = 500;
        client.settings().slowReplyBytes = 100;
        const auto [text, took] = timedPost(client, server.port());
        if (c.timesOut) {
            EXPECT_EQ(text, "Read timed out.");
            EXPECT_LT(took, 5000ms) << "the window, not the per-read time-out, ends it";
        } else {
            EXPECT_EQ(text, std::string(400, 'x'));
        }
    }
}

// Before its answer a server may keep the connection alive with white space, as an endpoint
// does that writes a space now and then to notice a client that has gone: judged by the read
// time-out alone, not by the slow-reply window, and kept in the reply as it came. A keep-alive
// without end still ends, by its bytes or by its time; an answer that has begun drips no
// longer than the window allows.
TEST(HttpClientReply, WhiteSpaceBeforeTheAnswerKeepsItAliveWithinItsBounds) {
    using du::test::HostileServer;
    using Peer = HostileServer::Peer;
    const std::string closed = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // `pieces` every `every` ms after `head`, then `answer`; a count of -1: without end.
    const auto keepAlive = [](std::string head, std::string piece, int pieces,
                              std::chrono::milliseconds every, std::string answer) {
        return [=](Peer& peer) {
            if (!peer.send(head)) return;
            for (int i = 0; pieces < 0 || i < pieces; ++i)
                if (!peer.pause(every) || !peer.send(piece)) return;
            peer.send(answer);
        };
    };
    const struct {
        const char* name;
        std::function<void(Peer&)> reply;
        std::string expected;  // the body, or the error's text
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    } cases[] = {
        // Settings below: read time-out 1 s, window 300 ms for 100 bytes, keep-alive 6 s.
        {"a space every 600 ms for 2.4 s, then the answer",
         keepAlive(closed, " ", 4, 600ms, "success"), "    success", 2000ms, 5000ms},
        {"lines of spaces and tabs, chunked",
         keepAlive(chunked, "3\r\n \t\n\r\n", 3, 600ms, "7\r\nsuccess\r\n0\r\n\r\n"),
         " \t\n \t\n \t\nsuccess", 1500ms, 5000ms},
        {"the head, then silence past the window, then the answer",
         keepAlive(closed, "", 1, 800ms, "success"), "success", 700ms, 5000ms},
        {"a space every 600 ms without end", keepAlive(closed, " ", -1, 600ms, ""),
         "Read timed out.", 5000ms, 9000ms},
        {"more white space than the keep-alive takes",
         keepAlive(closed, std::string(70 * 1024, ' '), -1, 100ms, ""), "Read timed out.", 0ms,
         3000ms},
        {"a space, then nothing for longer than the read time-out",
         keepAlive(closed, " ", 1, 1500ms, "success"), "Read timed out.", 900ms, 3000ms},
        {"the answer begun, then a byte every 100 ms",
         keepAlive(closed + "  s", "u", -1, 100ms, ""), "Read timed out.", 0ms, 3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.reply);
        HttpClient client(gatewaySettings());
        client.settings().readTimeoutMs = 1000;
        client.settings().slowReplyMs = 300;
        client.settings().slowReplyBytes = 100;
        const auto [text, took] = timedPost(client, server.port());
        EXPECT_EQ(text, c.expected);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
    }
}

// A chunked body whose pieces arrive cut inside the chunks' heads and ends: what has arrived is
// kept until the rest comes, and the body is read whole.
TEST(HttpClientReply, AChunkedBodyCutAnywhereOnTheWayIsReadWhole) {
    using du::test::HostileServer;
    const std::vector<std::string> pieces = {
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5",
        "\r",
        "\nsuc",
        "ce\r\n",
        "2\r\nss",
        "\r\n0",
        "\r\n\r",
        "\n"};
    HostileServer server([&](HostileServer::Peer& peer) {
        for (const std::string& piece : pieces)
            if (!peer.send(piece) || !peer.pause(30ms)) return;
    });
    HttpClient client(gatewaySettings());
    client.settings().readTimeoutMs = 10000;
    EXPECT_EQ(client.post("http://127.0.0.1:" + std::to_string(server.port()) + "/p", kContentType,
                          kBody),
              "success");
}

// A window handles its messages while the client waits: whileWaiting runs through a held
// reply, and the exchange is the one a client without it makes, byte for byte, time-out
// included.
TEST(HttpClientReply, WhileWaitingRunsThroughTheWaitAndChangesNothingSent) {
    const std::string script = allBytes(3 << 20) + "%%";  // more than a socket takes at once
    const struct {
        const char* name;
        RecordingServer::Options options;
        int readTimeoutMs;
        std::string outcome;
    } cases[] = {
        {"a reply held for a while", {.delayBeforeReply = 600ms}, 10000, "held"},
        {"no reply within the time-out", {.delayBeforeReply = 60s}, 400, "Read timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> requests;
        int calls = 0;
        for (const bool waitingInSlices : {false, true}) {
            RecordingServer server({okReply("held")}, c.options);
            HttpClient client(gatewaySettings());
            client.settings().readTimeoutMs = c.readTimeoutMs;
            if (waitingInSlices) {
                client.settings().waitSliceMs = 20;
                client.settings().whileWaiting = [&calls] { ++calls; };
            }
            std::string outcome;
            try {
                outcome = client.post(server.url("/p"), kContentType, script);
            } catch (const du::NetworkError& e) {
                outcome = e.what();
            }
            EXPECT_EQ(outcome, c.outcome) << "waiting in slices: " << waitingInSlices;
            ASSERT_EQ(server.requests().size(), 1u);
            // The servers' ports differ, in the Host header only.
            std::string request = server.requests()[0];
            const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
            ASSERT_NE(request.find(host), std::string::npos);
            requests.push_back(request.replace(request.find(host), host.size(), "Host: -\r\n"));
        }
        EXPECT_GT(calls, 0);
        EXPECT_TRUE(requests[0] == requests[1]) << "the request differs";
    }
}

TEST(HttpClientReply, AReplyLargerThanTheClientHoldsSaysSo) {
    const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc";
    RecordingServer server({huge});
    HttpClient client(gatewaySettings());
    EXPECT_EQ(failureOf([&] { client.post(server.url("/p"), kContentType, kBody); }),
              "The reply is too large (more than 1024 MB).");
}

TEST(HttpClientConnect, RefusedConnectionNamesTheRefusalNotTheTarget) {
    du::test::RefusingPort port;
    HttpClient client(gatewaySettings());
    const std::string text = failureOf([&] {
        client.post("http://127.0.0.1:" + std::to_string(port.port()) +
                        "/Vumo/ado/index.php?user_name=SYSDBA&password=secret",
                    kContentType, kBody);
    });
    EXPECT_TRUE(contains(text, "refused")) << text;
    EXPECT_FALSE(contains(text, "secret")) << text;
}

TEST(HttpClientConnect, UnusableUrlsFailBeforeAnyConnection) {
    const char* urls[] = {
        "https://127.0.0.1/x?password=secret",
        "ftp://127.0.0.1/x?password=secret",
        "http://127.0.0.1:99999/x?password=secret",
        "http://127.0.0.1:8o/x?password=secret",
        "http:///x?password=secret",
        "http://user:secret@127.0.0.1/x",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        HttpClient client(gatewaySettings());
        const std::string text = failureOf([&] { client.post(url, kContentType, kBody); });
        EXPECT_NE(text, "(no error)");
        EXPECT_FALSE(contains(text, "secret")) << text;
    }
}

TEST(HttpClientCookies, ASetCookieGoesBackOnLaterPostsUntilRemoved) {
    const std::string accepted =
        "Set-Cookie: sid=abc; Path=/\r\n"
        "Set-Cookie: lang=zh-TW; path=/Vumo; HttpOnly\r\n"
        "Set-Cookie: other=1; Path=/Elsewhere\r\n";
    const std::string removed =
        "Set-Cookie: sid=gone; Path=/; Max-Age=0\r\n"
        "Set-Cookie: lang=gone; Path=/Vumo; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n";
    RecordingServer server(
        {okReply("1", accepted), okReply("2"), okReply("3", removed), okReply("4")});
    const std::string localhostUrl =
        "http://localhost:" + std::to_string(server.port()) + "/Vumo/ado/index.php";
    HttpClient client(gatewaySettings());

    client.post(server.url("/Vumo/ado/index.php"), kContentType, "a");
    client.post(localhostUrl, kContentType, "b");  // another host
    client.post(server.url("/Vumo/ado/sql_scripts.php?user_name%3DSYSDBA"), kContentType, "c");
    client.post(server.url("/Vumo/ado/index.php"), kContentType, "d");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(contains(requests[0], "Cookie")) << requests[0];
    EXPECT_FALSE(contains(requests[1], "Cookie")) << requests[1];
    // The longer path first; the cookie header comes last.
    EXPECT_TRUE(contains(requests[2],
                         "(compatible; Indy Library)\r\n"
                         "Cookie: lang=zh-TW; sid=abc\r\n\r\nc"))
        << requests[2];
    EXPECT_FALSE(contains(requests[3], "Cookie")) << requests[3];
}

TEST(HttpClientCookies, PathAndExpiryDecideWhatIsSent) {
    using Clock = CookieJar::Clock;
    const Clock::time_point now = std::chrono::sys_days{std::chrono::year{2020} / 1 / 1};
    const struct {
        const char* setCookie;
        const char* takenFor;  // the path of the request whose reply set it
        const char* sentTo;
        const char* header;
    } cases[] = {
        {"x=new; Path=/", "/a/b", "/any", "x=new"},  // replaces x=old
        {"x=new; Path=/; Max-Age=0", "/", "/", ""},
        {"x=new; Path=/; Max-Age=-1", "/", "/", ""},
        {"x=new; Path=/; Max-Age=60", "/", "/", "x=new"},
        {"x=new; Path=/; Expires=Wed, 01 Jan 2015 00:00:00 GMT", "/", "/", ""},
        {"x=new; Path=/; expires=Sunday, 06-Nov-94 08:49:37 GMT", "/", "/", ""},
        {"x=new; Path=/; Expires=Sun Nov  6 08:49:37 2044", "/", "/", "x=new"},
        {"x=new; Path=/; Expires=Sunday, 06-Nov-44 08:49:37 GMT", "/", "/", "x=new"},
        {"x=new; Path=/; Max-Age=60; Expires=Wed, 01 Jan 2015 00:00:00 GMT", "/", "/", "x=new"},
        {"x=new; Path=/; Expires=never", "/", "/", "x=new"},
        {"x=new; Path=/a", "/", "/a/b", "x=new; x=old"},
        {"x=new; Path=/a", "/", "/ab", "x=old"},
        {"x=new; Path=/a/", "/", "/a", "x=old"},
        {"x=new", "/Vumo/ado/index.php", "/Vumo/ado/sql_scripts.php", "x=new; x=old"},
        {"x=new", "/Vumo/ado/index.php", "/Vumo/other", "x=old"},
        {"no equals sign; Path=/", "/", "/", "x=old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setCookie);
        CookieJar jar;
        jar.take("127.0.0.1", "/", "x=old; Path=/", now);
        jar.take("127.0.0.1", c.takenFor, c.setCookie, now);
        EXPECT_EQ(jar.header("127.0.0.1", c.sentTo, now), c.header);
    }

    CookieJar jar;
    jar.take("Store.Example", "/", "x=1; Max-Age=60", now);
    EXPECT_EQ(jar.header("store.example", "/", now), "x=1");
    EXPECT_EQ(jar.header("other.example", "/", now), "");
    EXPECT_EQ(jar.header("store.example", "/", now + std::chrono::seconds(61)), "");
}

TEST(HttpClientRedirect, FollowsTheLocationWithTheMethodTheStatusAsks) {
    const struct {
        int status;
        const char* location;  // "{port}" stands for the server's port
        const char* requestLine;
        bool repeatsPost;
    } cases[] = {
        {301, "/moved", "GET /moved HTTP/1.0", false},
        {302, "http://127.0.0.1:{port}/abs?q=1", "GET /abs?q=1 HTTP/1.0", false},
        {303, "next.php?x=1", "GET /Vumo/ado/next.php?x=1 HTTP/1.0", false},
        {307, "/again", "POST /again HTTP/1.0", true},
        {308, "/again", "POST /again HTTP/1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        int served = 0;
        RecordingServer server([&](const std::string&) {
            if (served++ > 0) return okReply("final");
            std::string location = c.location;
            if (const auto at = location.find("{port}"); at != std::string::npos)
                location.replace(at, 6, std::to_string(server.port()));
            return "HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " + location +
                   "\r\nSet-Cookie: hop=1; Path=/\r\nContent-Length: 0\r\n\r\n";
        });
        HttpClient client(gatewaySettings());

        EXPECT_EQ(
            client.post(server.url("/Vumo/ado/index.php?user_name=SYSDBA"), kContentType, kBody),
            "final");

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        const std::string& hop = requests[1];
        EXPECT_TRUE(hop.starts_with(std::string(c.requestLine) + "\r\nHost: 127.0.0.1:" +
                                    std::to_string(server.port()) + "\r\n"))
            << hop;
        EXPECT_TRUE(contains(hop, "\r\nCookie: hop=1\r\n")) << hop;
        if (c.repeatsPost) {
            EXPECT_TRUE(
                contains(hop, "\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n"))
                << hop;
            EXPECT_TRUE(hop.ends_with("\r\n\r\n" + kBody)) << hop;
        } else {
            EXPECT_FALSE(contains(hop, "Content-")) << hop;
            EXPECT_TRUE(hop.ends_with("\r\n\r\n")) << hop;
        }
    }
}

TEST(HttpClientRedirect, FollowsAtMostMaxRedirects) {
    const struct {
        int redirects;  // answered before the final 200
        bool handleRedirects;
        std::string outcome;  // the body, or the error text
        std::size_t requests;
    } cases[] = {
        {3, true, "done", 4},
        {4, true, "Too many redirects (more than 3).", 4},
        {1, false, "HTTP/1.1 302 Found", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirects);
        std::vector<std::string> replies(
            c.redirects, "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
        replies.push_back(okReply("done"));
        RecordingServer server(replies);
        HttpClient client(gatewaySettings());
        client.settings().maxRedirects = 3;
        client.settings().handleRedirects = c.handleRedirects;

        std::string outcome;
        const std::string error =
            failureOf([&] { outcome = client.post(server.url("/start"), kContentType, kBody); });
        EXPECT_EQ(outcome.empty() ? error : outcome, c.outcome);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

}  // namespace
}  // namespace platform
