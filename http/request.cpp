/*
 * Builds the message for one hop, with a body and its length only for a POST.
 */
#include "http/request.h"

namespace platform::net {

http::request<OutgoingBody> buildRequest(const Hop& hop, const HttpClientSettings& settings,
                                         const std::string& contentType,
                                         const OutgoingBody::value_type& body,
                                         const std::string& cookies) {
    // Beast writes the version 10 as HTTP/1.0.
    http::request<OutgoingBody> request{hop.method, hop.url.target, 10};
    // Fields go out in the order they are set.
    request.set(http::field::host, hostHeader(hop.url));
    if (hop.method == http::verb::post) {
        if (!contentType.empty()) request.set(http::field::content_type, contentType);
        // Copies the buffer descriptors or the source pointer, not the bytes, so the caller's data
        // must outlive the sending.
        request.body() = body;
        // Set by hand from the same body the writer sends; a source is asked for its size again at
        // each POST hop.
        request.set(http::field::content_length, std::to_string(OutgoingBody::size(body)));
    }
    const std::pair<http::field, const std::string&> optional[] = {
        {http::field::accept, settings.accept},
        {http::field::accept_encoding, settings.acceptEncoding},
        {http::field::user_agent, settings.userAgent},
        {http::field::cookie, cookies},
    };
    for (const auto& [field, value] : optional)
        if (!value.empty()) request.set(field, value);
    return request;
}

}  // namespace platform::net
