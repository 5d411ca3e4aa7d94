// The gateway's exact rules: settings and URLs, the multipart body, the form template, the
// script URL encoding, reply lines, and INSERT statements.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/errors.h"
#include "gateway/FrmDataModHttp.h"
#include "platform/paths.h"
#include "tests/support/test_env.h"

namespace du {
namespace {

// Passed wherever a TDataModHttp needs its Dialogs, so a test fails if settings are reported in a
// dialog instead of by an exception. ADD_FAILURE is not fatal: the test records the failure and
// goes on.
class NoDialogs : public Dialogs {
  public:
    void warning(const std::string&) override { ADD_FAILURE() << "unexpected dialog"; }
    void message(const std::string&) override { ADD_FAILURE() << "unexpected dialog"; }
    void error(const std::string&) override { ADD_FAILURE() << "unexpected dialog"; }
};

TEST(GatewaySettings, UrlsFromDefaultsAndFromTheFileAsRead) {
    NoDialogs dialogs;
    test::TempDir dir;
    // No httpset.ini exists in the folder yet, so this module must be created and checked before
    // the file is written below. Every part of its URLs then comes from the defaults.
    TDataModHttp defaults(dialogs, dir.path());
    defaults.DataModuleCreate();
    EXPECT_EQ(defaults.QueryUrl(), "http://127.0.0.1:80/Vumo/ado/index.php");
    EXPECT_EQ(defaults.ScriptUrl(), "http://127.0.0.1:80/Vumo/ado/sql_scripts.php");
    EXPECT_EQ(defaults.Settings().user, "SYSDBA");
    EXPECT_EQ(defaults.Settings().password, "");

    test::writeFile(dir.file("httpset.ini"),
                    "[set]\r\nhost=shop.example\r\nport=8088\r\nuser_name=store7\r\n"
                    "password=pa ss\r\ndriver=fb\r\n");
    // A second module is made on the same folder once the file is there. The driver value becomes
    // the folder after Vumo in both URLs, and the space inside the password is kept.
    TDataModHttp configured(dialogs, dir.path());
    configured.DataModuleCreate();
    EXPECT_EQ(configured.QueryUrl(), "http://shop.example:8088/Vumo/fb/index.php");
    EXPECT_EQ(configured.ScriptUrl(), "http://shop.example:8088/Vumo/fb/sql_scripts.php");
    EXPECT_EQ(configured.Settings().user, "store7");
    EXPECT_EQ(configured.Settings().password, "pa ss");
    const auto& client = configured.IdHTTP1().settings();
    EXPECT_EQ(client.accept, "text/html, */*");
    EXPECT_EQ(client.acceptEncoding, "big5");
    EXPECT_EQ(client.userAgent, "Mozilla/4.0 (compatible; Indy Library)");
    EXPECT_EQ(client.maxHeaderLine, 65000u);
    EXPECT_TRUE(client.handleRedirects);
}

// The scheme: absent or http leaves the URLs as they always were; https changes only the
// scheme and takes the CA file (relative to the settings' folder); anything else names the key.
TEST(GatewaySettings, SchemeAndCaFile) {
    // An empty "scheme=" is not the same as no scheme line: the first is refused, the second means
    // http. With http a ca_file is not handed to the client at all, and an absolute ca_file is
    // passed as written instead of being joined to the settings' folder.
    const struct {
        const char* lines;
        const char* queryUrl;   // nullptr: refused
        const char* caFile;     // as the client gets it
        bool inSettingsFolder;  // caFile relative to the settings' folder
    } cases[] = {
        {"", "http://h:8088/Vumo/ado/index.php", "", false},
        {"scheme=http\r\nca_file=ca.pem\r\n", "http://h:8088/Vumo/ado/index.php", "", false},
        {"scheme=https\r\n", "https://h:8088/Vumo/ado/index.php", "", false},
        {"scheme=HTTPS\r\nca_file=certs/ca.pem\r\n", "https://h:8088/Vumo/ado/index.php",
         "certs/ca.pem", true},
        {"scheme=https\r\nca_file=/etc/ca.pem\r\n", "https://h:8088/Vumo/ado/index.php",
         "/etc/ca.pem", false},
        {"scheme=ftp\r\n", nullptr, "", false},
        {"scheme=\r\n", nullptr, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        NoDialogs dialogs;
        test::TempDir dir;
        test::writeFile(dir.file("httpset.ini"),
                        std::string("[set]\r\nhost=h\r\nport=8088\r\n") + c.lines);
        TDataModHttp module(dialogs, dir.path());
        if (c.queryUrl == nullptr) {
            // ADD_FAILURE is reached when nothing was thrown. An exception that is not an AppError
            // is not caught here and fails the test as well.
            try {
                module.DataModuleCreate();
                ADD_FAILURE() << "accepted";
            } catch (const AppError& e) {
                // rfind with position 0 can match at the very start alone, so the result 0 means
                // the message begins with this text. What follows it is left open.
                EXPECT_EQ(std::string(e.what()).rfind(
                              "httpset.ini: the key \"scheme\" in [set] must be http or https", 0),
                          0u)
                    << e.what();
            }
            // A module that refused its settings has no URL or client settings to compare.
            continue;
        }
        module.DataModuleCreate();
        EXPECT_EQ(module.QueryUrl(), c.queryUrl);
        EXPECT_EQ(module.IdHTTP1().settings().caFile,
                  c.inSettingsFolder ? platform::joinPath(dir.path(), c.caFile) : c.caFile);
    }
}

// httpset.ini's [set] with a password and `lines`, read as the program reads it.
static GatewaySettings settingsWith(const char* lines) {
    // The folder is local to this call, so whatever the caller needs must be in the returned
    // settings before it goes.
    test::TempDir dir;
    test::writeFile(dir.file("httpset.ini"), std::string("[set]\r\npassword=p\r\n") + lines);
    return GatewaySettings::load(dir.file("httpset.ini"));
}

// What a cycle does when it fails: absent, wait for a person; "retry" with its hours, 1 to 72;
// any other value names the key and the values it takes.
TEST(GatewaySettings, OnFailureAndRetryHours) {
    // In the refused rows onFailure and retryHours are fillers: load throws before they are
    // compared. The retry_hours rows that are refused have no on_failure line, so the range is
    // checked even when the cycle would wait and not retry.
    const struct {
        const char* lines;
        OnFailure onFailure;
        int retryHours;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"", OnFailure::wait, 12, nullptr},
        {"on_failure=wait\r\n", OnFailure::wait, 12, nullptr},
        {"on_failure=Retry\r\n", OnFailure::retry, 12, nullptr},
        {"on_failure=retry\r\nretry_hours=1\r\n", OnFailure::retry, 1, nullptr},
        {"on_failure=retry\r\nretry_hours=72\r\n", OnFailure::retry, 72, nullptr},
        {"on_failure=\r\n", OnFailure::wait, 12,
         "httpset.ini: the key \"on_failure\" in [set] must be wait or retry, not ''."},
        {"on_failure=retries\r\n", OnFailure::wait, 12,
         "httpset.ini: the key \"on_failure\" in [set] must be wait or retry, not 'retries'."},
        {"retry_hours=0\r\n", OnFailure::wait, 12,
         "httpset.ini: the key \"retry_hours\" in [set] must be a whole number from 1 to 72, "
         "not '0'."},
        {"retry_hours=73\r\n", OnFailure::wait, 12,
         "httpset.ini: the key \"retry_hours\" in [set] must be a whole number from 1 to 72, "
         "not '73'."},
        {"retry_hours=1.5\r\n", OnFailure::wait, 12,
         "httpset.ini: the key \"retry_hours\" in [set] must be a whole number from 1 to 72, "
         "not '1.5'."},
        {"retry_hours=\r\n", OnFailure::wait, 12,
         "httpset.ini: the key \"retry_hours\" in [set] must be a whole number from 1 to 72, "
         "not ''."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        try {
            const GatewaySettings s = settingsWith(c.lines);
            // Reached when load accepted the lines, so a row with a refusal text fails here.
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
            EXPECT_EQ(s.onFailure, c.onFailure);
            EXPECT_EQ(s.retryHours, c.retryHours);
            // Two truth values are compared, which checks both directions: with retry the summary
            // must name the hours, as in "on failure retry for 72 h", and with wait that phrase
            // must be missing.
            EXPECT_EQ(
                settingsSummary(s).find("on failure retry for " + std::to_string(c.retryHours) +
                                        " h") != std::string::npos,
                c.onFailure == OnFailure::retry)
                << settingsSummary(s);
        } catch (const AppError& e) {
            // Stops the test here, showing the message, when a row that should be accepted was
            // refused.
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

// How many days before its date a run makes sure of: absent, none; 0 to 31; any other value
// names the key and its range, as a start stopped for it says.
TEST(GatewaySettings, CatchUpDays) {
    // The start of the message, up to the opening quote. The catch below adds the refused value
    // and the closing "'.", so "32" gives "... from 0 to 31, not '32'.".
    const std::string refusal =
        "httpset.ini: the key \"catch_up_days\" in [set] must be a whole "
        "number from 0 to 31, not '";
    const struct {
        const char* lines;
        int days;
        const char* refusedValue;  // nullptr: accepted
    } cases[] = {
        {"", 0, nullptr},
        {"catch_up_days=0\r\n", 0, nullptr},
        {"catch_up_days=1\r\n", 1, nullptr},
        {"catch_up_days=31\r\n", 31, nullptr},
        {"catch_up_days=32\r\n", 0, "32"},
        {"catch_up_days=-1\r\n", 0, "-1"},
        {"catch_up_days=3 days\r\n", 0, "3 days"},
        {"catch_up_days=\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        try {
            const GatewaySettings s = settingsWith(c.lines);
            EXPECT_EQ(c.refusedValue, nullptr) << "accepted";
            EXPECT_EQ(s.catchUpDays, c.days);
            const std::string summary = settingsSummary(s);
            // An absent key and a written 0 look the same in the summary: neither mentions
            // catching up. Above 0 the phrase must be there.
            EXPECT_EQ(summary.find("catching up") != std::string::npos, c.days > 0) << summary;
            if (c.days > 0) {
                // The text searched for stops at "day", so one check fits 1 and 31 whether or not
                // an "s" follows.
                EXPECT_NE(summary.find("catching up the " + std::to_string(c.days) + " day"),
                          std::string::npos)
                    << summary;
            }
        } catch (const AppError& e) {
            // Must be fatal: the next line appends refusedValue to a std::string, which is
            // undefined for a null pointer.
            ASSERT_NE(c.refusedValue, nullptr) << e.what();
            EXPECT_EQ(e.what(), refusal + c.refusedValue + "'.");
        }
    }
}

TEST(RetryAfter, SecondsOrADateFromNow) {
    using namespace std::chrono;
    // A fixed "now" makes the date rows exact: 02:00:30 GMT on the same day is 30 seconds away.
    const system_clock::time_point now = sys_days{2026y / 12 / 16} + hours(2);  // 02:00:00 GMT
    // Zero and no value mean different things. A date already passed gives a wait of 0, while text
    // that is neither a whole number nor a date gives nullopt. The three date rows from 02:00:05
    // to 02:01:00 are the three forms HTTP allows. A number too long for any integer type becomes
    // 86400 seconds, one day, instead of overflowing or being refused.
    const struct {
        const char* value;
        std::optional<milliseconds> wait;
    } cases[] = {
        {"3", seconds(3)},
        {" 120 ", seconds(120)},
        {"0", seconds(0)},
        {"99999999999999999999999", seconds(86400)},  // past any bound the caller keeps
        {"Wed, 16 Dec 2026 02:00:30 GMT", seconds(30)},
        {"Wednesday, 16-Dec-26 02:01:00 GMT", seconds(60)},
        {"Wed Dec 16 02:00:05 2026", seconds(5)},
        {"Wed, 16 Dec 2026 01:00:00 GMT", seconds(0)},  // passed: no wait
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"3 s", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(retryAfterDelay(c.value, now), c.wait);
    }
}

TEST(Multipart, BoundaryIsTheLocalTimeInFifteenDigits) {
    // After eight dashes come month, day, two-digit year, hour, minute, second and three digits of
    // milliseconds: 12 05 26 09 07 03 042. Each part is padded with zeros, so the length stays the
    // same.
    EXPECT_EQ(makeBoundary({2026, 12, 5, 9, 7, 3, 42}), "--------120526090703042");
    // The year 2000 is written as 00, and the largest time of day still fits the fifteen digits.
    EXPECT_EQ(makeBoundary({2000, 1, 31, 23, 59, 59, 999}), "--------013100235959999");
}

TEST(Multipart, BodyBytes) {
    // A delimiter line is "--" and the boundary, hence ten dashes where the boundary has eight.
    // Each value is followed by CR LF, and one more CR LF stands before the closing line. The sql
    // value ends in a CR LF of its own, so three come in a row there. The password's "%%" is
    // already reduced to "%".
    const std::string body = buildMultipartBody(
        {{"user_name", "SYSDBA"}, {"password", "a%%b"}, {"sql", "SELECT 1\r\n"}}, "--------B");
    EXPECT_EQ(body,
              "----------B\r\n"
              "Content-Disposition: form-data; name=\"user_name\"\r\n\r\n"
              "SYSDBA\r\n"
              "----------B\r\n"
              "Content-Disposition: form-data; name=\"password\"\r\n\r\n"
              "a%b\r\n"
              "----------B\r\n"
              "Content-Disposition: form-data; name=\"sql\"\r\n\r\n"
              "SELECT 1\r\n\r\n"
              "\r\n"
              "----------B--\r\n");
    // An empty field still gets its headers, the blank line and its own CR LF. The four CR LF in a
    // row are the end of the header line, the blank line, the end of the empty value and the extra
    // one before the closing line.
    EXPECT_EQ(buildMultipartBody({{"sql", ""}}, "X"),
              "--X\r\nContent-Disposition: form-data; name=\"sql\"\r\n\r\n\r\n\r\n--X--\r\n");
}

TEST(FormFieldTemplate, DoubledPercentBecomesOneAndALoneOneIsRefused) {
    const std::pair<const char*, const char*> reduced[] = {
        {"", ""}, {"%%", "%"}, {"LIKE 'M1%%'", "LIKE 'M1%'"}, {"%%%%", "%%"}, {"a%%b%%", "a%b%"}};
    for (const auto& [text, expected] : reduced) {
        EXPECT_EQ(applyFormFieldTemplate("sql", text), expected) << text;
    }
    // "%%%" is a pair followed by a lone sign, so it is refused although "%%" and "%%%%" pass.
    // "%d" is refused like any other lone sign and not treated as a format.
    for (const char* bad : {"%", "50%", "%%%", "%d", "a%b"}) {
        EXPECT_THROW(applyFormFieldTemplate("password", bad), FormFieldError) << bad;
    }
    try {
        buildMultipartBody({{"user_name", "u"}, {"password", "se%cret"}}, "B");
        FAIL() << "a lone percent sign was accepted";
    } catch (const FormFieldError& e) {
        // The message must name the field so that the setting can be found, but must not repeat
        // its text, which here is a password.
        const std::string text = e.what();
        EXPECT_NE(text.find("password"), std::string::npos);
        EXPECT_EQ(text.find("se%cret"), std::string::npos) << "the field text is a secret";
    }
}

// Everything a body source gives, from its first byte.
std::string drained(platform::BodySource& body) {
    // An empty piece means the end, so a source may not give one in the middle. Each piece is
    // copied before next() is called again, so the view need not stay valid after that.
    std::string bytes;
    for (std::string_view piece = body.next(); !piece.empty(); piece = body.next())
        bytes.append(piece);
    return bytes;
}

// The form template done by hand: each "%%", left to right, becomes "%".
std::string halved(std::string_view text) {
    // Works on text whose percent signs all come in pairs. The byte after a "%" is skipped without
    // being looked at, so a lone sign would swallow its neighbour: "a%b" would give "a%".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%') ++i;
    }
    return out;
}

// A script's text goes as the same bytes wherever it is kept (in its file, in memory, or given
// as a field): "%%" reduced wherever the pieces are cut (a pair across the cut, pieces of
// nothing but pairs), the size known before the first byte, and the same again after a rewind
// (a redirect sends it twice).
TEST(Multipart, AScriptGoesAsTheSameBodyWhereverItIsKept) {
    test::TempDir dir;
    // The entry lengths are tied to the buffer size so that pairs meet the places where pieces are
    // cut. An entry is followed by CR LF in the script, which makes the all-percent entry exactly
    // kBufferBytes long in the text. kBufferBytes has to be even, or that entry would end in a
    // lone "%".
    std::vector<std::string> entries = {"delete from T where A = '50%%';"};
    entries.push_back(std::string(ScriptLines::kBufferBytes - 3, 'x') + "%%%%");
    entries.push_back(std::string(ScriptLines::kBufferBytes - 2, '%'));  // all pairs
    for (int i = 0; i < 20000; ++i)
        entries.push_back("INSERT INTO POS_SUB values(" + std::to_string(i) + ", 'a%%b');");
    ScriptLines script;
    // Naming a file sends this list's text to the file; the other list is never given one and
    // keeps its entries in memory.
    script.clearInto(dir.file("uploaderr.txt"), ScriptLines::Keep::kTemporary);
    ScriptLines held;
    std::string text;
    for (const std::string& entry : entries) {
        script.add(entry);
        held.add(entry);
        // text repeats by hand what both lists hold: every entry followed by CR LF, with the pairs
        // not yet reduced.
        text.append(entry).append("\r\n");
    }
    // Proves that the two lists really are stored in different ways. Otherwise the loop below
    // would check the same case twice.
    ASSERT_FALSE(script.held());
    ASSERT_TRUE(held.held());
    const std::string head = "----------B\r\nContent-Disposition: form-data; name=\"";
    // Built without the code under test. The script ends with the CR LF of its last entry; after
    // it come the one that ends the field and the one before the closing line.
    const std::string expected = head + "user_name\"\r\n\r\nSYSDBA\r\n" + head +
                                 "password\"\r\n\r\np%w\r\n" + head + "sql\"\r\n\r\n" +
                                 halved(text) + "\r\n\r\n----------B--\r\n";
    const std::vector<FormField> fields = {{"user_name", "SYSDBA"}, {"password", "p%%w"}};
    std::vector<FormField> asField = fields;
    asField.push_back({"sql", text});
    // The comparison stands inside EXPECT_TRUE, so a mismatch does not print two very long bodies.
    EXPECT_TRUE(buildMultipartBody(asField, "--------B") == expected);

    for (const ScriptLines* list : {&script, &held}) {
        SCOPED_TRACE(list->held() ? "held" : "in its file");
        FormBody body(fields, "sql", *list, "--------B");
        // The size is asked for before any piece is read and must already count the reduced text,
        // one byte for each "%%".
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_TRUE(drained(body) == expected);
        body.rewind();
        EXPECT_TRUE(drained(body) == expected);
    }

    // A lone "%" in the script or in another field: refused before a byte is read.
    script.add("LIKE 'M1%'");
    try {
        FormBody refused(fields, "sql", script, "B");
        FAIL() << "a lone percent sign was accepted";
    } catch (const FormFieldError& e) {
        // The position counts from 1 over the script as kept, with its CR LFs and before any pair
        // is reduced. In "LIKE 'M1%'" the sign is the ninth character, and the new entry starts
        // right after the text so far.
        EXPECT_NE(std::string(e.what()).find("at position " + std::to_string(text.size() + 9)),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(FormBody({{"password", "a%b"}}, "sql", script, "B"), FormFieldError);
}

// The script's file changed by name while its body is read: a file renamed over it changes
// nothing sent; a change in place, where it reaches the bytes read (Linux; on Windows they are
// read from a private twin), ends the body with ScriptChanged before the last bytes of its
// text and its tail, however it changes the text ("%%" pairs gone make the reduced text longer
// than the length announced: it never runs past it).
TEST(Multipart, AScriptWhoseFileIsChangedWhileItIsSentNeverGoesWhole) {
    // Twice the buffer size is an even number whatever the size is, so this text is all pairs.
    const std::string pairs(2 * ScriptLines::kBufferBytes, '%');
    const auto writeInPlace = [](const std::string& file, std::size_t offset,
                                 const std::string& bytes) {
        // "r+b" opens the existing file without cutting it or making a new one, so the bytes
        // change in the same file the body may be reading. Closing it writes the bytes out before
        // the body reads on.
        std::FILE* f = std::fopen(file.c_str(), "r+b");
        if (f == nullptr) return false;
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return true;
    };
    const struct {
        const char* what;
        std::function<bool(const std::string& file)> tamper;
        bool inPlace;
    } cases[] = {
        {"a quantity changed in place",
         [&](const std::string& file) {
             return writeInPlace(file, 3 * ScriptLines::kBufferBytes, "9");
         },
         true},
        {"the \"%%\" pairs written over in place",
         [&](const std::string& file) {
             // The pairs would have been reduced to half their length, while the letters written
             // over them are not reduced at all. The text to send would thus grow by nearly
             // kBufferBytes beyond the size already announced.
             return writeInPlace(file, 2 * ScriptLines::kBufferBytes,
                                 std::string(pairs.size(), 'a'));
         },
         true},
        {"another copy renamed over it",
         [](const std::string& file) {
             // The copy is made beside the script, so the rename stays within one file system and
             // replaces the name in one step. On Linux a handle already open goes on reading the
             // old file.
             const std::string other = file + ".other";
             test::writeFile(other, "delete from POS_MASTER;\r\n");
             std::error_code error;
             std::filesystem::rename(other, file, error);
             return !error;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the script and the body, so it is destroyed last, after both have let go
        // of the file.
        test::TempDir dir;
        ScriptLines script;
        script.clearInto(dir.file("possql.txt"), ScriptLines::Keep::kInPlace);
        std::string text;
        const auto add = [&](const std::string& entry) {
            script.add(entry);
            text.append(entry).append("\r\n");
        };
        // The text is laid out in three parts: at least two buffers of inserts, two buffers of
        // pairs, then inserts until five buffers are full. The changes therefore fall well after
        // the first pieces read and well before the end.
        for (int i = 0; text.size() < 2 * ScriptLines::kBufferBytes; ++i)
            add("INSERT INTO POS_SUB values(" + std::to_string(i) + ", 1);");
        add(pairs);
        for (int i = 0; text.size() < 5 * ScriptLines::kBufferBytes; ++i)
            add("INSERT INTO POS_SUB values(" + std::to_string(i) + ", 1);");
        script.complete();
        ASSERT_FALSE(script.held());
        const std::vector<FormField> fields = {{"user_name", "SYSDBA"}, {"password", "pw"}};
        std::vector<FormField> held = fields;
        held.push_back({"sql", text});
        // Made from the copy in memory, so changing the file cannot alter what is expected.
        const std::string expected = buildMultipartBody(held, "--------B");

        FormBody body(fields, "sql", script, "--------B");
        ASSERT_EQ(body.size(), expected.size());
        // Two pieces are taken before the file is touched. The change then meets a body that is
        // half sent and whose size has been announced.
        std::string sent(body.next());  // the head and the text's first bytes
        sent.append(body.next());
        const bool done = c.tamper(dir.file("possql.txt"));
        // Checks that the change took place; if it had not, the rest of the case would prove
        // nothing.
        EXPECT_TRUE(done) << "the file in place is held by nobody";
#ifdef _WIN32
        const bool cut = false;  // the body is read from a private twin of the file
#else
        const bool cut = c.inPlace;  // read through the handle of the file written
#endif
        try {
            for (std::string_view piece = body.next(); !piece.empty(); piece = body.next())
                sent.append(piece);
            // Reached when the body came to its normal end, which is right just where the change
            // could not reach the bytes read. The bytes must then be those from before the change.
            EXPECT_FALSE(cut) << "the change was not found";
            EXPECT_TRUE(sent == expected) << "what was written, whole";
        } catch (const ScriptChanged& e) {
            EXPECT_TRUE(cut) << e.what();
            // Fewer bytes than announced, so the receiver can tell that the body is incomplete.
            EXPECT_LT(sent.size(), expected.size());
            // The two dashes after the boundary matter in this search: "--------B" alone also
            // stands in the delimiter line before each field.
            EXPECT_EQ(sent.find("--------B--"), std::string::npos) << "the tail never goes";
        }
    }
}

TEST(EncodeUrl, KeepsItsTableAndPercentEncodesTheRest) {
    // Pairs of std::string, not of char pointers, since one text holds a zero byte. The work is
    // done byte by byte: of the two-byte character A4 40 the first byte is encoded and the second
    // stays "@". "=" is encoded even between a name and its value, while "&" is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:80/Vumo/ado/sql_scripts.php?user_name=SYSDBA&pass_word=x",
         "http://127.0.0.1:80/Vumo/ado/sql_scripts.php?user_name%3DSYSDBA&pass_word%3Dx"},
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"\xA4\x40", "%A4@"},
        {"-_$@.&+!*\"(),;/#?:", "-_$@.&+!*\"(),;/#?:"},
        {"lower UPPER 09", "lower%20UPPER%2009"},
        {"'~=<>[]{}|\\^`", "%27%7E%3D%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EncodeUrl(text), expected) << text;
}

TEST(QueryUrl, OnlyBytesThatBreakTheRequestLineAreEncoded) {
    // Space, CR and LF are encoded here while "=", "%" and the quote pass unchanged. EncodeUrl
    // would turn those three into %3D, %25 and %27, so the two functions cannot stand in for each
    // other.
    EXPECT_EQ(encodeRequestLineBreakers("/i.php?user_name=SYSDBA&password=a b%'\r\n"),
              "/i.php?user_name=SYSDBA&password=a%20b%'%0D%0A");
}

TEST(ReplyLines, SplitAtAnyBreakAndJoinedWithCrLf) {
    // An empty reply has no lines, but a lone CR LF is one empty line. In "a\r\r\nb" the first CR
    // ends "a" by itself and the CR LF after it ends an empty line, so three lines come out. A
    // last line without a break is given one.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"success", "success\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
        {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
        {"a\n\n", "a\r\n\r\n"},
        {"\r\n", "\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb\r\n"},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(normaliseLines(reply), expected);
}

// A one-row set from (name, type, cell) triples.
RowSet oneRow(std::vector<std::tuple<std::string, FieldType, Cell>> fields) {
    // Definitions and cells are filled in step, so a cell stands at the index of its field. The
    // true marks a field that goes into the INSERT; a calculated one has false.
    std::vector<FieldDef> defs;
    Row row;
    for (auto& [name, type, cell] : fields) {
        defs.push_back({name, type, true});
        row.push_back(cell);
    }
    RowSet rows;
    // The set is left standing on its row: callers build the statement without calling first().
    rows.assign(std::move(defs), {std::move(row)});
    return rows;
}

TEST(BuildInsertStatement, ValuesByFieldClass) {
    using enum FieldType;
    // NULL becomes 0 for the number types but stays NULL for text and Boolean, and a blob is
    // written as NULL whatever it holds. Seventeen whole digits are kept, while a value with a
    // fraction is rounded to 15 significant digits: 1234567890.12345678 gives 1234567890.12346.
    // Text loses the blanks at its ends, a quote is doubled and ";" becomes "-". Each "%" becomes
    // four, which the form template reduces to two on sending.
    const struct {
        FieldType type;
        Cell cell;
        const char* value;
    } cases[] = {
        {ftFloat, Cell::null(), "0"},
        {ftFloat, Cell::of("1234.5", 1234.5), "1234.5"},
        {ftFMTBcd, Cell::of("100", 100.0), "100"},
        {ftFloat, Cell::of("0.000001", 0.000001), "1E-6"},
        {ftFloat, Cell::of("1E15", 1e15), "1E15"},
        {ftInteger, Cell::of("-42", -42), "-42"},
        {ftSmallint, Cell::of("7", 7), "7"},
        {ftLargeint, Cell::of("1234567890123456789", 1234567890123456789.0), "1234567890123456789"},
        {ftLargeint, Cell::null(), "0"},
        {ftFMTBcd, Cell::of("12345678901234567", 12345678901234567.0), "12345678901234567"},
        {ftFMTBcd, Cell::of("1234567890.12345678", 1234567890.12345678), "1234567890.12346"},
        {ftCurrency, Cell::of("12.5", 12.5), "12.5"},
        {ftString, Cell::null(), "NULL"},
        {ftString, Cell::of(""), "''"},
        {ftString, Cell::of("  inner  spaces \t"), "'inner  spaces'"},
        {ftString, Cell::of("it's 5%; ok"), "'it''s 5%%%%- ok'"},
        {ftFixedChar, Cell::of("A  "), "'A'"},
        {ftMemo, Cell::of("line1\r\nline2"), "'line1\r\nline2'"},
        {ftTimeStamp, Cell::of("2026/12/15 10:30:00"), "'2026/12/15 10:30:00'"},
        {ftDate, Cell::of("2026/12/15"), "'2026/12/15'"},
        {ftTime, Cell::of("08:05:00"), "'08:05:00'"},
        {ftBlob, Cell::of("\x01\x02 binary"), "NULL"},
        {ftBlob, Cell::null(), "NULL"},
        {ftBoolean, Cell::of("True", 1), "1"},
        {ftBoolean, Cell::of("False", 0), "0"},
        {ftBoolean, Cell::null(), "NULL"},
        {ftString, Cell::of("\xA4\x61\xB3\x5C"), "'\xA4\x61\xB3\x5C'"},
    };
    for (const auto& c : cases) {
        const RowSet rows = oneRow({{"F", c.type, c.cell}});
        EXPECT_EQ(BuildInsertStatement(rows, "T"),
                  std::string("INSERT INTO T(F) values(") + c.value + ")\r\n")
            << fieldTypeName(c.type) << " " << c.cell.text;
    }
}

TEST(ScriptLiteral, AKeyIsWrittenAsItsInsertWritesIt) {
    // The deletes before the inserts must find what an earlier run's insert stored.
    const std::pair<const char*, const char*> cases[] = {
        {"0100001", "'0100001'"},
        {"02;5", "'02-5'"},
        {" 0100001\t", "'0100001'"},
        {"01%3", "'01%%%%3'"},
        {"O'Neil", "'O''Neil'"},
        {"\xA4\x61;", "'\xA4\x61-'"},
        {"  ", "''"},
    };
    for (const auto& [value, literal] : cases) EXPECT_EQ(scriptLiteral(value), literal) << value;
    // The same trimming and the same "-" for ";" as in the literal, but without the quotes around
    // it: the text as it is compared with stored values.
    EXPECT_EQ(storedText(" 02;5 "), "02-5");
    // Starts with other text and is then used twice, so a result that still held anything from
    // before would show.
    std::string scratch = "old";
    EXPECT_EQ(storedText(" 0100001 ", scratch), "0100001");
    EXPECT_EQ(storedText("\t02;5;", scratch), "02-5-");
}

// A literal is written several bytes at a time where none of them changes: every byte value, at
// every place of texts shorter and longer than such a run, is written as it is alone.
TEST(ScriptLiteral, EveryByteAtEveryPlaceOfAText) {
    // The rule for one byte, as the reference for the long texts. Taking an unsigned char keeps
    // bytes from 80 to FF as values above 127 on every platform.
    const auto alone = [](unsigned char c) -> std::string {
        if (c == '%') return "%%%%";
        if (c == ';') return "-";
        if (c == '\'') return "''";
        return std::string(1, static_cast<char>(c));
    };
    // With the letter at each end the texts are 3 to 29 bytes long. The byte under test visits
    // every place between the two letters.
    for (std::size_t length = 1; length <= 27; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                // Bounded by letters, which no trimming takes.
                std::string text(length + 2, 'x');
                text[at + 1] = static_cast<char>(byte);
                // For length 1 and ";" the text "x;x" must give 'x-x'. The letters before and
                // after the byte add up to length + 1.
                const std::string expected = "'" + std::string(at + 1, 'x') +
                                             alone(static_cast<unsigned char>(byte)) +
                                             std::string(length - at, 'x') + "'";
                // Fatal on purpose of size: the loops make 96768 comparisons, and one fault could
                // otherwise fail thousands of them. The numbers printed are the length, the place
                // and the byte.
                ASSERT_EQ(scriptLiteral(text), expected) << length << " " << at << " " << byte;
            }
        }
    }
    // Bytes that change stand side by side here, with no plain run between them. Each "%%;;''"
    // must give eight percent signs, two dashes and four quotes.
    EXPECT_EQ(scriptLiteral("%%;;''%%;;''%%;;''"), "'%%%%%%%%--''''%%%%%%%%--''''%%%%%%%%--'''''");
}

TEST(BuildInsertStatement, ColumnsInOrderAndTheSameForEveryPosition) {
    using enum FieldType;
    // The tricky text stands first, in the middle and last: each is written alike.
    const Cell tricky = Cell::of(" a'b%c;d ");
    // A number and a blob stand between the text columns, so unquoted values and a NULL come
    // between the quoted ones.
    RowSet rows = oneRow({{"NOTE1", ftString, tricky},
                          {"QTY", ftInteger, Cell::of("3", 3)},
                          {"NOTE2", ftString, tricky},
                          {"PIC", ftBlob, Cell::of("x")},
                          {"NOTE3", ftString, tricky}});
    EXPECT_EQ(BuildInsertStatement(rows, "POS_SUB"),
              "INSERT INTO POS_SUB(NOTE1,QTY,NOTE2,PIC,NOTE3) "
              "values('a''b%%%%c-d',3,'a''b%%%%c-d',NULL,'a''b%%%%c-d')\r\n");
}

TEST(BuildInsertStatement, LeavesOutCalculatedFieldsAndKeepsTheCursor) {
    // The false marks CALC as calculated. It must vanish from the column list and from the values
    // alike, or the two would no longer match.
    std::vector<FieldDef> defs = {{"ID", FieldType::ftInteger, true},
                                  {"CALC", FieldType::ftString, false},
                                  {"NAME", FieldType::ftString, true}};
    RowSet rows;
    // The rows still hold a cell for CALC, so values have to be picked by field and not by
    // counting the columns written.
    rows.assign(defs, {{Cell::of("1", 1), Cell::of("x"), Cell::of("one")},
                       {Cell::of("2", 2), Cell::of("y"), Cell::of("two")}});
    rows.next();
    EXPECT_EQ(BuildInsertStatement(rows, "T"), "INSERT INTO T(ID,NAME) values(2,'two')\r\n");
    // Building the statement reads the row the cursor is on and must leave the cursor there, as
    // callers walk the set themselves.
    EXPECT_EQ(rows.fieldByName("ID").asString(), "2");
}

// One InsertStatements walks a set row by row: each row's statement is the one that row alone
// gives, whatever the rows before it held (a value after a NULL, quotes after none).
TEST(InsertStatements, EachRowAsItsOwnStatement) {
    using enum FieldType;
    const std::vector<FieldDef> defs = {{"NOTE", ftString, true},
                                        {"QTY", ftFMTBcd, true},
                                        {"CALC", ftString, false},
                                        {"MEMO", ftMemo, true}};
    RowSet rows;
    rows.assign(defs, {{Cell::of("plain"), Cell::of("1.5", 1.5), Cell::of("x"), Cell::null()},
                       {Cell::of(" it's 5%; "), Cell::null(), Cell::of("y"), Cell::of("")},
                       {Cell::null(), Cell::of("12345678901234567", 12345678901234567.0),
                        Cell::null(), Cell::of("\xA4\x5C'")}});
    const char* const expected[] = {
        "INSERT INTO T(NOTE,QTY,MEMO) values('plain',1.5,NULL)\r\n",
        "INSERT INTO T(NOTE,QTY,MEMO) values('it''s 5%%%%-',0,'')\r\n",
        "INSERT INTO T(NOTE,QTY,MEMO) values(NULL,12345678901234567,'\xA4\x5C''')\r\n",
    };
    // Made once, before the walk. It follows the set's cursor, so rows must outlive it and moving
    // the cursor chooses the row the next append writes.
    const InsertStatements inserts(rows, "T");
    std::string out = "kept ";
    ScriptLines script;
    std::size_t i = 0;
    for (rows.first(); !rows.eof(); rows.next(), ++i) {
        // Cuts out back to "kept ", five characters, which removes the statement of the row
        // before. append must add behind what is there and not replace it.
        out.resize(5);
        inserts.append(out);
        EXPECT_EQ(out, std::string("kept ") + expected[i]) << i;
        EXPECT_EQ(BuildInsertStatement(rows, "T"), expected[i]) << i;
        inserts.addTo(script);
        // The script entry is the statement with its CR LF and then a ";", so the semicolon stands
        // at the start of a line of its own.
        EXPECT_EQ(script.entry(i), std::string(expected[i]) + ";") << i;
    }
    EXPECT_EQ(i, std::size(expected));
    // The loop has left the cursor past the last row, so there is no row to write and both calls
    // must throw.
    EXPECT_THROW(inserts.append(out), DatabaseError) << "no row to write past the last";
    EXPECT_THROW(inserts.addTo(script), DatabaseError);
    // The addTo that failed has left no partial entry behind: the count is still one for each row.
    EXPECT_EQ(script.count(), std::size(expected));
}

}  // namespace
}  // namespace du
