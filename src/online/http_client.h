#pragma once
// The one HTTP client of the online services (check-list update, program update, usage upload,
// province lookup), over libcurl.
//
// Rules every service relies on:
// - Build a new `HttpClient` for each operation and drop it when the operation ends: nothing
//   (connection, cookie, setting) passes from one operation to the next. One client may send
//   several requests one after another (the province lookup does); it is not shared by threads.
// - One overall time-out per request, `HttpClientOptions::timeout_seconds`, covering the whole
//   exchange from connecting until the body has been read (or the head, when the body is not
//   read), redirects included. 0 fails at once, before any connection; huge values are clamped.
// - URLs (the request's and each Location) are parsed as browsers parse them (online/url.h): a
//   blank or a non-ASCII character in the path or query is percent-encoded, the fragment is never
//   sent, and only what that parser refuses (a blank in the host, no scheme) is refused.
// - Only http and https URLs, also after a redirect; a redirect from https to http is refused.
//   Redirects (301, 302, 303, 307, 308 with a Location) are followed, at most 10 in a row; one
//   more fails the request. 301/302/303 turn a POST into a GET without a body.
// - TLS: certificate and host-name verification always on, against the system trust store. The
//   only way to add a trust anchor is `HttpClientOptions::extra_ca_file`, set from C++ (tests).
// - The client adds no header of its own besides what the transport needs (Host, Accept,
//   Content-Length, and Content-Type "application/json" for a JSON body); no user agent.
//   Cookie and other options are left at libcurl's defaults. A proxy named by http_proxy,
//   https_proxy or all_proxy is used; when none is, the one of the user's Internet settings on
//   Windows (a PAC address, or the proxy list with its bypass list). A proxy cannot weaken
//   certificate checks.
//
// Error descriptions (the text after ": " in the services' messages):
//   "builder error"                        URL that the parser refuses (empty, no scheme, a bad
//                                          host or port);
//                                          a header value holding a control character
//   "builder error for url (U)"            a URL whose scheme is not http or https
//   "error sending request for url (U)"    no head arrived: name lookup, connect, TLS, time-out
//                                          (time-out 0 included), connection closed early
//   "error following redirect for url (U)" an 11th redirect, a redirect to a scheme other than
//                                          http/https, from https to http, or to a bad Location
//   "error decoding response body"         the body broke off or the time-out ran out while it
//                                          was received (no address)
// U is the address of the request concerned, in its normalised form.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace orvane {

enum class HttpMethod { Get, Post };

struct HttpClientOptions {
    // Overall time-out of each request, in seconds; 0 means every request fails at once.
    std::uint64_t timeout_seconds = 0;
    // A PEM file of extra trust anchors added to the system store. Never filled from a setting
    // or the environment: only C++ code (the tests' own CA) can set it.
    std::optional<std::filesystem::path> extra_ca_file;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Header name and value bytes; a value may be empty (it is still sent) and may hold any byte
    // but the control characters (0x00 to 0x1F except tab, and 0x7F).
    std::vector<std::pair<std::string, std::string>> headers;
    // For a POST: the JSON text sent as the body, with Content-Type "application/json".
    std::optional<std::string> json_body;
};

// The final response's status line and headers (after redirects).
struct HttpHead {
    int status = 0;
    // The value of the first Content-Type header, surrounding blanks removed; none when absent.
    std::optional<std::string> content_type;
    // The address that gave this response (the last one of a redirect chain).
    std::string url;
};

// How the body of the final response is received. The callbacks run inside the transfer and
// must not throw.
struct HttpReceiveOptions {
    // Called once with the final head; answering false stops the exchange there: the body is not
    // read and the call does not wait for it. Empty: the body is always read.
    std::function<bool(const HttpHead&)> read_body;
    // A body longer than this is cut off after this many bytes and `body_over_limit` is set;
    // the exchange stops there, without error.
    std::optional<std::uint64_t> max_body_bytes;
    // When set, body bytes are handed to this sink as they arrive instead of being gathered in
    // `HttpResponse::body`. Answering false stops the exchange and sets `sink_failed`.
    std::function<bool(std::string_view)> sink;
};

struct HttpResponse {
    HttpHead head;
    // False when `read_body` answered false.
    bool body_read = false;
    // The body bytes (empty when a sink took them).
    std::string body;
    // Bytes received (and kept, when a limit cut the body off).
    std::uint64_t body_size = 0;
    bool body_over_limit = false;
    bool sink_failed = false;
    // Set when the body did not arrive in full (broken off, time-out): the client's description,
    // "error decoding response body". `body` then holds what arrived.
    std::optional<std::string> body_error;
};

// "HTTP 304 Not Modified"-style status text without the "HTTP ": the three-digit code, a blank
// and the reason phrase of the IANA registry, or "<unknown status code>".
std::string http_status_text(int status);
// The reason phrase alone; nullptr when the code has none.
const char* http_reason_phrase(int status);

// True when the bytes may be sent as a header value (no control character but tab).
bool is_valid_header_value(std::string_view value);

class HttpClient {
public:
    // Builds a client; the error is the client's description ("builder error").
    static Result<HttpClient> create(HttpClientOptions options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends one request and receives the answer. An error means no final head arrived (or the
    // request could not be made); its text is the client's description. A failure while the body
    // is received is reported in `HttpResponse::body_error`.
    Result<HttpResponse> send(const HttpRequest& request, const HttpReceiveOptions& receive = {});

    // Shorthands.
    Result<HttpResponse> get(const std::string& url,
                             std::vector<std::pair<std::string, std::string>> headers = {},
                             const HttpReceiveOptions& receive = {});
    Result<HttpResponse> post_json(const std::string& url, std::string json_body,
                                   const HttpReceiveOptions& receive = {});

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
