#include "gateway/FrmDataModHttp.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "common/diagnostic_files.h"
#include "common/errors.h"
#include "http/cookie_jar.h"
#include "memory/piece_file.h"
#include "packet/data_packet.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace du {

namespace {

constexpr std::string_view kErrorReplyPrefix = "<RESULT>";
constexpr const char* kConnectionProblem = "Connection problem!\r\n";
constexpr int kMinRetryHours = 1;
constexpr int kMaxRetryHours = 72;
constexpr int kMaxCatchUpDays = 31;
// How much of a failed script's reply the log keeps; a script that succeeded gets a glance.
constexpr std::size_t kFailedReplyLogBytes = 2048;
constexpr std::size_t kReplyLogBytes = 200;

// A key of [set] that holds a whole number from `least` to `most`; any other value stops the
// start, naming the key.
int wholeNumberOf(const platform::IniFile& ini, const char* key, const char* fallback, int least,
                  int most) {
    const std::string text = ini.readString("set", key, fallback);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
        throw AppError(std::string(kGatewaySettingsFile) + ": the key \"" + key +
                       "\" in [set] must be a whole number from " + std::to_string(least) + " to " +
                       std::to_string(most) + ", not '" + text + "'.");
    }
    return value;
}

}  // namespace

GatewaySettings GatewaySettings::load(const std::string& iniPath) {
    const auto ini = platform::IniFile::load(iniPath);
    GatewaySettings s;
    s.host = ini.readString("set", "host", s.host);
    s.user = ini.readString("set", "user_name", s.user);
    s.password = ini.readString("set", "password", "");
    s.port = ini.readString("set", "port", s.port);
    s.driver = ini.readString("set", "driver", s.driver);
    // A URL's scheme, so written in any case.
    const std::string scheme = ini.readString("set", "scheme", s.scheme);
    if (equalsIgnoringAsciiCase(scheme, "http") || equalsIgnoringAsciiCase(scheme, "https")) {
        s.scheme = scheme.size() == 4 ? "http" : "https";
    } else {
        throw AppError(std::string(kGatewaySettingsFile) +
                       ": the key \"scheme\" in [set] must be http or https, not '" + scheme +
                       "'.");
    }
    s.caFile = ini.readString("set", "ca_file", "");
    const std::string onFailure = ini.readString("set", "on_failure", "wait");
    if (equalsIgnoringAsciiCase(onFailure, "wait") || equalsIgnoringAsciiCase(onFailure, "retry")) {
        s.onFailure = onFailure.size() == 4 ? OnFailure::wait : OnFailure::retry;
    } else {
        throw AppError(std::string(kGatewaySettingsFile) +
                       ": the key \"on_failure\" in [set] must be wait or retry, not '" +
                       onFailure + "'.");
    }
    s.retryHours = wholeNumberOf(ini, "retry_hours", "12", kMinRetryHours, kMaxRetryHours);
    s.catchUpDays = wholeNumberOf(ini, "catch_up_days", "0", 0, kMaxCatchUpDays);
    return s;
}

TDataModHttp::TDataModHttp(Dialogs& dialogs, std::string settingsDir, Clock clock)
    : dialogs_(dialogs), settingsDir_(std::move(settingsDir)), clock_(std::move(clock)) {}

void TDataModHttp::DataModuleCreate() {
    const std::string settingsPath = platform::joinPath(settingsDir_, kGatewaySettingsFile);
    settings_ = GatewaySettings::load(settingsPath);
    log_->event(std::string(kGatewaySettingsFile) +
                (platform::fileExists(settingsPath) ? " read" : " missing, defaults used") + ": " +
                settingsSummary(settings_));
    const std::string base = settings_.scheme + "://" + settings_.host + ":" + settings_.port +
                             "/Vumo/" + settings_.driver + "/";
    queryUrl_ = base + "index.php";
    scriptUrl_ = base + "sql_scripts.php";

    auto& client = http_.settings();
    client.accept = "text/html, */*";
    client.acceptEncoding = "big5";
    client.userAgent = "Mozilla/4.0 (compatible; Indy Library)";
    client.readTimeoutMs = platform::envMilliseconds("DATAUPLOAD_READ_TIMEOUT_MS", 300000);
    client.slowReplyMs = platform::envMilliseconds("DATAUPLOAD_SLOW_REPLY_MS", 30000);
    // Tests of endless replies make the bound small, so that they end quickly.
    client.maxBodyBytes = std::uint64_t(platform::envMilliseconds("DATAUPLOAD_MAX_REPLY_MB", 1024))
                          << 20;
    client.maxHeaderLine = 65000;
    client.handleRedirects = true;
    if (settings_.https() && !settings_.caFile.empty())
        client.caFile = platform::resolvePath(settingsDir_, settings_.caFile);
}

void TDataModHttp::postForm(const std::string& url, FormBody& body,
                            const platform::BodySink& sink) {
    // A 503 or 429 that asks the store to come back later leaves its wait; any other outcome
    // leaves none.
    serverAsked_.reset();
    try {
        http_.post(url, body.contentType(), body, sink);
    } catch (const NetworkError& e) {
        if (e.status() != 503 && e.status() != 429) throw;
        if (const auto wait = retryAfterDelay(e.retryAfter(), std::chrono::system_clock::now()))
            serverAsked_ = ServerAsked{e.status(), e.retryAfter(), *wait};
        throw;
    }
}

std::string TDataModHttp::PostQuery(std::string_view queryText) {
    std::string reply;
    PostQuery(queryText, [&](std::string_view piece) { reply.append(piece); });
    return reply;
}

void TDataModHttp::PostQuery(std::string_view queryText, const platform::BodySink& sink) {
    const std::string sql =
        replaceAll(upperAsciiSkippingTrailBytes(queryText, platform::isAnsiLeadByte), kCrLf, " ");
    const std::vector<FormField> fields = {
        {"user_name", settings_.user}, {"password", settings_.password}, {"sql", sql}};
    const std::string url = encodeRequestLineBreakers(queryUrl_ + "?user_name=" + settings_.user +
                                                      "&password=" + settings_.password);
    FormBody body(fields, makeBoundary(clock_()));
    postForm(url, body, sink);
}

void TDataModHttp::postQueryOrAbort(std::string_view queryText, const platform::BodySink& sink) {
    try {
        PostQuery(queryText, sink);
    } catch (const AppError& e) {
        if (!isConnectionFailure(e)) throw;
        // Only the URL without its query is shown: the query carries the credentials.
        dialogs_.message(queryUrl_ + platform::ansiFromUtf8("錯誤的連線: ") + e.what());
        throw SilentAbort();
    }
}

void TDataModHttp::OpenRemoteQuery(RowSet& target, std::string_view queryText) {
    openRemote(target, queryText, false);
}

void TDataModHttp::OpenRemoteCount(RowSet& target, std::string_view queryText) {
    openRemote(target, queryText, true);
}

void TDataModHttp::openRemote(RowSet& target, std::string_view queryText, bool countOnly) {
    if (countOnly) return countRemote(target, queryText);
    std::string reply;
    postQueryOrAbort(queryText, [&](std::string_view piece) { reply.append(piece); });
    // A reply file that cannot be written is the store's disk, not the connection: its
    // FileError names the file in the error box.
    platform::writeFileReplacing(platform::diagnosticFilePath(diag::kResult), {reply, kCrLf});

    if (startsWith(reply, kErrorReplyPrefix)) throw ReplyError(reply);
    try {
        platform::loadDataPacket(reply, target);
    } catch (const platform::DataPacketError&) {
        throw ReplyError(reply);
    }
}

namespace {

[[noreturn]] void replyFileFailed(const platform::FileFailure& failure) {
    throw FileError::cannotCreate(failure.file, failure.why);
}

// The reply as the reply file holds it, without the line break the file adds: for the boxes
// of a reply that is refused, which show it whole.
std::string replyKept(const std::string& path) {
    std::string reply = platform::readFile(path);
    reply.resize(reply.size() - kCrLf.size());
    return reply;
}

// The box of a count reply that is refused: the reply whole, as a refused reply's box shows
// it, then why it was refused, which the reply alone does not say (an empty reply shows
// nothing at all, a cut one looks like any other packet).
std::string refusedCount(const std::string& reply, const std::string& why) {
    if (reply.empty())
        return "The server's reply to the count query is empty: it holds no data packet.";
    // A packet that the loader refuses and that lacks its closing tag was cut short.
    std::string_view end = reply;
    while (!end.empty() &&
           (end.back() == ' ' || end.back() == '\r' || end.back() == '\n' || end.back() == '\t'))
        end.remove_suffix(1);
    const bool cut = end.size() < 13 || end.substr(end.size() - 13) != "</DATAPACKET>";
    const std::string reason = cut ? "the reply ends after " + std::to_string(reply.size()) +
                                         " bytes, before the data packet does: it was cut short (" +
                                         why + ")"
                                   : why;
    return reply + "\r\n(The server's reply to the count query was refused: " + reason + ".)";
}

}  // namespace

// A count reply is counted as it arrives and written to the reply file as it arrives: it is
// never held whole (a day of a million receipts' is about 130 MB). A reply that is refused is
// read back from the file for its box.
void TDataModHttp::countRemote(RowSet& target, std::string_view queryText) {
    const std::string path = platform::diagnosticFilePath(diag::kResult);
    platform::PieceFile file;
    platform::DataPacketCounter counter;
    std::string start;  // the reply's first bytes, for the error reply's mark
    bool refused = false;
    std::string refusal;
    const platform::BodySink sink = [&](std::string_view piece) {
        try {
            if (!file.isOpen())
                file = platform::PieceFile(path, platform::PieceFile::Use::kWriteOnly);
            file.write(piece);
        } catch (const platform::FileFailure& failure) {
            replyFileFailed(failure);
        }
        if (start.size() < kErrorReplyPrefix.size())
            start.append(piece.substr(0, kErrorReplyPrefix.size() - start.size()));
        if (refused) return;
        try {
            counter.feed(piece);
        } catch (const platform::DataPacketError& e) {
            refused = true;  // the whole reply still goes to the file
            refusal = e.what();
        }
    };
    postQueryOrAbort(queryText, sink);
    try {
        if (!file.isOpen()) file = platform::PieceFile(path, platform::PieceFile::Use::kWriteOnly);
        file.write(kCrLf);
        file.putInPlace();
    } catch (const platform::FileFailure& failure) {
        replyFileFailed(failure);
    }

    // The server's own error text says why itself.
    if (startsWith(start, kErrorReplyPrefix)) throw ReplyError(replyKept(path));
    if (refused) throw ReplyError(refusedCount(replyKept(path), refusal));
    try {
        if (!counter.finish(target)) platform::countDataPacket(replyKept(path), target);
    } catch (const platform::DataPacketError& e) {
        throw ReplyError(refusedCount(replyKept(path), e.what()));
    }
}

namespace {

// What the log says of a script whose post failed. A server that answers its failure with an
// error status says why in the body. One that ends the connection without a word after the
// body went whole may have refused it (too slow, too long) or failed while running it: the log
// says the body went.
std::string scriptFailure(const AppError& error, const platform::SendProgress& sent) {
    const auto* network = dynamic_cast<const NetworkError*>(&error);
    if (network != nullptr && network->status() != 0)
        return error.what() + std::string(", reply: ") +
               logExcerpt(network->bodyStart(), kFailedReplyLogBytes);
    if (network != nullptr && sent.bodyTotal > 0 && sent.bodySent == sent.bodyTotal)
        return error.what() + std::string(" (before any reply; all ") +
               std::to_string(sent.bodyTotal) + " bytes of the body had been written)";
    return error.what();
}

}  // namespace

std::string TDataModHttp::postScriptForm(const std::string& url, const ScriptLines& lines) {
    const std::vector<FormField> fields = {{"user_name", settings_.user},
                                           {"password", settings_.password}};
    FormBody body(fields, "sql", lines, makeBoundary(clock_()));
    std::string reply;
    postForm(url, body, [&](std::string_view piece) { reply.append(piece); });
    return reply;
}

bool TDataModHttp::PostScript(const ScriptLines& lines) {
    const std::uint64_t scriptBytes = lines.size();
    const std::string url =
        EncodeUrl(scriptUrl_ + "?user_name=" + settings_.user + "&pass_word=" + settings_.password);
    // A field refused by the form template, or a file of the store's disk, is not a connection
    // problem: it ends the cycle.
    bool connectionProblem = false;
    const auto started = std::chrono::steady_clock::now();
    const auto took = [&] {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count()) +
               " ms";
    };
    try {
        lastReply_ = normaliseLines(postScriptForm(url, lines));
        const bool succeeded = lastReply_.find("success") != std::string::npos;
        log_->event("script of " + std::to_string(scriptBytes) + " bytes sent in " + took() +
                    ", reply: " +
                    logExcerpt(lastReply_, succeeded ? kReplyLogBytes : kFailedReplyLogBytes));
    } catch (const ScriptChanged& e) {
        // The body's last bytes never went: a server waits for the whole body before it runs
        // a script, so it ran nothing of the changed one. A later run builds the script anew.
        const std::string text =
            std::string(e.what()) +
            " The script was not sent whole: the request was ended before its last byte, so "
            "the server ran none of it.";
        log_->event("script of " + std::to_string(scriptBytes) + " bytes cut off after " + took() +
                    ": " + text);
        throw ScriptChanged(text);
    } catch (const AppError& e) {
        if (!isConnectionFailure(e)) throw;
        log_->event("script of " + std::to_string(scriptBytes) + " bytes failed after " + took() +
                    ": " + scriptFailure(e, http_.sendProgress()));
        connectionProblem = true;
    }
    if (connectionProblem) {
        lastReply_ = kConnectionProblem;
        dialogs_.message(lastReply_);
        platform::writeFileReplacing(platform::diagnosticFilePath(diag::kMessageErr), lastReply_);
    } else {
        // The reply came; a file that cannot keep it ends the cycle in the error box, which
        // names the file. The script's rows are on the server whatever its word: a later run
        // sends them again, and its deletes keep them single.
        platform::writeFileReplacing(platform::diagnosticFilePath(diag::kMessage), lastReply_);
    }
    return lastReply_.find("success") != std::string::npos;
}

bool isConnectionFailure(const AppError& error) {
    return dynamic_cast<const FormFieldError*>(&error) == nullptr &&
           dynamic_cast<const FileError*>(&error) == nullptr;
}

std::optional<std::chrono::milliseconds> retryAfterDelay(
    std::string_view value, std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
        // More seconds than a day are as good as endless: the caller bounds the wait anyway.
        constexpr std::uint64_t kDay = 86400;
        std::uint64_t seconds = kDay;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc() || end != value.data() + value.size()) seconds = kDay;
        return std::chrono::seconds(std::min(seconds, kDay));
    }
    const auto date = platform::parseHttpDate(value);
    if (!date) return std::nullopt;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*date - now);
    return std::max(wait, std::chrono::milliseconds(0));
}

std::string settingsSummary(const GatewaySettings& s) {
    // Never the password itself: only whether there is one.
    return "server " + s.host + ":" + s.port + ", driver " + s.driver + ", user " + s.user +
           ", password " + (s.password.empty() ? "empty" : "set") + tlsSummary(s) +
           (s.onFailure == OnFailure::retry
                ? ", on failure retry for " + std::to_string(s.retryHours) + " h"
                : std::string()) +
           (s.catchUpDays > 0 ? ", catching up the " + std::to_string(s.catchUpDays) +
                                    (s.catchUpDays == 1 ? " day" : " days") + " before the date"
                              : std::string());
}

std::string tlsSummary(const GatewaySettings& settings) {
    if (!settings.https()) return "";
    return ", https, trusting " + (settings.caFile.empty()
                                       ? std::string("the system's certificates")
                                       : "the certificates of " + settings.caFile);
}

std::string normaliseLines(std::string_view reply) {
    std::string out;
    out.reserve(reply.size() + 2);
    std::size_t i = 0;
    while (i < reply.size()) {
        const std::size_t end = reply.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            out.append(reply, i).append(kCrLf);
            break;
        }
        out.append(reply, i, end - i).append(kCrLf);
        i = end +
            ((reply[end] == '\r' && end + 1 < reply.size() && reply[end + 1] == '\n') ? 2 : 1);
    }
    return out;
}

}  // namespace du
