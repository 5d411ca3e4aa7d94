/*
 * Decides what follows a reply's head, in a fixed order: cookies are stored, a redirect gives the
 * next hop, another status outside 200-299 throws, and an empty result means the body is to be
 * read.
 */
#include "http/reply_head.h"

namespace platform::net {

namespace {

struct RedirectRule {
    unsigned status;
    bool becomesGet;
};

constexpr RedirectRule kRedirectRules[] = {
    {301, true}, {302, true}, {303, true}, {307, false}, {308, false},
};

// Null for a status outside the table: a 304 is not followed and ends as a refused status.
const RedirectRule* redirectRule(unsigned status) {
    for (const auto& rule : kRedirectRules)
        if (rule.status == status) return &rule;
    return nullptr;
}

}  // namespace

std::optional<Hop> afterHead(const ReplyHead& head, const Hop& hop, int redirects,
                             const HttpClientSettings& settings, CookieJar& cookies,
                             const std::function<std::string()>& bodyStart) {
    const std::string_view path = pathOf(hop.url.target);
    // Done before anything can throw or return, so cookies of redirects and refused replies are
    // kept too.
    for (const auto& setCookie : head.setCookies) cookies.take(hop.url.host, path, setCookie);
    const RedirectRule* rule = redirectRule(head.status);
    if (settings.handleRedirects && rule != nullptr && !head.location.empty()) {
        // `redirects` counts those already followed: with a limit of 15, the sixteenth fails.
        if (redirects >= settings.maxRedirects)
            fail("Too many redirects (more than " + std::to_string(settings.maxRedirects) + ").");
        // Keeping the hop's method means that a 307 after a 303 stays a GET.
        Hop next{resolveLocation(hop.url, head.location),
                 rule->becomesGet ? http::verb::get : hop.method};
        // The request carries the password: once on TLS, never off it.
        if (hop.url.tls && !next.url.tls) fail("A redirect from https:// to http:// is refused.");
        return next;
    }
    if (head.status < 200 || head.status > 299) {
        throw du::NetworkError(head.statusLine, head.status, head.retryAfter,
                               bodyStart ? bodyStart() : std::string());
    }
    return {};
}

}  // namespace platform::net
