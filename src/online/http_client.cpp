/*
 * Sends HTTP GET and POST requests through one reused libcurl easy handle and follows redirects
 * itself instead of letting curl do it. send first checks the URL and headers, then loops once per
 * hop. Each pass sets up a Transfer and configures curl afresh with the time left before a single
 * overall deadline. on_header and on_body record the head, stop after it on request, and pass the
 * body to the caller's sink or into a string, up to a byte limit. A redirect answer restarts the
 * loop at the resolved Location; any other answer becomes the HttpResponse.
 */
#include "online/http_client.h"

#include "online/proxy_choice.h"
#include "online/url.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

// The longest time-out honoured: about 24 days, which fits the time-out option everywhere.
constexpr std::int64_t kMaxTimeoutMs = 0x7FFFFFFF;
// At most ten redirects are followed per request; the eleventh fails with "error following
// redirect".
constexpr int kMaxRedirects = 10;

const char* const kBuilderError = "builder error";
const char* const kDecodeError = "error decoding response body";

// Appends the address to an error text: for_url("error sending request", u) gives "error sending
// request for url (" + u + ")".
std::string for_url(const char* phrase, const std::string& url) {
    return std::string(phrase) + " for url (" + url + ")";
}

struct Phrase {
    int code;
    const char* text;
};

// Searched linearly by http_reason_phrase; a code not listed gives nullptr.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Only ASCII letters are folded, so header names compare case-insensitively without any locale;
// every other byte must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Header lines reach on_header with their line ending, so a value's trailing CR and LF are trimmed
// together with its spaces.
std::string_view trim_ows(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 lands in a-z only for ASCII letters, so this line accepts exactly A-Z and
    // a-z.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also matches its string's terminating NUL when c is 0, so NUL is excluded explicitly.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// curl_global_init must run once before any easy handle and is not thread-safe; call_once
// guarantees that even when clients are created on several threads.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// url keeps the fragment and is the form used in error texts and in HttpHead; only href(false) is
// sent.
struct ParsedUrl {
    Url parsed;
    std::string url;     // normalised form, as reported
    std::string scheme;  // lower case
};

// Parses an absolute URL, or resolves `text` against `base` when a base is given, as browsers do
// (see url.h).
std::optional<ParsedUrl> parse_request_url(std::string_view text, const Url* base) {
    auto u = orvane::parse_url(text, base);
    if (!u) return std::nullopt;
    std::string href = u->href();
    std::string scheme = u->scheme;
    return ParsedUrl{std::move(*u), std::move(href), std::move(scheme)};
}

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Only these answers are followed; 300, 304 and every other status are returned as they are.
bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One exchange with one address: what the callbacks see and record.
struct Transfer {
    // Points at the caller's options, which outlive the curl_easy_perform call in send.
    const HttpReceiveOptions* receive = nullptr;
    bool follow_redirects = true;

    // The head being read.
    int status = 0;
    // The first content-type and location of the current head; both are reset at each status line.
    std::optional<std::string> content_type;
    std::optional<std::string> location;
    // Set at the end of the final head; later header lines are trailers and are ignored.
    bool head_done = false;

    // Why the exchange was stopped on purpose.
    bool stopped_after_head = false;
    // Set only when a Location was present; the transfer is aborted and send follows that
    // Location.
    bool redirect = false;
    // The body reached max_body_bytes; the bytes up to the limit were still passed on.
    bool over_limit = false;
    bool sink_failed = false;

    std::string url;
    std::string body;
    std::uint64_t body_size = 0;
};

// curl calls this once per header line, status lines and the blank line included. Returning
// anything other than n aborts the transfer, which is how the head can stop it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (t->head_done) return n;  // trailers of a chunked body

    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A status line starts a head (an interim 1xx head is followed by another one).
        t->status = 0;
        t->content_type.reset();
        t->location.reset();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0, digits = 0;
            // Up to three digits are read after the first space: "HTTP/1.1 404 Not Found" gives
            // 404 and "HTTP/2 200" gives 200. Fewer than three digits leave the status at 0.
            for (std::size_t i = sp + 1; i < line.size() && digits < 3; ++i, ++digits) {
                char c = line[i];
                if (c < '0' || c > '9') break;
                code = code * 10 + (c - '0');
            }
            if (digits == 3) t->status = code;
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        if (t->status >= 100 && t->status < 200) return n;  // interim answer; the real one follows
        t->head_done = true;
        // A redirect status without a Location is returned as the final answer instead of being
        // followed.
        if (t->follow_redirects && is_redirect_status(t->status) && t->location) {
            t->redirect = true;
            return 0;  // the body of a redirect is never read
        }
        // read_body sees the final head before any body byte arrives, so the caller can refuse the
        // body or get ready to receive it.
        if (t->receive->read_body) {
            HttpHead head{t->status, t->content_type, t->url};
            if (!t->receive->read_body(head)) {
                t->stopped_after_head = true;
                return 0;
            }
        }
        return n;
    }
    auto colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    // Only the first occurrence of each header is kept; later duplicates are ignored.
    if (!t->content_type && ascii_iequals(name, "content-type"))
        t->content_type = std::string(value);
    else if (!t->location && ascii_iequals(name, "location"))
        t->location = std::string(value);
    return n;
}

// With a limit of 100, 90 bytes already held and a 20-byte chunk, 10 bytes are passed on,
// body_size becomes 100, and 0 is returned to abort. The body therefore never exceeds the limit.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::size_t take = n;
    const auto& limit = t->receive->max_body_bytes;
    if (limit && t->body_size + n > *limit) {
        take = static_cast<std::size_t>(*limit - t->body_size);
        t->over_limit = true;
    }
    if (take > 0) {
        // With a sink, the bytes are not kept: body stays empty and only body_size counts them.
        if (t->receive->sink) {
            if (!t->receive->sink(std::string_view(data, take))) {
                t->sink_failed = true;
                // Returning 0 aborts the transfer; the response then reports sink_failed rather
                // than a body error.
                return 0;
            }
        } else {
            t->body.append(data, take);
        }
        t->body_size += take;
    }
    return t->over_limit ? 0 : n;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Runs as each TLS context is set up and loads the extra CA file into that context's store; the
// path goes to OpenSSL as UTF-8 bytes. A load failure returns CURLE_SSL_CACERT_BADFILE, which
// makes the transfer fail.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::filesystem::path*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    std::u8string file = path->u8string();
    if (!store || X509_STORE_load_file(store, reinterpret_cast<const char*>(file.c_str())) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

}  // namespace

const char* http_reason_phrase(int status) {
    for (const auto& p : kPhrases)
        if (p.code == status) return p.text;
    return nullptr;
}

// 404 gives "404 Not Found"; 299 gives "299 <unknown status code>".
std::string http_status_text(int status) {
    const char* phrase = http_reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// Tab is the only control character allowed. Bytes from 0x80 upward pass, so UTF-8 values are
// accepted.
bool is_valid_header_value(std::string_view value) {
    for (char ch : value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Owns the options and one easy handle, which every send of this client reuses; the destructor
// cleans up the handle.
struct HttpClient::Impl {
    HttpClientOptions options;
    CURL* curl = nullptr;
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// Moves and destruction are defined here, where Impl is complete, as std::unique_ptr<Impl>
// requires.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    init_curl_once();
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->curl = curl_easy_init();
    // Fails only when curl cannot create a handle; the options are not checked here.
    if (!impl->curl) return make_error(kBuilderError);
    return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::get(const std::string& url,
                                     std::vector<std::pair<std::string, std::string>> headers,
                                     const HttpReceiveOptions& receive) {
    HttpRequest r;
    r.url = url;
    r.headers = std::move(headers);
    return send(r, receive);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string json_body,
                                           const HttpReceiveOptions& receive) {
    HttpRequest r;
    r.method = HttpMethod::Post;
    r.url = url;
    r.json_body = std::move(json_body);
    return send(r, receive);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request,
                                      const HttpReceiveOptions& receive) {
    // Building the request: address and headers are checked before anything is sent.
    auto first = parse_request_url(request.url, nullptr);
    // An address that cannot be parsed gives the bare "builder error"; a parsed address with
    // another scheme names the normalised URL.
    if (!first) return make_error(kBuilderError);
    if (!is_web_scheme(first->scheme)) return make_error(for_url(kBuilderError, first->url));
    // Names must be non-empty tokens and values must be free of control characters, so no line
    // break can enter the request.
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return is_token_char(static_cast<unsigned char>(c));
            }))
            return make_error(kBuilderError);
        if (!is_valid_header_value(value)) return make_error(kBuilderError);
    }

    const std::uint64_t seconds = impl_->options.timeout_seconds;
    // Seconds are capped before multiplying, so 2147484 s and above give kMaxTimeoutMs, while 15 s
    // gives 15000 ms. The single deadline covers every hop.
    const std::int64_t timeout_ms =
        seconds > static_cast<std::uint64_t>(kMaxTimeoutMs / 1000)
            ? kMaxTimeoutMs
            : static_cast<std::int64_t>(seconds) * 1000;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

    Url current = first->parsed;
    std::string url = first->url;
    bool post = request.method == HttpMethod::Post;
    int redirects = 0;
    CURL* curl = impl_->curl;

    for (;;) {
        // Each hop gets only what remains of the deadline, as both its total and its connect
        // time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (timeout_ms == 0 || left.count() <= 0)
            return make_error(for_url("error sending request", url));

        Slist headers;
        // curl_slist_append returns the list's head, a new one on the first call. Releasing before
        // reset keeps the unique_ptr from freeing the list it then takes back. On failure the old
        // list stays owned and is freed.
        auto add_header = [&headers](const std::string& line) {
            curl_slist* l = curl_slist_append(headers.get(), line.c_str());
            if (l) {
                (void)headers.release();
                headers.reset(l);
            }
            return l != nullptr;
        };
        bool built = true;
        for (const auto& [name, value] : request.headers)
            built = built && add_header(value.empty() ? name + ";" : name + ": " + value);
        if (post && request.json_body) built = built && add_header("Content-Type: application/json");
        // An empty "Expect:" stops curl from adding "Expect: 100-continue" to POSTs.
        built = built && add_header("Expect:");
        if (!built) return make_error(kBuilderError);

        Transfer t;
        t.receive = &receive;
        t.url = url;

        // Clears every option of the previous hop (callbacks, POST, proxy) while the handle keeps
        // its open connections for reuse.
        curl_easy_reset(curl);
        // The fragment is never sent; the parsed form is sent exactly as it is.
        const std::string target = current.href(false);
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Redirects are followed by this loop, so the scheme, count and method rules stay in this
        // code.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // No signals are used for time-outs, as libcurl requires when it is used from several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // Both the peer certificate and the host name must verify.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Without a proxy named by the environment, the one of the user's own settings (Windows'
        // Internet settings); "" goes directly.
        const std::optional<std::string> proxy =
            system_proxy_for(target, current.scheme, current.host.value_or(std::string()));
        if (proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
#ifdef _WIN32
        // The Windows root store, not a bundle file (there is none).
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
        if (impl_->options.extra_ca_file) {
            // Turns off curl's CA store cache. add_extra_ca gets the path as its user pointer; the
            // path lives in impl_->options, so it outlives the transfer.
            curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &*impl_->options.extra_ca_file);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        if (post) {
            // A POST without a JSON body sends an empty body. The static string keeps the pointer
            // valid through perform, because CURLOPT_POSTFIELDS does not copy the data.
            static const std::string kNoBody;
            const std::string& body = request.json_body ? *request.json_body : kNoBody;
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }

        const CURLcode rc = curl_easy_perform(curl);
        // The header list is freed when headers leaves scope at the end of this pass, so the
        // handle must not keep pointing at it.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

        // No complete final head arrived, for example after a connection, TLS or time-out failure;
        // every such case ends with this one text.
        if (!t.head_done) return make_error(for_url("error sending request", url));

        if (t.redirect) {
            // Location is resolved against the current address, so relative values work.
            auto next = parse_request_url(*t.location, &current);
            if (!next) return make_error(for_url("error following redirect", url));
            // A Location without a fragment keeps the one of the request.
            if (!next->parsed.fragment && current.fragment) {
                next->parsed.fragment = current.fragment;
                next->url = next->parsed.href();
            }
            if (!is_web_scheme(next->scheme) || (first->scheme == "https" && next->scheme == "http") ||
                ++redirects > kMaxRedirects)
                return make_error(for_url("error following redirect", next->url));
            // The scheme of the chain so far: once on https, never back to http.
            if (next->scheme == "https") first->scheme = "https";
            // 301, 302 and 303 turn a POST into a GET without a body; 307 and 308 send it again
            // unchanged.
            if (t.status == 301 || t.status == 302 || t.status == 303) post = false;
            url = next->url;
            current = std::move(next->parsed);
            continue;
        }

        HttpResponse response;
        response.head = HttpHead{t.status, std::move(t.content_type), url};
        // body_read is false only when read_body refused the body.
        response.body_read = !t.stopped_after_head;
        response.body = std::move(t.body);
        response.body_size = t.body_size;
        response.body_over_limit = t.over_limit;
        response.sink_failed = t.sink_failed;
        // The code's own aborts (limit, sink, refusal) also make curl return an error, so a curl
        // error counts as a body error only when none of them happened.
        if (!t.stopped_after_head && !t.over_limit && !t.sink_failed && rc != CURLE_OK)
            response.body_error = kDecodeError;
        return response;
    }
}

}  // namespace orvane
