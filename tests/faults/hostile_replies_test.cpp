// The program against a server that misbehaves: replies that drip, never end, break off, lie
// about their length, carry monstrous headers, are not HTTP, fail, redirect without end, or
// hold a packet too large or broken. Each must end the cycle with its message in bounded time
// and memory, and leave every bill unmarked.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "common/row_set.h"
#include "packet/writer.h"
#include "tests/faults/store_day.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_env.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;
using Peer = HostileServer::Peer;
using Behaviour = std::function<void(Peer&)>;

const std::vector<std::string> kArgs = {"B1", kFaultDay, "0"};
// Time-outs shortened for the tests: 2 s without any byte, 1 s for a started reply's first
// kilobyte.
// The largest reply taken is lowered from 1024 MB to 64 MB, so that the endless bodies end soon.
const std::vector<std::string> kShortTimeOuts = {"DATAUPLOAD_READ_TIMEOUT_MS=2000",
                                                 "DATAUPLOAD_SLOW_REPLY_MS=1000",
                                                 "DATAUPLOAD_MAX_REPLY_MB=64"};
// Without the time-outs a run would last as long as the server pleases; with them one takes from
// a tenth of a second to a few seconds (64 MB read, twice, for the endless bodies), more on a
// busy or sanitized build.
constexpr auto kBound = 40s;
// The most memory a run may hold. An endless body is read up to 64 MB, and such a run peaks
// near twice that. A sanitized build's figure also counts what AddressSanitizer keeps:
// freed blocks wait in its quarantine (256 MB by default) before their memory is used again,
// and the shadow adds an eighth. Still far below what an unbounded read would reach.
#ifdef DU_SANITIZED_BUILD
constexpr long kMemoryBoundKb = (256 + 256) * 1024;
#else
constexpr long kMemoryBoundKb = 256 * 1024;
#endif

// The hostile replies, each a way of answering one request.
Behaviour answer(const std::string& bytes) {
    return [bytes](Peer& peer) { peer.send(bytes); };
}

Behaviour drip() {
    return [](Peer& peer) {
        if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
        while (peer.pause(100ms) && peer.send("x")) {
        }
    };
}

// A reply that keeps the connection alive and never answers: its head, then a space every
// 400 ms.
Behaviour spacesWithoutEnd() {
    return [](Peer& peer) {
        if (!peer.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")) return;
        while (peer.pause(400ms) && peer.send(" ")) {
        }
    };
}

Behaviour endless(const std::string& head, const std::string& piece) {
    return [head, piece](Peer& peer) {
        if (!peer.send(head)) return;
        while (peer.send(piece)) {
        }
    };
}

Behaviour resetMidBody() {
    return [](Peer& peer) {
        peer.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'x'));
        peer.pause(50ms);
        peer.reset();
    };
}

Behaviour heldOpen(const std::string& bytes) {
    return [bytes](Peer& peer) {
        if (peer.send(bytes)) peer.pause(60s);
    };
}

std::string garbage() {
    std::string bytes;
    for (int i = 0; i < 4000; ++i) bytes += static_cast<char>((i * 131 + 7) % 256);
    return bytes + "\r\n\r\n";
}

const std::string kOneMegabyteHeader = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1 << 20, 'h') +
                                       "\r\nContent-Length: 7\r\n\r\nsuccess";
const std::string kRedirectToItself =
    "HTTP/1.1 302 Found\r\nLocation: /Vumo/ado/index.php\r\nContent-Length: 0\r\n\r\n";
const std::string kScriptRedirectToItself =
    "HTTP/1.1 302 Found\r\nLocation: /Vumo/ado/sql_scripts.php\r\nContent-Length: 0\r\n\r\n";
const std::string kServerError =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 7\r\n\r\nsuccess";
const std::string kEndlessHead = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
const std::string kEndlessChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kPiece(64 * 1024, 'y');
const std::string kChunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";

// The store's row as the server answers the store check.
std::string storePacket(StoreFixture& store) {
    RowSet rows;
    openDatabase(store.serverDbPath())
        ->query("select * from STOCK_ITEM where STOCK_ID = 'S001'", rows);
    return platform::writeDataPacket(rows);
}

struct Outcome {
    ProcessResult result;
    std::chrono::milliseconds took;
};

Outcome runAgainst(StoreFixture& store, const Behaviour& query, const Behaviour& other) {
    HostileServer server([&](Peer& peer) {
        // Queries go to index.php, redirected hops too; a run that fails never counts.
        const std::string& request = peer.request();
        if (request.substr(0, request.find("\r\n")).find("/index.php") != std::string::npos)
            query(peer);
        else
            other(peer);
    });
    store.writeGatewaySettings(server.port());
    const auto started = std::chrono::steady_clock::now();
    ProcessResult result = store.run(kArgs, kShortTimeOuts, 120s);
    return {std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)};
}

int billsMarked(StoreFixture& store) {
    return std::stoi(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'").at(0));
}

// The store check gets the hostile reply: the box names the query URL and the client's own
// reason, and the cycle ends there.
TEST(HostileReplies, ToTheStoreCheckEachEndsTheCycleWithItsReason) {
    StoreFixture store;
    fillStoreNight(store, 20, 6);
    const int markedBefore = billsMarked(store);
    const std::string packet = storePacket(store);
    const struct {
        const char* name;
        Behaviour reply;
        std::string reason;  // after "錯誤的連線: "; or the whole line when it starts "Error: "
    } cases[] = {
        {"drip: a byte every 100 ms", drip(), "Read timed out."},
        {"never-ending body", endless(kEndlessHead, kPiece),
         "The reply is too large (more than 64 MB)."},
        {"never-ending chunked body", endless(kEndlessChunkedHead, kChunk),
         "The reply is too large (more than 64 MB)."},
        {"reset mid-body", resetMidBody(), "Broken reply body: Connection reset by peer"},
        {"Content-Length too large, then closed",
         answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + packet),
         "Connection closed before the reply's body ended."},
        {"Content-Length too large, held open",
         heldOpen("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + packet), "Read timed out."},
        {"Content-Length too small: a cut packet",
         answer("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + packet),
         "Error: " + packet.substr(0, 40)},
        {"1 MB header line", answer(kOneMegabyteHeader),
         "A reply header line is longer than 65000 bytes."},
        {"garbage", answer(garbage()), "The reply is not HTTP."},
        {"500", answer(kServerError), "HTTP/1.1 500 Internal Server Error"},
        {"redirect loop", answer(kRedirectToItself), "Too many redirects (more than 15)."},
        {"huge packet announced",
         answer("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n<DATAPACKET"),
         "The reply is too large (more than 64 MB)."},
        {"malformed packet",
         answer(okReply("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=")),
         "Error: <DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname="},
        {"closed without a word", answer(""), "Connection closed without a reply."},
        {"silence", heldOpen(""), "Read timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runAgainst(store, c.reply, answer(okReply("success")));
        const ProcessResult& result = outcome.result;
        EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
        if (c.reason.rfind("Error: ", 0) == 0) {
            EXPECT_EQ(result.err, c.reason + "\n");
        } else {
            EXPECT_EQ(result.err.rfind("Message: http://127.0.0.1:", 0), 0u) << result.err;
            const std::string tail = "/Vumo/ado/index.php錯誤的連線: " + c.reason + "\n";
            EXPECT_TRUE(result.err.size() >= tail.size() &&
                        result.err.compare(result.err.size() - tail.size(), tail.size(), tail) == 0)
                << result.err;
        }
        EXPECT_LT(outcome.took, kBound);
        EXPECT_LT(result.status.maxRssKb, kMemoryBoundKb);
        EXPECT_EQ(billsMarked(store), markedBefore);
    }
}

// The store check passes; every script gets the hostile reply. The bills are not marked (they
// stay "W", sent again next time), pair 1 fails with its message, and the cycle ends.
TEST(HostileReplies, ToTheScriptsNothingIsMarkedAndTheUploadStops) {
    StoreFixture store;
    fillStoreNight(store, 20, 6);
    const int markedBefore = billsMarked(store);
    const Behaviour storeCheck = answer(okReply(storePacket(store)));
    const std::string problem = "Message: Connection problem! \n";
    const std::string failed = "Message: 銷售上傳失敗..!\n";
    const struct {
        const char* name;
        Behaviour reply;
        std::string err;
    } cases[] = {
        {"drip", drip(), problem + problem + failed},
        {"a space every 400 ms without end", spacesWithoutEnd(), problem + problem + failed},
        {"never-ending body", endless(kEndlessHead, kPiece), problem + problem + failed},
        {"reset mid-body", resetMidBody(), problem + problem + failed},
        {"Content-Length too small: \"success\" cut short",
         answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsuccess"), failed},
        {"1 MB header line", answer(kOneMegabyteHeader), problem + problem + failed},
        {"garbage", answer(garbage()), problem + problem + failed},
        {"500 whose body says success", answer(kServerError), problem + problem + failed},
        {"redirect loop", answer(kScriptRedirectToItself), problem + problem + failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runAgainst(store, storeCheck, c.reply);
        EXPECT_EQ(outcome.result.status.describe(), "exit 1");
        EXPECT_EQ(outcome.result.err, c.err);
        EXPECT_LT(outcome.took, kBound);
        EXPECT_LT(outcome.result.status.maxRssKb, kMemoryBoundKb);
        EXPECT_EQ(billsMarked(store), markedBefore) << "nothing may be marked";
        EXPECT_EQ(
            unmarkedBills(store),
            std::stoi(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'W'").at(0)))
            << "every pending bill is waiting to be sent again";
    }
}

// A script endpoint that keeps the connection alive while the script runs, as one that writes
// a space and flushes it now and then to notice a store that has gone: the trial server does
// the work, and a front sends its reply's head at once, then a space every 400 ms for 1.6 s
// (longer than the slow-reply window of 1 s), then the answer, to the end of the connection.
TEST(HostileReplies, AKeepAliveBeforeEachScriptsAnswerLetsTheNightThrough) {
    StoreFixture store;
    fillStoreNight(store, 20, 6);
    store.startServer();
    std::atomic<bool> stopping{false};
    HostileServer front([&](Peer& peer) {
        const std::string reply = roundTrip(store.serverPort(), peer.request(), stopping);
        const std::string& request = peer.request();
        if (request.substr(0, request.find("\r\n")).find("/sql_scripts.php") == std::string::npos) {
            peer.send(reply);
            return;
        }
        if (!peer.send(reply.substr(0, reply.find("\r\n")) + "\r\nContent-Type: text/html\r\n\r\n"))
            return;
        for (int i = 0; i < 4; ++i)
            if (!peer.pause(400ms) || !peer.send(" ")) return;
        peer.send(reply.substr(reply.find("\r\n\r\n") + 4));
    });
    store.writeGatewaySettings(front.port());
    const ProcessResult result = store.run(kArgs, kShortTimeOuts, 120s);
    stopping = true;
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
    EXPECT_EQ(result.err, "");
    expectNightArrivedWhole(store);
    // The reply as it came, keep-alive included.
    EXPECT_EQ(readFile(store.diagDir() + "/message.txt"), "    success\r\n");
}

}  // namespace
}  // namespace du::test
