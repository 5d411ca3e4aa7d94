// The gateway module against a loopback peer that records every byte: remote queries and
// script posts as they go on the wire, the replies they accept, and what they leave behind.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "common/errors.h"
#include "gateway/FrmDataModHttp.h"
#include "platform/codepage.h"
#include "tests/support/recorded_dialogs.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_env.h"

namespace du {
namespace {

using test::okReply;
using test::RecordedDialogs;
using test::RecordingServer;

// Shared by the query tests, which cut it up by content: one drops the last 20 characters, leaving
// a packet that breaks off at "</R", and another replaces everything from "<ROWDATA>" on. Changing
// the tail or adding a second "<ROWDATA>" alters what those tests send.
const std::string kPacket =
    "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"STOCK_ID\" fieldtype=\"string\" WIDTH=\"10\"/><FIELD attrname=\"UPLOAD_YN\" "
    "fieldtype=\"string\" WIDTH=\"1\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW STOCK_ID=\"S1\" "
    "UPLOAD_YN=\"Y\"/></ROWDATA></DATAPACKET>";

// A gateway whose settings point at `port`, its diagnostic files in a folder of its own, and
// a clock fixed at 2026-12-15 08:09:10.123.
struct Gateway {
    // The order matters: the folder variable and httpset.ini must be in place before
    // DataModuleCreate runs. The variable belongs to the whole process and is not restored, so the
    // Gateway built last decides where diagnostic files go.
    explicit Gateway(int port, const std::string& password = "pw") {
        setenv("DATAUPLOAD_DIAG_DIR", dir.path().c_str(), 1);
        test::writeFile(dir.file("httpset.ini"),
                        "[set]\nhost=127.0.0.1\nport=" + std::to_string(port) +
                            "\nuser_name=SYSDBA\npassword=" + password + "\ndriver=ado\n");
        module.DataModuleCreate();
    }
    // A missing file gives nullopt and an empty file gives an empty string, so a test can tell
    // "never written" from "written with nothing in it".
    std::optional<std::string> diag(const std::string& name) const {
        return test::fileExists(dir.file(name)) ? std::optional(test::readFile(dir.file(name)))
                                                : std::nullopt;
    }
    // The module is built from the folder and the dialogs, so both are declared before it: members
    // are constructed in this order and destroyed in reverse.
    test::TempDir dir;
    RecordedDialogs dialogs;
    TDataModHttp module{dialogs, dir.path(), [] { return LocalTime{2026, 12, 15, 8, 9, 10, 123}; }};
};

// Eight dashes, then the fixed clock as month, day, two-digit year, hour, minute, second and
// milliseconds: 12 15 26 08 09 10 123. It must change together with the clock in Gateway.
const std::string kBoundary = "--------121526080910123";

TEST(RemoteQuery, TheRequestOnTheWire) {
    RecordingServer server(std::vector<std::string>{okReply(kPacket)});
    Gateway gateway(server.port(), "a b");
    RowSet rows;
    // The query is flattened before it is sent: each CR LF becomes one space and letters are
    // upper-cased, even inside quotes. The break plus the leading space of the second line
    // therefore give two spaces before WHERE, 's1' becomes 'S1', and the final CR LF leaves one
    // trailing space.
    gateway.module.OpenRemoteQuery(rows, "select * from STOCK_ITEM\r\n where STOCK_ID = 's1'\r\n");
    EXPECT_EQ(rows.fieldByName("UPLOAD_YN").asString(), "Y");

    // Field values travel raw here, so the password stays "a b", while the URL below carries it as
    // "a%20b". The sql value is followed by two CR LF pairs where the other fields have one.
    const std::string body = "--" + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"user_name\"\r\n\r\n"
                             "SYSDBA\r\n--" +
                             kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n"
                             "a b\r\n--" +
                             kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"sql\"\r\n\r\n"
                             "SELECT * FROM STOCK_ITEM  WHERE STOCK_ID = 'S1' \r\n\r\n--" +
                             kBoundary + "--\r\n";
    ASSERT_EQ(server.requests().size(), 1u);
    // Comparing the entire request also pins the header order and proves that nothing follows the
    // closing boundary. Content-Length is taken from the expected body, so it covers the closing
    // boundary and its CR LF.
    EXPECT_EQ(server.requests()[0],
              "POST /Vumo/ado/index.php?user_name=SYSDBA&password=a%20b HTTP/1.0\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "Content-Type: multipart/form-data; boundary=" +
                  kBoundary +
                  "\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Accept: text/html, */*\r\n"
                  "Accept-Encoding: big5\r\n"
                  "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\n"
                  "\r\n" +
                  body);
    // The saved reply gains a final CR LF that the server did not send.
    EXPECT_EQ(gateway.diag("Result.txt"), kPacket + "\r\n");
}

TEST(RemoteQuery, BigFiveValuesKeepTheirSecondBytes) {
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    // Copied at once, because the string setlocale returns may be overwritten by the next call to
    // it.
    const std::string previous = saved ? saved : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "zh_TW.Big5"), nullptr)
        << "the zh_TW.Big5 locale is missing (scripts/install-packages makes it)";
    RecordingServer server(std::vector<std::string>{okReply(kPacket)});
    Gateway gateway(server.port());
    RowSet rows;
    // 0xA4 0x61 and 0xB3 0x5C: Big5 characters whose second bytes are "a" and "\".
    gateway.module.OpenRemoteQuery(rows, "select 'x\xA4\x61y\xB3\x5Cz' from t\r\n");
    // Restored before the assertions, since a failing ASSERT leaves the function and would pass
    // the Big5 locale on to later tests.
    std::setlocale(LC_CTYPE, previous.c_str());
    ASSERT_EQ(server.requests().size(), 1u);
    // Upper-casing byte by byte would turn 0x61 into 0x41 and so change the character; only the
    // single-byte x, y and z may change. In these literals the letter after each escape must not
    // be a hex digit, or the compiler would read it as part of the escape.
    EXPECT_NE(server.requests()[0].find("\r\n\r\nSELECT 'X\xA4\x61Y\xB3\x5CZ' FROM T \r\n"),
              std::string::npos);
}

TEST(RemoteQuery, RepliesThatAreNotRowsEndTheCycleWithTheWholeReply) {
    // Covers a bare or filled RESULT element, lower case, text too short to be a packet, an empty
    // reply, an HTML page and a packet cut off inside its closing tags. All arrive as successful
    // HTTP replies, so the content alone must cause the rejection.
    const std::string cases[] = {
        "<RESULT>",         "<RESULT>ORA-1 login denied</RESULT>", "<result>", "short", "",
        "<html>500</html>", kPacket.substr(0, kPacket.size() - 20)};
    for (const std::string& reply : cases) {
        RecordingServer server(std::vector<std::string>{okReply(reply)});
        Gateway gateway(server.port());
        RowSet rows;
        rows.assign({{"OLD", FieldType::ftString}}, {{Cell::of("kept?")}});
        try {
            gateway.module.OpenRemoteQuery(rows, "select 1 from t");
            // ADD_FAILURE rather than FAIL, so the remaining replies are still tried.
            ADD_FAILURE() << "accepted: " << reply;
        } catch (const AppError& e) {
            EXPECT_EQ(e.what(), reply);
        }
        // The module shows no box for a rejected reply; the exception text is the only report.
        EXPECT_TRUE(gateway.dialogs.shown.empty());
        // The rejected reply stays in the reply file for support.
        EXPECT_EQ(gateway.diag("Result.txt"), reply + "\r\n");
    }
}

TEST(RemoteQuery, AnEmptyPacketGivesNoRows) {
    for (const std::string rowdata : {"<ROWDATA/>", "<ROWDATA></ROWDATA>"}) {
        std::string packet = kPacket;
        packet.replace(packet.find("<ROWDATA>"), std::string::npos, rowdata + "</DATAPACKET>");
        RecordingServer server(std::vector<std::string>{okReply(packet)});
        Gateway gateway(server.port());
        RowSet rows;
        // A row is put in first, so that an empty result proves the old contents were cleared and
        // not just that nothing was added.
        rows.assign({{"OLD", FieldType::ftString}}, {{Cell::of("x")}});
        gateway.module.OpenRemoteQuery(rows, "select 1 from t");
        EXPECT_TRUE(rows.isEmpty()) << rowdata;
    }
}

TEST(RemoteQuery, PostFailuresShowTheQueryUrlAndAbortSilently) {
    // These are raw replies, sent without okReply, so the status line is under the test's control.
    // The 500 reply has "success" as its body to show that the body does not rescue a failed
    // status. A null errorText means the wording after the prefix is left unchecked.
    const struct {
        std::string reply;
        const char* errorText;
    } cases[] = {
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 7\r\n\r\nsuccess",
         "HTTP/1.1 500 Internal Server Error"},
        {"", nullptr},  // the connection closes without a reply
    };
    for (const auto& c : cases) {
        RecordingServer server(std::vector<std::string>{c.reply});
        Gateway gateway(server.port(), "secret");
        RowSet rows;
        EXPECT_THROW(gateway.module.OpenRemoteQuery(rows, "select 1"), SilentAbort);
        ASSERT_EQ(gateway.dialogs.shown.size(), 1u);
        const std::string& shown = gateway.dialogs.shown[0];
        const std::string prefix =
            "Message: " + gateway.module.QueryUrl() + platform::ansiFromUtf8("錯誤的連線: ");
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(shown.rfind(prefix, 0), 0u) << shown;
        if (c.errorText) {
            EXPECT_EQ(shown.substr(prefix.size()), c.errorText);
        }
        // The password is part of the URL that is requested, so this checks that the URL shown to
        // the user leaves it out.
        EXPECT_EQ(shown.find("secret"), std::string::npos) << "credentials shown: " << shown;
        // A failed post leaves no reply file, unlike a reply that arrives and is then rejected.
        EXPECT_FALSE(gateway.diag("Result.txt").has_value());
    }
}

// A reply file that cannot be written is the store's disk: a FileError naming the file, for
// the error box, and no connection box.
TEST(RemoteQuery, AnUnwritableReplyFileIsAFileErrorNotAConnectionProblem) {
    RecordingServer server(std::vector<std::string>{okReply(kPacket)});
    Gateway gateway(server.port());
    const std::string folder = gateway.dir.file("no/such/folder");
    // Set after the Gateway is built, because its constructor sets the same variable. The new
    // value takes effect because the folder is looked up when the file is written.
    setenv("DATAUPLOAD_DIAG_DIR", folder.c_str(), 1);
    RowSet rows;
    try {
        gateway.module.OpenRemoteQuery(rows, "select 1");
        FAIL() << "no error";
    } catch (const FileError& e) {
        // Only the start of the message is compared; the text after the file name and full stop is
        // left open.
        EXPECT_EQ(
            std::string(e.what()).rfind("Cannot create file \"" + folder + "/Result.txt\". ", 0),
            0u)
            << e.what();
    }
    EXPECT_TRUE(gateway.dialogs.shown.empty());
    // The request did go out: the failure comes after the exchange, while the reply is being
    // saved.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RemoteQuery, ALonePercentSignIsRefusedBeforeAnyConnection) {
    RecordingServer server(std::vector<std::string>{okReply(kPacket)});
    Gateway gateway(server.port());
    RowSet rows;
    // The percent sign is followed by a quote, not by a second percent sign. Doubled, as in the
    // '50%%' of the script test below, it would be sent as a single "%".
    EXPECT_THROW(gateway.module.OpenRemoteQuery(rows, "select * from t where a like 'x%'"),
                 FormFieldError);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(gateway.dialogs.shown.empty());
}

// Each argument becomes one entry, even when it holds a CR LF of its own, as an entry in the next
// test does.
ScriptLines scriptOf(std::initializer_list<const char*> entries) {
    ScriptLines lines;
    for (const char* e : entries) lines.add(e);
    return lines;
}

TEST(PostScript, TheRequestOnTheWireAndTheReplyKept) {
    RecordingServer server(std::vector<std::string>{okReply("Done: success\nbye")});
    Gateway gateway(server.port(), "p=w");
    EXPECT_TRUE(gateway.module.PostScript(scriptOf(
        {"delete from T where A = 'x'", " AND B = '1';", "INSERT INTO T(A) values('50%%')\r\n;"})));
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    // Unlike the query URL, this one also encodes the "=" between name and value and leaves only
    // "&" bare. The password "p=w" becomes "p%3Dw" here and stays raw in the body.
    EXPECT_EQ(request.rfind("POST /Vumo/ado/sql_scripts.php?user_name%3DSYSDBA&pass_word%3Dp%3Dw "
                            "HTTP/1.0\r\n",
                            0),
              0u)
        << request;
    // Neither upper-cased nor joined; every entry followed by CR LF; "%%" sent as "%".
    EXPECT_NE(request.find("name=\"sql\"\r\n\r\ndelete from T where A = 'x'\r\n AND B = '1';\r\n"
                           "INSERT INTO T(A) values('50%')\r\n;\r\n\r\n\r\n--"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("name=\"password\"\r\n\r\np=w\r\n"), std::string::npos);
    // The bare LF in the reply becomes CR LF and a final CR LF is added, both in memory and in
    // message.txt.
    EXPECT_EQ(gateway.module.LastReply(), "Done: success\r\nbye\r\n");
    EXPECT_EQ(gateway.diag("message.txt"), "Done: success\r\nbye\r\n");
    EXPECT_TRUE(gateway.dialogs.shown.empty());
}

TEST(PostScript, OnlyTheExactWordSuccessCounts) {
    // The match is case-sensitive but may fall anywhere in the reply, so "unsuccessful" counts as
    // true because it contains "success".
    const std::pair<std::string, bool> cases[] = {
        {"success", true},      {"Success", false}, {"SUCCESS", false},
        {"unsuccessful", true}, {"", false},        {"error: constraint violated", false}};
    for (const auto& [reply, expected] : cases) {
        RecordingServer server(std::vector<std::string>{okReply(reply)});
        Gateway gateway(server.port());
        EXPECT_EQ(gateway.module.PostScript(ScriptLines()), expected) << reply;
        // message.txt is written whatever the verdict; messageerr.txt is kept for connection
        // problems, so a refused script does not create it.
        EXPECT_EQ(gateway.diag("message.txt"), normaliseLines(reply));
        EXPECT_FALSE(gateway.diag("messageerr.txt").has_value());
    }
    // An empty script is still posted, with an empty "sql" field.
    RecordingServer server(std::vector<std::string>{okReply("success")});
    Gateway gateway(server.port());
    EXPECT_TRUE(gateway.module.PostScript(ScriptLines()));
    ASSERT_EQ(server.requests().size(), 1u);
    // The blank line ending the part's header is followed directly by the two CR LF pairs that
    // come after any sql value, so nothing was sent between them.
    EXPECT_NE(server.requests()[0].find("name=\"sql\"\r\n\r\n\r\n\r\n--"), std::string::npos);
}

TEST(PostScript, AConnectionProblemIsOneBoxAFileAndFalse) {
    test::RefusingPort refusing;
    Gateway gateway(refusing.port());
    EXPECT_FALSE(gateway.module.PostScript(scriptOf({"select 1;"})));
    EXPECT_EQ(gateway.dialogs.shown, std::vector<std::string>{"Message: Connection problem!\r\n"});
    EXPECT_EQ(gateway.diag("messageerr.txt"), "Connection problem!\r\n");
    EXPECT_EQ(gateway.module.LastReply(), "Connection problem!\r\n");
    EXPECT_FALSE(gateway.diag("message.txt").has_value());

    // Error pages are replies, not connection problems; a status outside 200-299 is one.
    RecordingServer server(
        std::vector<std::string>{"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nsuccess"});
    Gateway notFound(server.port());
    // The 404 body is the word "success", so the false result can come only from the status.
    EXPECT_FALSE(notFound.module.PostScript(scriptOf({"select 1;"})));
    EXPECT_EQ(notFound.dialogs.shown.size(), 1u);
}

TEST(PostScript, AnUnwritableReplyFileIsAFileErrorNotAConnectionProblem) {
    RecordingServer server(std::vector<std::string>{okReply("success")});
    Gateway gateway(server.port());
    // A folder where the file should be: the reply cannot replace it.
    std::filesystem::create_directory(gateway.dir.file("message.txt"));
    try {
        gateway.module.PostScript(scriptOf({"select 1;"}));
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("message.txt\". "), std::string::npos) << e.what();
    }
    // The exchange itself worked, so neither the connection box nor messageerr.txt may appear.
    EXPECT_TRUE(gateway.dialogs.shown.empty());
    EXPECT_FALSE(gateway.diag("messageerr.txt").has_value());
}

TEST(PostScript, AnUnwritableErrorFileEndsTheCycle) {
    test::RefusingPort refusing;
    Gateway gateway(refusing.port());
    // The refused connection leads to writing messageerr.txt, and the missing folder makes that
    // write fail. The caller then gets a FileError instead of the usual false.
    setenv("DATAUPLOAD_DIAG_DIR", gateway.dir.file("no/such/folder").c_str(), 1);
    EXPECT_THROW(gateway.module.PostScript(ScriptLines()), FileError);
    EXPECT_EQ(gateway.dialogs.shown.size(), 1u) << "the box comes first";
}

}  // namespace
}  // namespace du
