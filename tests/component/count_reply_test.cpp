// The count replies of the day's verification, against a loopback peer: counted as they
// arrive and written to the reply file as they arrive, never held. The figures and the file
// are those of the whole reply, a refused reply is shown whole with why it was refused, and a
// reply cut short leaves the reply file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/errors.h"
#include "gateway/FrmDataModHttp.h"
#include "tests/support/recorded_dialogs.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_env.h"

namespace du {
namespace {

using test::okReply;
using test::RecordedDialogs;
using test::RecordingServer;

struct Gateway {
    explicit Gateway(int port) {
        setenv("DATAUPLOAD_DIAG_DIR", dir.path().c_str(), 1);
        test::writeFile(dir.file("httpset.ini"),
                        "[set]\nport=" + std::to_string(port) + "\npassword=pw\n");
        module.DataModuleCreate();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    test::TempDir dir;
    RecordedDialogs dialogs;
    TDataModHttp module{dialogs, dir.path()};
};

// A count reply of `rows` rows as the server writes it, `last` standing for the last row.
std::string countPacket(int rows, const std::string& last = "") {
    std::string packet =
        "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"SAL_DATE\" fieldtype=\"string\" WIDTH=\"10\"/>"
        "<FIELD attrname=\"SAL_NO\" fieldtype=\"string\" WIDTH=\"16\"/>"
        "<FIELD attrname=\"N\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (int i = 0; i < rows; ++i)
        packet += "<ROW SAL_DATE=\"2026/12/15\" SAL_NO=\"01" + std::to_string(1000000 + i) + "\"/>";
    return packet + last + "</ROWDATA></DATAPACKET>";
}

// A refused reply's box shows the reply whole and then why it was refused (the server's own
// error text alone: it says why itself); an empty reply's box says that it was empty.
TEST(RemoteCount, TheWholeReplyIsCountedAndKeptOrShownWholeWithItsReason) {
    const struct {
        const char* what;
        std::string reply;
        std::optional<std::size_t> rows;  // none: refused
        std::string reason;               // what the box says after the reply
    } cases[] = {
        {"many pieces of rows", countPacket(60000), 60000, ""},
        {"a shape only the whole reader takes", countPacket(3, "<!-- x --><ROW/>"), 4, ""},
        {"an error reply", "<RESULT>table unknown</RESULT>", std::nullopt, ""},
        {"a bad value in the last row", countPacket(60000, "<ROW N=\"7x\"/>"), std::nullopt,
         "\r\n(The server's reply to the count query was refused: Invalid value '7x' for field "
         "N.)"},
        {"cut inside a row", countPacket(60000).substr(0, 500000), std::nullopt,
         "\r\n(The server's reply to the count query was refused: the reply ends after 500000 "
         "bytes, before the data packet does: it was cut short (Not a data packet: "},
        {"empty", "", std::nullopt,
         "The server's reply to the count query is empty: it holds no data packet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingServer server(std::vector<std::string>{okReply(c.reply)});
        Gateway gateway(server.port());
        RowSet rows;
        try {
            gateway.module.OpenRemoteCount(rows, "select SAL_DATE, SAL_NO from POS_SUB");
            ASSERT_TRUE(c.rows.has_value()) << "accepted";
            EXPECT_EQ(rows.rowCount(), *c.rows);
            EXPECT_EQ(rows.fieldCount(), 3u);
        } catch (const AppError& e) {
            EXPECT_FALSE(c.rows.has_value()) << e.what();
            const std::string box = e.what();
            EXPECT_TRUE(box.compare(0, c.reply.size(), c.reply) == 0) << "the reply whole";
            const std::string after = box.substr(std::min(c.reply.size(), box.size()));
            if (c.reason.empty()) {
                EXPECT_EQ(after, "");
            } else {
                EXPECT_EQ(after.substr(0, c.reason.size()), c.reason);
            }
        }
        EXPECT_TRUE(test::readFile(gateway.dir.file("Result.txt")) == c.reply + "\r\n");
        EXPECT_EQ(gateway.files(), (std::vector<std::string>{"Result.txt", "httpset.ini"}));
        EXPECT_TRUE(gateway.dialogs.shown.empty());
    }
}

// The connection ends before the reply's body does: the connection box, and the reply file
// of the last query stays as it was, with nothing of the broken one beside it.
TEST(RemoteCount, AReplyCutShortIsAConnectionProblemAndLeavesTheReplyFile) {
    const std::string body = countPacket(60000);
    RecordingServer server(std::vector<std::string>{
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body.substr(0, body.size() / 2)});
    Gateway gateway(server.port());
    test::writeFile(gateway.dir.file("Result.txt"), "the last reply\r\n");
    RowSet rows;
    EXPECT_THROW(gateway.module.OpenRemoteCount(rows, "select 1"), SilentAbort);
    EXPECT_EQ(gateway.dialogs.shown.size(), 1u);
    EXPECT_EQ(test::readFile(gateway.dir.file("Result.txt")), "the last reply\r\n");
    EXPECT_EQ(gateway.files(), (std::vector<std::string>{"Result.txt", "httpset.ini"}));
}

}  // namespace
}  // namespace du
