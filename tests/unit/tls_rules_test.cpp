#include "http/tls_rules.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TlsRules, ANameMatchesAHostOnlyWholeAndAWildcardOnlyAsTheWholeLeftMostLabel) {
    const struct {
        std::string_view name;
        std::string_view host;
        bool matches;
    } cases[] = {
        {"pos.example.com", "pos.example.com", true},
        {"POS.Example.COM", "pos.example.com", true},
        {"pos.example.com.", "pos.example.com", true},
        {"pos.example.com", "pos.example.com.", true},
        {"pos.example.com", "pos.example.co", false},
        {"pos.example.com", "example.com", false},
        {"localhost", "localhost", true},
        {"*.example.com", "pos.example.com", true},
        {"*.EXAMPLE.com", "Pos.example.COM", true},
        {"*.example.com", "example.com", false},        // the wildcard is one label
        {"*.example.com", "a.pos.example.com", false},  // and only one
        {"*.example.com", ".example.com", false},
        {"*.rel3.test", "rel3.test", false},
        {"*.test", "rel3.test", false},  // under a single-label name
        {"*.test", "test", false},
        {"*", "localhost", false},
        {"*.", "localhost", false},
        {"w*.rel3.test", "www.rel3.test", false},  // part of a label
        {"w*.rel3.test", "w.rel3.test", false},
        {"*w.rel3.test", "www.rel3.test", false},
        {"www.*.test", "www.rel3.test", false},  // not the left-most label
        {"*.*.test", "a.rel3.test", false},
        {"**.rel3.test", "www.rel3.test", false},
        {"w*.rel3.test", "w*.rel3.test", false},  // no host holds a star
        {"*.rel3.test", "*.rel3.test", false},
        // Names that cannot be a host's: empty labels, other bytes, an embedded NUL.
        {"", "", false},
        {"pos..example.com", "pos..example.com", false},
        {".example.com", ".example.com", false},
        {"pos example.com", "pos example.com", false},
        {std::string_view("pos.example.com\0.evil.test", 26), "pos.example.com", false},
        {"pos.example.com", std::string_view("pos.example.com\0", 16), false},
        {"xn--fiq228c.example.com", "XN--FIQ228C.example.com", true},
        {"*.example.com", "xn--fiq228c.example.com", true},
        {"store_7.example.com", "store_7.example.com", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nameMatchesHost(c.name, c.host), c.matches)
            << "'" << c.name << "' for '" << c.host << "'";
    }
}

TEST(TlsRules, ACommonNameCountsOnlyWhenTheCertificateHasNoDnsName) {
    const struct {
        std::vector<std::string> dnsNames;
        std::vector<std::string> commonNames;
        bool matches;
    } cases[] = {
        {{"other.example", "pos.example.com"}, {}, true},
        {{"other.example"}, {"pos.example.com"}, false},  // the common name is not looked at
        {{}, {"pos.example.com"}, true},
        {{}, {"other.example", "pos.example.com"}, true},
        {{}, {"*.example.com"}, true},
        {{}, {"*.com"}, false},
        {{}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(certificateNamesHost(c.dnsNames, c.commonNames, "pos.example.com"), c.matches)
            << ::testing::PrintToString(c.dnsNames) << " / "
            << ::testing::PrintToString(c.commonNames);
    }
}

TEST(TlsRules, NoSharedVersionNamesWhatThisProgramOffers) {
    EXPECT_EQ(noSharedTlsVersion(true, "unsupported protocol"),
              "The server and this program share no TLS version (this program offers TLS 1.2 and "
              "1.3): unsupported protocol.");
    EXPECT_EQ(noSharedTlsVersion(false, "SEC_E_INTERNAL_ERROR 0x80090304"),
              "The server and this program share no TLS version (this program offers TLS 1.2; "
              "this system has no TLS 1.3): SEC_E_INTERNAL_ERROR 0x80090304.");
}

}  // namespace
}  // namespace platform
