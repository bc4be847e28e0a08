/*
 * Tests HttpClient against a ScriptedServer that serves a scripted reply per path and records
 * every request and connection it receives. The tests cover header handling, interim answers,
 * connection reuse within one client, JSON posts, chunked bodies, redirect limits and method
 * rules, stopping after the head, time-outs, request validation, browser-style URL parsing, body
 * limits and sinks, status phrases, and TLS trust through a test CA. Most tests send one request
 * and then check both the client's result (head, body flags or exact error text) and what the
 * server recorded. The HTTPS tests share certificates created once for their suite.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "online/http_client.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"

#ifdef _WIN32
// The C run-time's names for them.
static int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
// With the Windows C run-time, setting an empty value through _putenv_s removes the variable.
static int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace orvane {
namespace {

using test::Reply;
using test::ScriptedServer;
using namespace std::chrono_literals;

// Each call creates a new client with its own connections. It defaults to a 30-second time-out and
// adds no CA file.
HttpClient client(std::uint64_t timeout_seconds = 30,
                  std::optional<std::filesystem::path> ca = std::nullopt) {
    auto c = HttpClient::create({timeout_seconds, std::move(ca)});
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

// read_body is consulted once the head has arrived, to decide whether the body is read; here only
// 2xx answers have their body read.
HttpReceiveOptions body_only_for_2xx() {
    HttpReceiveOptions r;
    r.read_body = [](const HttpHead& h) { return h.status >= 200 && h.status < 300; };
    return r;
}

TEST(HttpClient, GetReturnsStatusFirstContentTypeAndBodyAndSendsOnlyTheGivenHeaders) {
    ScriptedServer server;
    // Two Content-Type headers, the first padded with blanks: only the first is reported, trimmed.
    // The body contains a NUL, which must survive intact.
    server.route("/c", Reply::response(201,
                                       "Content-Type:  text/yaml; charset=gbk \r\n"
                                       "Content-Type: text/plain\r\n",
                                       std::string("a\0b", 3)));
    // The non-ASCII value and the empty value must both reach the server unchanged, and no default
    // User-Agent is added.
    auto r = client().get(server.url("/c?x=1"), {{"If-None-Match", "版本 1"}, {"X-Empty", ""}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->head.status, 201);
    EXPECT_EQ(r->head.content_type, "text/yaml; charset=gbk");
    EXPECT_TRUE(r->body_read);
    EXPECT_EQ(r->body, std::string("a\0b", 3));
    EXPECT_FALSE(r->body_error);

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/c?x=1");
    ASSERT_TRUE(reqs[0].header("If-None-Match"));
    EXPECT_EQ(*reqs[0].header("If-None-Match"), "版本 1");
    ASSERT_TRUE(reqs[0].header("X-Empty"));  // an empty value is still sent
    EXPECT_EQ(*reqs[0].header("X-Empty"), "");
    EXPECT_FALSE(reqs[0].header("User-Agent"));
}

TEST(HttpClient, InterimAnswersAreSkipped) {
    ScriptedServer server;
    // The 103 head carries its own Content-Type; the result must show only the final answer's
    // header.
    Reply reply = Reply::head("HTTP/1.1 103 Early Hints\r\nContent-Type: text/early");
    reply.send("HTTP/1.1 200 OK\r\nContent-Type: text/final\r\nContent-Length: 2\r\n\r\nok");
    server.route("/x", reply);
    auto r = client().get(server.url("/x"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.content_type, "text/final");
    EXPECT_EQ(r->body, "ok");
}

TEST(HttpClient, EachClientHasItsOwnConnections) {
    ScriptedServer server;
    server.route("/x", Reply::response(200, "", "ok"));
    // Two requests from one client share one connection, and a second client opens its own.
    auto first = client();
    ASSERT_TRUE(first.get(server.url("/x")).ok());
    ASSERT_TRUE(first.get(server.url("/x")).ok());
    EXPECT_EQ(server.connections(), 1);
    ASSERT_TRUE(client().get(server.url("/x")).ok());
    EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClient, PostSendsJsonBody) {
    ScriptedServer server;
    server.route("/u", Reply::response(200));
    // Besides the body, the expected headers are Content-Type application/json and no Expect
    // header.
    auto r = client().post_json(server.url("/u"), R"({"a":1})");
    ASSERT_TRUE(r.ok()) << r.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, R"({"a":1})");
    ASSERT_TRUE(reqs[0].header("Content-Type"));
    EXPECT_EQ(*reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].header("Expect"));
}

TEST(HttpClient, ChunkedBodyIsJoined) {
    ScriptedServer server;
    // The pause makes the two chunks arrive separately, so the body must be joined across reads.
    server.route("/chunked", Reply::head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked")
                                 .chunk("hello ")
                                 .pause(20ms)
                                 .chunk("world")
                                 .last_chunk());
    auto r = client().get(server.url("/chunked"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "hello world");
    EXPECT_FALSE(r->body_error);
}

TEST(HttpClient, FollowsTenRedirectsAndRefusesTheEleventh) {
    ScriptedServer server;
    server.route("/final", Reply::response(200, "", "done"));
    // redirect_chain sets up n hops from the given start that end at "/final"; the second chain
    // uses 307.
    std::string ten = server.redirect_chain("/ten", 10, "/final");
    std::string eleven = server.redirect_chain("/eleven", 11, "/final", 307);

    auto ok = client().get(server.url(ten));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->head.status, 200);
    EXPECT_EQ(ok->body, "done");
    // head.url is the address that finally answered, not the one requested.
    EXPECT_EQ(ok->head.url, server.url("/final"));

    auto too_many = client().get(server.url(eleven));
    ASSERT_FALSE(too_many.ok());
    // The error names the URL the refused eleventh hop would have gone to.
    EXPECT_EQ(too_many.error(), "error following redirect for url (" + server.url("/final") + ")");
    // The eleventh redirect is not followed: only the first chain reached "/final".
    int finals = 0;
    // Counts the requests the server recorded for "/final" across both chains.
    for (const auto& req : server.requests()) finals += req.target == "/final";
    EXPECT_EQ(finals, 1);
}

TEST(HttpClient, RedirectsKeepOrDropThePostBodyByStatus) {
    ScriptedServer server;
    server.route("/final", Reply::response(200));
    server.route("/see-other", Reply::redirect(303, "final"));
    server.route("/temporary", Reply::redirect(307, "/final"));
    // A 303 turns the POST into a GET without a body. The relative "final" resolves against
    // "/see-other" to "/final".
    ASSERT_TRUE(client().post_json(server.url("/see-other"), "{}").ok());
    ASSERT_TRUE(client().post_json(server.url("/temporary"), "{\"k\":2}").ok());
    auto reqs = server.requests();
    // Requests in order: POST /see-other, GET /final, POST /temporary, POST /final. A 307 keeps
    // both the method and the body.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].target, "/final");
    EXPECT_EQ(reqs[1].body, "");
    EXPECT_EQ(reqs[3].method, "POST");
    EXPECT_EQ(reqs[3].body, "{\"k\":2}");
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
    ScriptedServer server;
    server.route("/to-file", Reply::redirect(302, "file:///etc/passwd"));
    // Redirects to a scheme other than http are refused, and the error names the refused target.
    auto r = client().get(server.url("/to-file"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error following redirect for url (file:///etc/passwd)");
}

TEST(HttpClient, StopsAfterTheHeadWhenTheBodyIsNotWanted) {
    // The body never comes: the answer must not wait for it (the time-out would turn it into an
    // error).
    ScriptedServer server;
    // Each head promises a body that never fully arrives. With a one-hour time-out, a client that
    // waited for the body would hang rather than return.
    server.route("/304", Reply::head("HTTP/1.1 304 Not Modified\r\nContent-Length: 10").stall());
    server.route("/404", Reply::head("HTTP/1.1 404 Nope\r\nContent-Length: 100").send("part").stall());
    server.route("/500", Reply::head("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked").chunk("x").stall());
    for (auto [path, status] : {std::pair{"/304", 304}, {"/404", 404}, {"/500", 500}}) {
        auto r = client(3600).get(server.url(path), {}, body_only_for_2xx());
        ASSERT_TRUE(r.ok()) << path << ": " << r.error();
        EXPECT_EQ(r->head.status, status);
        EXPECT_FALSE(r->body_read);
        EXPECT_FALSE(r->body_error);
    }
}

TEST(HttpClient, TimeOutBeforeTheHeadFailsTheRequest) {
    ScriptedServer server;
    // The server never answers, so after 1 second the whole request fails as a send error and no
    // head is returned.
    server.route("/silent", Reply().stall());
    auto r = client(1).get(server.url("/silent"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/silent") + ")");
}

TEST(HttpClient, BodyThatBreaksOffIsABodyError) {
    ScriptedServer server;
    // The body stops short in three ways: it stalls until the 2-second time-out, the connection
    // closes after 5 of 10 bytes, or a chunked body closes before its last chunk. In every case
    // the head is still returned and only body_error is set.
    server.route("/stall", Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 10").send("12345").stall());
    server.route("/closed", Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 10").send("12345").close());
    server.route("/chunks", Reply::head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked").chunk("12").close());
    for (const char* path : {"/stall", "/closed", "/chunks"}) {
        auto r = client(2).get(server.url(path));
        ASSERT_TRUE(r.ok()) << path << ": " << r.error();
        EXPECT_EQ(r->head.status, 200);
        EXPECT_EQ(r->body_error, "error decoding response body") << path;
    }
}

TEST(HttpClient, ZeroTimeOutFailsWithoutConnecting) {
    ScriptedServer server;
    server.route("/x", Reply::response(200));
    // A zero time-out fails before any connection is made, so the server counts none.
    auto r = client(0).get(server.url("/x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/x") + ")");
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClient, HugeTimeOutIsClamped) {
    ScriptedServer server;
    server.route("/x", Reply::response(200, "", "ok"));
    // The largest possible time-out must be accepted and work, not be rejected or overflow into a
    // failure.
    auto r = client(std::numeric_limits<std::uint64_t>::max()).get(server.url("/x"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "ok");
}

TEST(HttpClient, BadRequestsAreRefusedBeforeAnythingIsSent) {
    ScriptedServer server;
    const std::string good = server.url("/x");
    struct Case {
        std::string url;
        std::string header_value;
        std::string error;
    };
    // Header values containing LF, CR, NUL or DEL are refused. For URLs, an empty one, one without
    // a scheme, non-http schemes and an empty host are refused. Only the file and ftp URLs are
    // named in their error.
    const Case cases[] = {
        {good, "1.0\n", "builder error"},
        {good, "1.0\r", "builder error"},
        {good, std::string("a\0b", 3), "builder error"},
        {good, "\x7f", "builder error"},
        {"", "v", "builder error"},
        {"127.0.0.1:" + std::to_string(server.port()) + "/x", "v", "builder error"},
        {"file:///etc/passwd", "v", "builder error for url (file:///etc/passwd)"},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", "v",
         "builder error for url (ftp://127.0.0.1:" + std::to_string(server.port()) + "/x)"},
        {"http://", "v", "builder error"},
    };
    for (const auto& c : cases) {
        auto r = client().get(c.url, {{"If-None-Match", c.header_value}});
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    // Nothing reached the server for any refused request.
    EXPECT_EQ(server.connections(), 0);

    // A tab is a valid header value byte.
    server.route("/x", Reply::response(200));
    // The tab value is checked only after the route exists, so this request really is sent.
    EXPECT_TRUE(client().get(good, {{"If-None-Match", "a\tb"}}).ok());
}

TEST(HttpClient, UrlsAreParsedAsBrowsersDoAndTheFragmentIsNotSent) {
    ScriptedServer server;
    // This route is never matched, because the client always sends the blank encoded.
    server.route("/a b", Reply::response(200));  // never matched: the blank is encoded
    server.route("/a%20b", Reply::response(200, "", "encoded"));
    const std::string origin = server.url("");
    struct Case {
        std::string url;
        std::string target;  // the request target the server receives
    };
    // The expected targets show what the client does to a URL: blanks are encoded; existing
    // escapes are kept; quotes and angle brackets in the query are escaped but the backtick is
    // not; the fragment is dropped; surrounding blanks are trimmed; inner tabs and line breaks are
    // removed; dot segments are resolved; a backslash acts as a slash; non-ASCII becomes
    // percent-encoded UTF-8 while an invalid "%zz" is kept; the scheme is matched in any case; and
    // 0x7f.1 is read as 127.0.0.1.
    const Case cases[] = {
        {origin + "/a b", "/a%20b"},
        {origin + "/a%20b", "/a%20b"},
        {origin + "/a b?q=x y&r=%41'\"<>`", "/a%20b?q=x%20y&r=%41%27%22%3C%3E`"},
        {origin + "/a b#frag ment", "/a%20b"},
        {" \t" + origin + "/a b \n", "/a%20b"},
        {origin + "/a\t b\r\n", "/a%20b"},
        {origin + "/x/../a b/./", "/a%20b/"},
        {origin + "\\a b", "/a%20b"},
        {origin + "/新{^}|%zz", "/%E6%96%B0%7B%5E%7D|%zz"},
        {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/a b", "/a%20b"},
        {"http://0x7f.1:" + std::to_string(server.port()) + "/a b", "/a%20b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto before = server.requests().size();
        auto r = client().get(c.url);
        ASSERT_TRUE(r.ok()) << r.error();
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(reqs.back().target, c.target);
        // The Host header is the same for every case, including the hexadecimal address form.
        EXPECT_EQ(*reqs.back().header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    }
    // Confirms that the encoded route, not the raw one, answered.
    EXPECT_EQ(client().get(origin + "/a b")->body, "encoded");

    // A redirect's Location is parsed the same way, relative to the address that sent it; without
    // a fragment of its own it keeps the request's.
    server.route("/moved", Reply::redirect(302, "new place?k=a b"));
    // The relative Location resolves against "/moved", and the request's "#top" survives into
    // head.url but is never sent.
    auto moved = client().get(origin + "/moved#top");
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(server.requests().back().target, "/new%20place?k=a%20b");
    EXPECT_EQ(moved->head.url, origin + "/new%20place?k=a%20b#top");

    // Only what the parser refuses is refused, before anything is sent.
    const int connections = server.connections();
    // Refused hosts and ports: an inner blank, '<', percent escapes in the host, an unclosed
    // bracket, an octet above 255, a port above 65535, a non-digit port, an empty host after the
    // user part, and a relative path with no base.
    for (const std::string& bad : std::vector<std::string>{
             "http://exa mple.com/", "http://127.0.0.1 :" + std::to_string(server.port()) + "/",
          "http://a<b/", "http://a%25b/", "http://a%20b/", "http://[::1/", "http://1.2.3.256/",
          "http://h:65536/", "http://h:8o/", "http://user@/", " /a b"}) {
        auto r = client().get(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), "builder error") << bad;
    }
    EXPECT_EQ(server.connections(), connections);
}

TEST(HttpClient, BodyLimitCutsOffAndSinkReceivesTheBytes) {
    ScriptedServer server;
    server.route("/big", Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 10").send("01234").pause(20ms).send("56789"));

    HttpReceiveOptions capped;
    capped.max_body_bytes = 7;
    // With a limit of 7 bytes out of 10, the body keeps the first 7 and body_over_limit is set;
    // this is not a body error.
    auto r = client().get(server.url("/big"), {}, capped);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->body_over_limit);
    EXPECT_EQ(r->body, "0123456");
    EXPECT_FALSE(r->body_error);

    std::string sunk;
    HttpReceiveOptions streamed;
    streamed.max_body_bytes = 10;
    // With a sink, every byte goes to the sink, body stays empty, and body_size still counts all
    // 10.
    streamed.sink = [&](std::string_view bytes) {
        sunk.append(bytes);
        return true;
    };
    r = client().get(server.url("/big"), {}, streamed);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->body_over_limit);
    EXPECT_EQ(sunk, "0123456789");
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->body_size, 10u);

    HttpReceiveOptions refusing;
    // A sink that returns false sets sink_failed, which is reported apart from body_error.
    refusing.sink = [](std::string_view) { return false; };
    r = client().get(server.url("/big"), {}, refusing);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->sink_failed);
    EXPECT_FALSE(r->body_error);
}

TEST(HttpClient, ConnectionRefusedIsASendError) {
    std::string url;
    {
        ScriptedServer server;
        url = server.url("/gone");
    }
    auto r = client().get(url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error sending request for url (" + url + ")");
}

TEST(HttpStatusText, CodeBlankAndRegistryPhrase) {
    // Registered codes get their phrase after a blank; unregistered ones, such as 306, 509 and
    // 599, get "<unknown status code>".
    const std::pair<int, const char*> cases[] = {
        {200, "200 OK"},
        {203, "203 Non Authoritative Information"},
        {300, "300 Multiple Choices"},
        {304, "304 Not Modified"},
        {413, "413 Payload Too Large"},
        {418, "418 I'm a teapot"},
        {422, "422 Unprocessable Entity"},
        {451, "451 Unavailable For Legal Reasons"},
        {500, "500 Internal Server Error"},
        {511, "511 Network Authentication Required"},
        {306, "306 <unknown status code>"},
        {509, "509 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (auto [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
}

class HttpsClient : public ::testing::Test {
protected:
    // The certificates are made once per suite, shared by every HttpsClient test and deleted after
    // the last one.
    static void SetUpTestSuite() { certs_ = new test::TestCertificates(); }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    static test::TestCertificates* certs_;
};
test::TestCertificates* HttpsClient::certs_ = nullptr;

TEST_F(HttpsClient, TrustedLeafWorksOnlyWithTheTestCa) {
    ScriptedServer server(certs_->trusted_leaf());
    server.route("/x", Reply::response(200, "", "secure"));
    auto r = client(30, certs_->ca_file()).get(server.url("/x"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "secure");

    // The system store alone does not know the test CA, and no environment variable adds it.
    const char* names[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("SSL_CERT_FILE", certs_->ca_file().string().c_str(), 1);
    ::setenv("SSL_CERT_DIR", certs_->ca_file().parent_path().string().c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", certs_->ca_file().string().c_str(), 1);
    auto untrusted = client(30).get(server.url("/x"));
    // The variables are restored before the assertion, so a failed ASSERT cannot leave them set
    // for later tests.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error(), "error sending request for url (" + server.url("/x") + ")");
}

TEST_F(HttpsClient, SelfSignedAndWrongNameLeavesFail) {
    for (const auto* leaf : {&certs_->self_signed_leaf(), &certs_->wrong_name_leaf()}) {
        ScriptedServer server(*leaf);
        server.route("/x", Reply::response(200, "", "secure"));
        auto r = client(30, certs_->ca_file()).get(server.url("/x"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/x") + ")");
        // Both leaves are rejected during the handshake, so the server records no request.
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(HttpsClient, RedirectFromHttpsToHttpIsRefusedButHttpToHttpsIsFollowed) {
    ScriptedServer secure(certs_->trusted_leaf());
    ScriptedServer plain;
    plain.route("/final", Reply::response(200, "", "plain"));
    secure.route("/final", Reply::response(200, "", "secure"));
    secure.route("/down", Reply::redirect(302, plain.url("/final")));
    plain.route("/up", Reply::redirect(302, secure.url("/final")));

    // Going from HTTPS down to HTTP is refused before the plain server is ever asked; going from
    // HTTP up to HTTPS is followed.
    auto down = client(30, certs_->ca_file()).get(secure.url("/down"));
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error(), "error following redirect for url (" + plain.url("/final") + ")");
    EXPECT_TRUE(plain.requests().empty());

    auto up = client(30, certs_->ca_file()).get(plain.url("/up"));
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(up->body, "secure");
}

}  // namespace
}  // namespace orvane
