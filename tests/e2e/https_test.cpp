// Uploads over HTTPS: the trial server serving a certificate of a test CA made for the run, the
// program trusting that CA through ca_file. A server whose certificate fails verification never
// sees a request (which carries the password), and the program names the cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "tests/support/hosts_namespace.h"
#include "tests/support/process.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_front.h"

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

// The program's settings name a TLS front on `port` of localhost, trusting the test CA.
void serveOverTlsFront(StoreFixture& store, int port) {
    writeFile(store.programDir() + "/ca.pem", readFile(testPki() + "/ca.pem"));
    writeFile(store.programDir() + "/httpset.ini",
              "[set]\r\nhost=localhost\r\nport=" + std::to_string(port) +
                  "\r\nuser_name=" + kGatewayUser + "\r\npassword=" + kGatewayPassword +
                  "\r\ndriver=ado\r\nscheme=https\r\nca_file=ca.pem\r\n");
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
        // The certificate that failed is named, not the server's own, which is in date.
        {"oldchain", "localhost", "ca.pem",
         "An issuer of the server's certificate has expired or is not yet valid (certificate "
         "has expired): CN=old-intermediate, valid 2020-01-01 to 2021-01-01."},
        // With a DNS entry, the common name does not count.
        {"cn-ignored", "localhost", "ca.pem",
         "The server's certificate is for another host than localhost (hostname mismatch): "
         "CN=localhost, valid "},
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

// The program run as `store.run` does, where the names of `hosts` lead to 127.0.0.1. Nothing
// when the system allows no namespace for a hosts file of the test's own.
std::optional<ProcessResult> runWithHosts(StoreFixture& store,
                                          const std::vector<std::string>& hosts,
                                          const std::vector<std::string>& args) {
    TempDir dir;
    const auto wrapper = hostsLeadingHome(dir, hosts);
    if (!wrapper) return std::nullopt;
    std::vector<std::string> argv(wrapper->begin() + 1, wrapper->end());
    argv.push_back(store.programDir() + "/DataUpload");
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(wrapper->front(), argv, store.programOptions({}));
}

// Host names by one rule on every platform: a wildcard only as the whole left-most label, over
// at least two labels; the common name only without DNS entries.
TEST(Https, HostNamesFollowOneRule) {
    const struct {
        const char* certificate;
        const char* host;
        std::string cause;  // empty: accepted
    } cases[] = {
        {"wildcard", "www.rel3.test", ""},
        {"wildcard", "rel3.test",
         "The server's certificate is for another host than rel3.test (hostname mismatch): "
         "CN=wildcard, valid "},
        {"wildcard-tld", "rel3.test",
         "The server's certificate is for another host than rel3.test (hostname mismatch): "
         "CN=wildcard-tld, valid "},
        {"partial", "www.rel3.test",
         "The server's certificate is for another host than www.rel3.test (hostname mismatch): "
         "CN=partial, valid "},
        {"cn-only", "localhost", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " as " + c.host);
        StoreFixture store;
        addDayAndBills(store);
        serveOverTls(store, c.certificate, c.host);
        const auto result = runWithHosts(store, {"rel3.test", "www.rel3.test"}, {"B1", kDay, "0"});
        if (!result) GTEST_SKIP() << "no mount namespace for a hosts file of the test's own";
        if (c.cause.empty()) {
            EXPECT_EQ(result->status.describe(), "exit 0") << result->err << store.serverLog();
            EXPECT_EQ(store.localRows("select UPLOAD from SAL_MASTER"),
                      std::vector<std::string>{"Y"});
            continue;
        }
        EXPECT_EQ(result->status.describe(), "exit 1");
        EXPECT_NE(result->err.find("/Vumo/ado/index.php錯誤的連線: " + c.cause), std::string::npos)
            << result->err;
        EXPECT_EQ(store.serverRequests("index.php"), 0) << store.serverLog();
    }
}

// A ca_file that cannot be read: the system's reason, or that it holds no certificate.
TEST(Https, ACaFileThatCannotBeReadIsNamedWithItsReason) {
    const struct {
        const char* caFile;
        const char* reason;
    } cases[] = {
        {"missing.pem", "No such file or directory"},
        {"server.key", "it holds no PEM certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        StoreFixture store;
        serveOverTls(store, "server", "localhost", c.caFile);
        writeFile(store.programDir() + "/server.key", readFile(testPki() + "/server.key"));
        const ProcessResult result = store.run({"B1", kDay, "0"});
        EXPECT_EQ(result.status.describe(), "exit 1");
        EXPECT_NE(result.err.find("錯誤的連線: The CA file " + store.programDir() + "/" + c.caFile +
                                  " cannot be read: " + c.reason + ".\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(store.serverRequests("index.php"), 0);
    }
}

// A server that speaks only some TLS versions, in front of the trial server: TLS 1.3 alone is
// reached; TLS 1.0 and 1.1 share no version with the program, which says what it offers. And
// a server that drops the handshake.
TEST(Https, TheTlsVersionsOfTheServerDecideAndADroppedHandshakeIsNamed) {
    using Version = TlsFront::Version;
    const std::string pki = testPki();
    const std::string noShared =
        "The server and this program share no TLS version (this program offers TLS 1.2 and "
        "1.3): ";
    {
        StoreFixture store;
        addDayAndBills(store);
        store.startServer();
        TlsFront front(pki + "/server.pem", pki + "/server.key", Version::Tls13, Version::Tls13,
                       store.serverPort());
        serveOverTlsFront(store, front.port());
        const ProcessResult check = store.run({"--check"});
        EXPECT_NE(check.out.find("ok    TLS: TLSv1.3, certificate CN=server"), std::string::npos)
            << check.out;
        const ProcessResult result = store.run({"B1", kDay, "0"});
        EXPECT_EQ(result.status.describe(), "exit 0") << result.err << store.serverLog();
        EXPECT_EQ(store.localRows("select UPLOAD from SAL_MASTER"), std::vector<std::string>{"Y"});
    }
    const struct {
        Version lowest, highest;  // the server's; none: it closes after the client's hello
        bool closes;
        std::string cause;
    } cases[] = {
        {Version::Tls10, Version::Tls10, false, noShared + "tlsv1 alert protocol version."},
        {Version::Tls10, Version::Tls11, false, noShared + "tlsv1 alert protocol version."},
        {Version::Tls10, Version::Tls10, true,
         "TLS handshake failed: the server closed the connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        StoreFixture store;
        store.startServer();
        auto front = c.closes ? std::make_unique<TlsFront>()
                              : std::make_unique<TlsFront>(pki + "/server.pem", pki + "/server.key",
                                                           c.lowest, c.highest, store.serverPort());
        serveOverTlsFront(store, front->port());
        const ProcessResult result = store.run({"B1", kDay, "0"});
        EXPECT_EQ(result.status.describe(), "exit 1");
        EXPECT_NE(result.err.find("錯誤的連線: " + c.cause + "\n"), std::string::npos)
            << result.err;
        EXPECT_EQ(front->connections(), 1);
        EXPECT_EQ(front->handshakes(), 0);
        EXPECT_EQ(store.serverRequests("index.php"), 0);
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
