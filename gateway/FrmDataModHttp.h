// The gateway module: the server settings, the two endpoint URLs and the HTTP client, and the
// operations that talk to the central server (the remote query and count, the script
// submission), each one form post.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dialogs.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/row_set.h"
#include "common/script_lines.h"
#include "gateway/multipart.h"
#include "gateway/statement_builder.h"
#include "gateway/url_encoding.h"
#include "http/http_client.h"

namespace du {

// What a cycle does when it fails: show the box and stop (a person closes the program), or say
// so in the status line and try again later.
enum class OnFailure { wait, retry };

// Section "set" of "httpset.ini" beside the executable; a missing file, section or key gives
// the default.
struct GatewaySettings {
    // The keys of section "set"; "password" must be there, the others have defaults.
    static constexpr const char* kKeys[] = {"host", "port", "user_name", "password", "driver"};

    std::string host = "127.0.0.1";
    std::string user = "SYSDBA";
    std::string password;
    std::string port = "80";
    std::string driver = "ado";
    // Optional: "http" (the default) or "https", and for https the PEM file of the trusted
    // certificates, relative to the settings' folder; empty: the system's trust store.
    std::string scheme = "http";
    std::string caFile;
    // Optional: "wait" (the default) or "retry", and for how many hours of failures in a row
    // the program keeps trying (1 to 72).
    OnFailure onFailure = OnFailure::wait;
    int retryHours = 12;
    // Optional: how many days before its date a run makes sure are on the server (0 to 31;
    // 0, the default, none).
    int catchUpDays = 0;

    bool https() const { return scheme == "https"; }

    // AppError naming the key when "scheme", "on_failure", "retry_hours" or "catch_up_days" has
    // a value outside the allowed ones.
    static GatewaySettings load(const std::string& iniPath);
};

inline constexpr const char* kGatewaySettingsFile = "httpset.ini";

// A server that asked the store to come back later (a 503 or 429 with Retry-After), as its
// reply said it: the status and the Retry-After value exactly.
struct ServerAsked {
    unsigned status = 0;
    std::string retryAfter;            // "2", or an HTTP date
    std::chrono::milliseconds wait{};  // what that value means from when the reply came
};

class TDataModHttp {
  public:
    using Clock = std::function<LocalTime()>;

    // `dialogs` shows the gateway's own message boxes; `settingsDir` holds "httpset.ini".
    TDataModHttp(Dialogs& dialogs, std::string settingsDir, Clock clock = LocalTime::now);

    // Where the module writes what it did: the settings read, each script's size, time and
    // reply. No log: nothing is written.
    void SetLog(Log& log) { log_ = &log; }

    // Reads the settings, builds the URLs and sets up the HTTP client. Runs once.
    void DataModuleCreate();

    // What the server of the last post asked for when it told the program to come back later:
    // the Retry-After of a 503 or 429 reply; nothing after any other reply or failure.
    const std::optional<ServerAsked>& ServerAskedLater() const { return serverAsked_; }

    // Posts a query to the server's query endpoint as OpenRemoteQuery does (upper-cased, one
    // line) and returns the reply as it came, without diagnostic file or box. A field refused
    // by the form template (FormFieldError) never reaches the network; network failures:
    // NetworkError.
    std::string PostQuery(std::string_view queryText);
    // The same with the reply's body handed to `sink` as it arrives.
    void PostQuery(std::string_view queryText, const platform::BodySink& sink);

    // Runs a query on the server and loads the reply into `target`. A post that failed for the
    // connection (isConnectionFailure): the message box and SilentAbort; a field refused by the
    // form template: FormFieldError. An error reply ("<RESULT>") or a reply that is not a data
    // packet: AppError with the whole reply. A reply file that cannot be written: FileError.
    void OpenRemoteQuery(RowSet& target, std::string_view queryText);
    // The same for a query whose rows are only counted: `target` gets the fields and the row
    // count (RowSet::assignCount), with the same errors and reply file.
    void OpenRemoteCount(RowSet& target, std::string_view queryText);

    // Sends a script to the server's script runner. True when the reply contains "success".
    // Never fails for network reasons: it shows "Connection problem!" and returns false, and
    // the log says what broke. A field refused by the form template: FormFieldError, before
    // anything is sent. A reply or error file that cannot be written, or a script's file that
    // cannot be read: FileError. The script is sent from where it is kept, a piece at a time:
    // from memory, or from its file through the handle it was written with; a file that another
    // program changed meanwhile is ScriptChanged, the request ended before its last byte.
    bool PostScript(const ScriptLines& lines);

    const GatewaySettings& Settings() const { return settings_; }
    const std::string& QueryUrl() const { return queryUrl_; }
    const std::string& ScriptUrl() const { return scriptUrl_; }
    const std::string& LastReply() const { return lastReply_; }
    platform::HttpClient& IdHTTP1() { return http_; }

  private:
    // Posts the form body to `url`; ServerAskedLater() then tells what the server asked.
    void postForm(const std::string& url, FormBody& body, const platform::BodySink& sink);
    // PostQuery; a connection failure shows the connection box and is SilentAbort.
    void postQueryOrAbort(std::string_view queryText, const platform::BodySink& sink);
    void openRemote(RowSet& target, std::string_view queryText, bool countOnly);
    void countRemote(RowSet& target, std::string_view queryText);
    std::string postScriptForm(const std::string& url, const ScriptLines& lines);

    Dialogs& dialogs_;
    Log* log_ = &Log::none();
    std::string settingsDir_;
    Clock clock_;
    GatewaySettings settings_;
    std::string queryUrl_;
    std::string scriptUrl_;
    std::string lastReply_;
    std::optional<ServerAsked> serverAsked_;
    platform::HttpClient http_;
};

// Whether a post's failure is the connection's (no connection, a time-out, a refused status, a
// broken reply), which the program shows as a connection problem, rather than the store's own: a
// field the form template refuses (FormFieldError) or a file of the store's disk (FileError, a
// script's file changed meanwhile among them), which end the cycle in the error box.
bool isConnectionFailure(const AppError& error);

// The wait that a Retry-After value asks for, blanks around it ignored: whole seconds (at most a
// day: longer is as good as endless, and the caller bounds the wait anyway), or an HTTP date
// less `now` (no wait when the date has passed). Nothing when the value is neither.
std::optional<std::chrono::milliseconds> retryAfterDelay(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// "server host:port, driver ..., user ..., password set|empty", the TLS summary and, when the
// program retries, for how long: what the log and --check say of the settings.
std::string settingsSummary(const GatewaySettings& settings);

// ", https, trusting ..." for a server reached over TLS; nothing for plain HTTP.
std::string tlsSummary(const GatewaySettings& settings);

// The reply split into lines (at CR LF, lone CR or lone LF) and joined with CR LF after every
// line.
std::string normaliseLines(std::string_view reply);

}  // namespace du
