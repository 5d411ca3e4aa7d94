// Uploads over HTTPS: the trial server serving a certificate of a test CA made for the run, the
// program trusting that CA through ca_file. A server whose certificate fails verification never
// sees a request (which carries the password), and the program names the cause.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/process.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_pki.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDay = "2026/12/15";

void addDayAndBills(StoreFixture& store) {
    store.execLocal("insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, CUST_NAME) values ('" +
                    std::string(kDay) + "', '0100001', '01', 'over TLS')");
    store.execLocal("insert into POS_SUB (SAL_DATE, SAL_NO, LINE_NO, GOODS_ID) values ('" +
                    std::string(kDay) + "', '0100001', 1, 'G1')");
    store.execLocal("insert into SAL_MASTER (MASTERBILLID, STOCK_ID) values ('B1', 'S001')");
    store.execLocal("insert into SAL_SUB (MASTERBILLID, LINE_NO) values ('B1', 1)");
}

// The trial server with `certificate` (a name of the test PKI); the program's settings name
// `host` and https, trusting the test CA through a ca_file beside the program (or the system's
// store when `caFile` is empty).
void serveOverTls(StoreFixture& store, const std::string& certificate, const std::string& host,
                  const std::string& caFile = "ca.pem") {
    store.startServer({"--cert", testPki() + "/" + certificate + ".pem", "--key",
                       testPki() + "/" + certificate + ".key"});
    writeFile(store.programDir() + "/ca.pem", readFile(testPki() + "/ca.pem"));
    writeFile(store.programDir() + "/httpset.ini",
              "[set]\r\nhost=" + host + "\r\nport=" + std::to_string(store.serverPort()) +
                  "\r\nuser_name=" + kGatewayUser + "\r\npassword=" + kGatewayPassword +
                  "\r\ndriver=ado\r\nscheme=https\r\nca_file=" + caFile + "\r\n");
}

TEST(Https, AWholeUploadOverTlsIsVerifiedByHostNameAndByAddress) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        StoreFixture store;
        addDayAndBills(store);
        serveOverTls(store, "server", host);
        const ProcessResult result = store.run({"B1", kDay, "0"});
        EXPECT_EQ(result.status.describe(), "exit 0") << result.err << store.serverLog();
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(store.serverRows("select SAL_NO, CUST_NAME from POS_MASTER"),
                  std::vector<std::string>{"0100001|over TLS"});
        EXPECT_EQ(store.serverRows("select count(*) from POS_SUB"), std::vector<std::string>{"1"});
        EXPECT_EQ(store.localRows("select UPLOAD from SAL_MASTER"), std::vector<std::string>{"Y"});
        EXPECT_EQ(store.serverRows("select count(*) from SAL_SUB"), std::vector<std::string>{"1"});
    }
}

TEST(Https, ACertificateThatFailsIsRefusedWithItsCauseBeforeAnyRequest) {
    const struct {
        const char* certificate;
        const char* host;
        const char* caFile;
        std::string cause;
    } cases[] = {
        {"wronghost", "localhost", "ca.pem",
         "The server's certificate is for another host than localhost (hostname mismatch): "
         "CN=wronghost, valid "},
        {"wronghost", "127.0.0.1", "ca.pem",
         "The server's certificate is for another host than 127.0.0.1 (IP address mismatch): "
         "CN=wronghost, valid "},
        {"expired", "localhost", "ca.pem",
         "The server's certificate has expired or is not yet valid (certificate has expired): "
         "CN=expired, valid 2020-01-01 to 2021-01-01."},
        {"selfsigned", "localhost", "ca.pem",
         "The server's certificate is not trusted (self-signed certificate): CN=selfsigned, "
         "valid "},
        {"stranger", "localhost", "ca.pem",
         "The server's certificate is not trusted (unable to get local issuer certificate): "
         "CN=stranger, valid "},
        // Without ca_file the system's store decides, and it does not know the test CA.
        {"server", "localhost", "",
         "The server's certificate is not trusted (unable to get local issuer certificate): "
         "CN=server, valid "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " as " + c.host);
        StoreFixture store;
        addDayAndBills(store);
        serveOverTls(store, c.certificate, c.host, c.caFile);
        const ProcessResult result = store.run({"B1", kDay, "0"});
        // The store check is the first request: its box, and the cycle ends.
        EXPECT_EQ(result.status.describe(), "exit 1");
        const std::string box = "Message: https://" + std::string(c.host) + ":" +
                                std::to_string(store.serverPort()) +
                                "/Vumo/ado/index.php錯誤的連線: " + c.cause;
        EXPECT_EQ(result.err.rfind(box, 0), 0u) << result.err;
        EXPECT_EQ(store.serverRequests("index.php") + store.serverRequests("sql_scripts.php"), 0)
            << store.serverLog();
        EXPECT_EQ(store.localRows("select UPLOAD from SAL_MASTER"),
                  std::vector<std::string>{"<null>"});
    }
}

// --check names what the server showed: the protocol and the certificate, with a warning when it
// runs out within 30 days.
TEST(Https, CheckShowsTheCertificateAndWarnsBeforeItRunsOut) {
    const struct {
        const char* certificate;
        const char* line;  // a regular expression for the TLS line
    } cases[] = {
        {"server",
         "ok    TLS: TLSv1\\.[23], certificate CN=server, issued by CN=DataUpload Test CA, "
         "expires [0-9]{4}-[0-9]{2}-[0-9]{2}\n"},
        {"soon",
         "warn  TLS: TLSv1\\.[23], certificate CN=soon, issued by CN=DataUpload Test CA, "
         "expires [0-9]{4}-[0-9]{2}-[0-9]{2}, in (9|10) days: the server needs a new "
         "certificate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        StoreFixture store;
        serveOverTls(store, c.certificate, "localhost");
        const ProcessResult check = store.run({"--check"});
        EXPECT_TRUE(std::regex_search(check.out, std::regex(c.line))) << check.out;
        EXPECT_NE(check.out.find(
                      "ok    httpset.ini: server localhost:" + std::to_string(store.serverPort()) +
                      ", driver ado, user SYSDBA, password set, https, trusting the "
                      "certificates of ca.pem\n"),
                  std::string::npos)
            << check.out;
    }
}

// A plain-HTTP server named as https, and a scheme that is neither.
TEST(Https, NoTlsAtTheServerAndAnUnknownSchemeAreClearErrors) {
    {
        StoreFixture store;
        store.startServer();
        writeFile(store.programDir() + "/httpset.ini",
                  "[set]\r\nport=" + std::to_string(store.serverPort()) +
                      "\r\npassword=trial-pass\r\nscheme=https\r\n");
        const ProcessResult result = store.run({"", kDay, ""});
        EXPECT_EQ(result.status.describe(), "exit 1");
        EXPECT_NE(result.err.find("錯誤的連線: The server does not offer TLS 1.2 or newer"),
                  std::string::npos)
            << result.err;
    }
    {
        StoreFixture store;
        writeFile(store.programDir() + "/httpset.ini", "[set]\r\npassword=x\r\nscheme=ftp\r\n");
        const ProcessResult result = store.run({"", kDay, ""});
        EXPECT_EQ(result.status.describe(), "exit 2");
        EXPECT_EQ(result.err,
                  "DataUpload: httpset.ini: the key \"scheme\" in [set] must be http or https, "
                  "not 'ftp'.\n");
    }
}

}  // namespace
}  // namespace du::test
