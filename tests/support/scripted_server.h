#pragma once
// A scripted HTTP/1.1 server for tests, plain or TLS, on 127.0.0.1 with an ephemeral port.
//
// Each route (an exact request path, query excluded) answers with a script of raw steps: bytes to
// send, pauses, a stall until the server stops, a close. Requests without a route get a 404 with
// an empty body. Every request is recorded, and accepted connections are counted, so a test can
// tell that the server saw nothing. Each connection runs on its own thread; stopping the server
// (destructor) wakes every stalled or held step and closes every connection.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

struct ReplyStep {
    enum class Kind { Send, Pause, Stall, Hold, Close };
    Kind kind = Kind::Send;
    std::string bytes;
    std::chrono::milliseconds pause{0};
};

// A reply script, built fluently.
class Reply {
public:
    // The raw head: status line and header lines joined by CRLF, without the final CRLF; the
    // end of the line and the blank line are added.
    static Reply head(const std::string& status_and_headers);
    // A complete answer with Content-Length (unless `headers` carries its own framing).
    static Reply response(int status, const std::string& headers = "", const std::string& body = "");
    static Reply redirect(int status, const std::string& location);

    Reply& send(std::string bytes);
    // One chunk of a chunked body; `last_chunk()` ends the body.
    Reply& chunk(const std::string& data);
    Reply& last_chunk();
    Reply& pause(std::chrono::milliseconds ms);
    // Waits until the server stops.
    Reply& stall();
    // Waits until the test calls `ScriptedServer::release()` (or the server stops).
    Reply& hold();
    // Closes the connection at this point.
    Reply& close();

    const std::vector<ReplyStep>& steps() const { return steps_; }

private:
    std::vector<ReplyStep> steps_;
};

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (ASCII case ignored), if any.
    const std::string* header(const std::string& name) const;
};

// Certificate and key of the TLS server, as paths of PEM files.
struct TlsFiles {
    std::string cert_file;
    std::string key_file;
};

class ScriptedServer {
public:
    // Plain HTTP.
    ScriptedServer();
    // HTTPS with the given leaf certificate and key.
    explicit ScriptedServer(const TlsFiles& tls);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" + path (or https).
    std::string url(const std::string& path = "/") const;

    void route(const std::string& path, Reply reply);
    // Routes prefix0 -> prefix1 -> ... -> prefix{hops-1} -> final_path, each with `status`;
    // returns the first path. `hops` redirects in all.
    std::string redirect_chain(const std::string& prefix, int hops, const std::string& final_path,
                               int status = 302);

    // Lets every held reply go on, now and from then on.
    void release();

    std::vector<RecordedRequest> requests() const;
    int connections() const;

    // Stops accepting, wakes stalled replies and closes connections; the destructor calls it.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::test
