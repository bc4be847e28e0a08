/*
 * A loopback HTTP or HTTPS server whose answers are scripts of steps registered per path, and
 * which records each request it parses. start binds a system-chosen port and launches an acceptor
 * thread that polls the listener and a wake channel, handing each connection to a worker thread of
 * its own. Workers parse request heads and Content-Length bodies, record them, look up the route
 * by the target's path and play its steps, keeping the connection for further requests until a
 * step or the peer ends it. Routes, records, counters, open sockets, threads and the stop and
 * release flags share one mutex and condition variable; stop wakes and joins every thread.
 */
#include "support/scripted_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvane::test {

namespace {

// The few socket calls that differ between POSIX and Winsock.
#ifdef _WIN32
using Sock = SOCKET;
constexpr Sock kNoSock = INVALID_SOCKET;
void close_sock(Sock s) { ::closesocket(s); }
int poll_socks(WSAPOLLFD* fds, unsigned long n) { return ::WSAPoll(fds, n, -1); }
using PollFd = WSAPOLLFD;
// Clears the inherit flag so a child process started by a test does not keep the accepted
// connection open.
Sock accept_sock(Sock listener) {
    Sock s = ::accept(listener, nullptr, nullptr);
    if (s != kNoSock) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}
constexpr int kSendFlags = 0;
constexpr int kShutBoth = SD_BOTH;
// The acceptor's wake-up: a datagram to a loopback UDP socket of our own.
bool make_wake(Sock wake[2]) {
    // WSAPoll watches only sockets, so instead of a pipe wake[1] is connected to wake[0]'s port,
    // and a one-byte datagram makes wake[0] readable.
    wake[0] = ::socket(AF_INET, SOCK_DGRAM, 0);
    wake[1] = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (wake[0] == kNoSock || wake[1] == kNoSock) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    return ::bind(wake[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::getsockname(wake[0], reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
           ::connect(wake[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}
void wake_up(Sock wake[2]) { ::send(wake[1], "w", 1, 0); }
#else
using Sock = int;
constexpr Sock kNoSock = -1;
void close_sock(Sock s) { ::close(s); }
using PollFd = pollfd;
int poll_socks(pollfd* fds, nfds_t n) { return ::poll(fds, n, -1); }
Sock accept_sock(Sock listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
// A send to a closed peer then fails with an error instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
bool make_wake(Sock wake[2]) { return ::pipe2(wake, O_CLOEXEC) == 0; }
void wake_up(Sock wake[2]) {
    char c = 1;
    (void)!::write(wake[1], &c, 1);
}
#endif

// ASCII case-insensitive; the unsigned char cast keeps tolower defined for bytes above 127.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool contains_icase(const std::string& hay, const std::string& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
    return it != hay.end();
}

// Tests talk to 127.0.0.1 directly, never through a proxy named in the environment.
void clear_proxy_environment() {
    // Runs once per process however many servers start; on Windows it also starts Winsock, which
    // the socket calls here need.
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef _WIN32
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        // _putenv_s with an empty value removes the variable.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY"})
            ::_putenv_s(v, "");
#else
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY"})
            ::unsetenv(v);
        // SSL_write takes no MSG_NOSIGNAL, so SIGPIPE is ignored for the whole process instead.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
}

}  // namespace

// The caller gives the status line and headers without the closing blank line; no length is added,
// so any body follows in later send steps.
Reply Reply::head(const std::string& status_and_headers) {
    Reply r;
    r.send(status_and_headers + "\r\n\r\n");
    return r;
}

// Each header line must end in "\r\n". A length is added only when neither length nor transfer
// encoding is given: response(200, "", "moved") sends "Content-Length: 5".
Reply Reply::response(int status, const std::string& headers, const std::string& body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted Reason\r\n" + headers;
    if (!contains_icase(headers, "content-length:") && !contains_icase(headers, "transfer-encoding:"))
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    Reply r;
    r.send(head + "\r\n" + body);
    return r;
}

Reply Reply::redirect(int status, const std::string& location) {
    return response(status, "Location: " + location + "\r\n", "moved");
}

Reply& Reply::send(std::string bytes) {
    steps_.push_back({ReplyStep::Kind::Send, std::move(bytes), {}});
    return *this;
}

Reply& Reply::chunk(const std::string& data) {
    char size[32];
    // Hex size line: a 26-byte chunk starts with "1a\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return send(size + data + "\r\n");
}

Reply& Reply::last_chunk() { return send("0\r\n\r\n"); }

Reply& Reply::pause(std::chrono::milliseconds ms) {
    steps_.push_back({ReplyStep::Kind::Pause, {}, ms});
    return *this;
}

Reply& Reply::stall() {
    steps_.push_back({ReplyStep::Kind::Stall, {}, {}});
    return *this;
}

Reply& Reply::hold() {
    steps_.push_back({ReplyStep::Kind::Hold, {}, {}});
    return *this;
}

Reply& Reply::close() {
    steps_.push_back({ReplyStep::Kind::Close, {}, {}});
    return *this;
}

// First match, ignoring case; nullptr when absent.
const std::string* RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return &v;
    return nullptr;
}

struct ScriptedServer::Impl {
    Sock listen_fd = kNoSock;
    Sock wake[2] = {kNoSock, kNoSock};
    std::uint16_t port = 0;
    SSL_CTX* ctx = nullptr;

    mutable std::mutex mu;
    std::condition_variable cv;
    // Never reset once true; it ends every pause, stall and hold.
    bool stopping = false;
    // Never reset, so once release() is called every later Hold step passes at once.
    bool released = false;
    std::map<std::string, Reply> routes;
    std::vector<RecordedRequest> requests;
    // Counts accepted connections and never decreases.
    int connections = 0;
    // Sockets still being served, so stop can shut them down.
    std::vector<Sock> open_fds;
    std::vector<std::thread> workers;
    std::thread acceptor;

    void start() {
        clear_proxy_environment();
#ifdef _WIN32
        listen_fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
        if (listen_fd == kNoSock) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, read back with getsockname below.
        addr.sin_port = 0;
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd, 64) != 0)
            throw std::runtime_error("bind/listen");
#ifdef _WIN32
        int len = sizeof addr;
#else
        socklen_t len = sizeof addr;
#endif
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        if (!make_wake(wake)) throw std::runtime_error("wake");
        // Started last, after the port and wake channel are ready.
        acceptor = std::thread([this] { accept_loop(); });
    }

    void accept_loop() {
        for (;;) {
            PollFd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll_socks(fds, 2) < 0) continue;
            // Any activity on the wake channel ends the loop, even with connections pending.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            Sock fd = accept_sock(listen_fd);
            if (fd == kNoSock) continue;
            std::lock_guard lock(mu);
            // Checked under the same lock stop takes, so no worker starts once stopping is set.
            if (stopping) {
                close_sock(fd);
                return;
            }
            ++connections;
            open_fds.push_back(fd);
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Waits up to `ms` (or until the server stops, when `ms` is negative); false when stopping.
    bool wait(std::chrono::milliseconds ms) {
        std::unique_lock lock(mu);
        if (ms.count() < 0) {
            cv.wait(lock, [this] { return stopping; });
            return false;
        }
        // wait_for returns the predicate's value, so this is true when the time ran out and false
        // when stopping was set.
        return !cv.wait_for(lock, ms, [this] { return stopping; });
    }

    // Waits until the test releases held replies; false when the server stops first.
    bool wait_for_release() {
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return stopping || released; });
        return !stopping;
    }

    void serve(Sock fd) {
        SSL* ssl = nullptr;
        if (ctx) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, static_cast<int>(fd));
            // A failed handshake clears OpenSSL's error queue for this thread and closes the
            // connection without recording anything.
            if (SSL_accept(ssl) != 1) {
                ERR_clear_error();
                finish(fd, ssl);
                return;
            }
        }
        auto read_some = [&](char* buf, int n) -> int {
            if (ssl) return SSL_read(ssl, buf, n);
            return static_cast<int>(::recv(fd, buf, n, 0));
        };
        auto write_all = [&](const std::string& bytes) -> bool {
            std::size_t done = 0;
            while (done < bytes.size()) {
                int n = ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                            : static_cast<int>(::send(fd, bytes.data() + done,
                                                      static_cast<int>(bytes.size() - done), kSendFlags));
                if (n <= 0) return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        };

        std::string buf;
        bool open = true;
        while (open) {
            // The request head.
            std::size_t end;
            // Bytes past one request stay in buf for the next, so several requests sent on one
            // connection are parsed in turn.
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                char tmp[4096];
                int n = read_some(tmp, sizeof tmp);
                if (n <= 0) {
                    open = false;
                    break;
                }
                buf.append(tmp, static_cast<std::size_t>(n));
            }
            if (!open) break;
            RecordedRequest req;
            std::string head = buf.substr(0, end);
            buf.erase(0, end + 4);
            std::size_t line_end = head.find("\r\n");
            std::string request_line = head.substr(0, line_end);
            // For "GET /a?b HTTP/1.1" this gives method "GET" and target "/a?b".
            auto sp1 = request_line.find(' ');
            auto sp2 = request_line.find(' ', sp1 + 1);
            req.method = request_line.substr(0, sp1);
            req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
            while (pos < head.size()) {
                std::size_t e = head.find("\r\n", pos);
                if (e == std::string::npos) e = head.size();
                std::string line = head.substr(pos, e - pos);
                pos = e + 2;
                auto colon = line.find(':');
                // Lines without a colon are ignored; values lose surrounding spaces and tabs,
                // names keep their case.
                if (colon == std::string::npos) continue;
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
                req.headers.emplace_back(line.substr(0, colon), value);
            }
            if (const std::string* cl = req.header("Content-Length")) {
                // Reads until the declared length has arrived; if the peer stops first, the body
                // is whatever came.
                std::size_t want = std::strtoull(cl->c_str(), nullptr, 10);
                while (buf.size() < want) {
                    char tmp[4096];
                    int n = read_some(tmp, sizeof tmp);
                    if (n <= 0) break;
                    buf.append(tmp, static_cast<std::size_t>(n));
                }
                req.body = buf.substr(0, std::min(want, buf.size()));
                buf.erase(0, req.body.size());
            }

            Reply reply = Reply::response(404);
            {
                std::lock_guard lock(mu);
                // The query is ignored for routing: "/a?b" matches a route for "/a", and unrouted
                // paths keep the 404. The reply is copied under the lock, so a later route()
                // cannot change one already playing.
                std::string path = req.target.substr(0, req.target.find('?'));
                auto it = routes.find(path);
                if (it != routes.end()) reply = it->second;
                requests.push_back(std::move(req));
            }
            // After the last step the loop reads another request; Close, a failed send or stopping
            // ends the connection.
            for (const auto& step : reply.steps()) {
                bool go_on = true;
                switch (step.kind) {
                    case ReplyStep::Kind::Send: go_on = write_all(step.bytes); break;
                    case ReplyStep::Kind::Pause: go_on = wait(step.pause); break;
                    case ReplyStep::Kind::Stall: go_on = wait(std::chrono::milliseconds(-1)); break;
                    case ReplyStep::Kind::Hold: go_on = wait_for_release(); break;
                    case ReplyStep::Kind::Close: go_on = false; break;
                }
                if (!go_on) {
                    open = false;
                    break;
                }
            }
        }
        finish(fd, ssl);
    }

    void finish(Sock fd, SSL* ssl) {
        {
            std::lock_guard lock(mu);
            // Removed before closing, so stop cannot shut down a descriptor number the system has
            // already reused.
            open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
        }
        if (ssl) SSL_free(ssl);
        close_sock(fd);
    }

    void stop() {
        {
            std::lock_guard lock(mu);
            // A second stop, such as the destructor's after an explicit one, returns here.
            if (stopping) return;
            stopping = true;
            // Shutting the sockets down makes workers blocked in recv or SSL_read return, so they
            // can be joined.
            for (Sock fd : open_fds) ::shutdown(fd, kShutBoth);
        }
        cv.notify_all();
        wake_up(wake);
        // The acceptor is joined first, so no worker is added after the list is swapped out.
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> all;
        {
            std::lock_guard lock(mu);
            all.swap(workers);
        }
        for (auto& t : all) t.join();
        close_sock(listen_fd);
        close_sock(wake[0]);
        close_sock(wake[1]);
        if (ctx) SSL_CTX_free(ctx);
        ctx = nullptr;
    }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) { impl_->start(); }

ScriptedServer::ScriptedServer(const TlsFiles& tls) : impl_(std::make_unique<Impl>()) {
    // The context exists before start, so every connection is served over TLS and url() gives
    // https.
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    if (!impl_->ctx || SSL_CTX_use_certificate_chain_file(impl_->ctx, tls.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS server set-up failed");
    impl_->start();
}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::stop() { impl_->stop(); }

std::uint16_t ScriptedServer::port() const { return impl_->port; }

std::string ScriptedServer::url(const std::string& path) const {
    return std::string(impl_->ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void ScriptedServer::route(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->routes.insert_or_assign(path, std::move(reply));
}

// For prefix "/r", 3 hops and "/end": /r0 → /r1, /r1 → /r2, /r2 → /end, and "/r0" is returned.
// With no hops nothing is routed and final_path comes back.
std::string ScriptedServer::redirect_chain(const std::string& prefix, int hops,
                                           const std::string& final_path, int status) {
    if (hops <= 0) return final_path;
    for (int i = 0; i < hops; ++i) {
        std::string next = i + 1 < hops ? prefix + std::to_string(i + 1) : final_path;
        route(prefix + std::to_string(i), Reply::redirect(status, next));
    }
    return prefix + "0";
}

void ScriptedServer::release() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->released = true;
    }
    impl_->cv.notify_all();
}

// A copy taken under the lock, so callers can read it while workers keep appending.
std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

int ScriptedServer::connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections;
}

}  // namespace orvane::test
