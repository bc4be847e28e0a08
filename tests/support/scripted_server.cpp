#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY"})
            ::unsetenv(v);
        std::signal(SIGPIPE, SIG_IGN);
    });
}

}  // namespace

Reply Reply::head(const std::string& status_and_headers) {
    Reply r;
    r.send(status_and_headers + "\r\n\r\n");
    return r;
}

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

const std::string* RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return &v;
    return nullptr;
}

struct ScriptedServer::Impl {
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    SSL_CTX* ctx = nullptr;

    mutable std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    bool released = false;
    std::map<std::string, Reply> routes;
    std::vector<RecordedRequest> requests;
    int connections = 0;
    std::vector<int> open_fds;
    std::vector<std::thread> workers;
    std::thread acceptor;

    void start() {
        clear_proxy_environment();
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd, 64) != 0)
            throw std::runtime_error("bind/listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        acceptor = std::thread([this] { accept_loop(); });
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mu);
            if (stopping) {
                ::close(fd);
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
        return !cv.wait_for(lock, ms, [this] { return stopping; });
    }

    // Waits until the test releases held replies; false when the server stops first.
    bool wait_for_release() {
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return stopping || released; });
        return !stopping;
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (ctx) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                ERR_clear_error();
                finish(fd, ssl);
                return;
            }
        }
        auto read_some = [&](char* buf, int n) -> int {
            if (ssl) return SSL_read(ssl, buf, n);
            return static_cast<int>(::recv(fd, buf, static_cast<std::size_t>(n), 0));
        };
        auto write_all = [&](const std::string& bytes) -> bool {
            std::size_t done = 0;
            while (done < bytes.size()) {
                int n = ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                            : static_cast<int>(::send(fd, bytes.data() + done, bytes.size() - done,
                                                      MSG_NOSIGNAL));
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
                if (colon == std::string::npos) continue;
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
                req.headers.emplace_back(line.substr(0, colon), value);
            }
            if (const std::string* cl = req.header("Content-Length")) {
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
                std::string path = req.target.substr(0, req.target.find('?'));
                auto it = routes.find(path);
                if (it != routes.end()) reply = it->second;
                requests.push_back(std::move(req));
            }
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

    void finish(int fd, SSL* ssl) {
        {
            std::lock_guard lock(mu);
            open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
        }
        if (ssl) SSL_free(ssl);
        ::close(fd);
    }

    void stop() {
        {
            std::lock_guard lock(mu);
            if (stopping) return;
            stopping = true;
            for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
        }
        cv.notify_all();
        char c = 1;
        (void)!::write(wake[1], &c, 1);
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> all;
        {
            std::lock_guard lock(mu);
            all.swap(workers);
        }
        for (auto& t : all) t.join();
        ::close(listen_fd);
        ::close(wake[0]);
        ::close(wake[1]);
        if (ctx) SSL_CTX_free(ctx);
        ctx = nullptr;
    }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) { impl_->start(); }

ScriptedServer::ScriptedServer(const TlsFiles& tls) : impl_(std::make_unique<Impl>()) {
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

std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

int ScriptedServer::connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections;
}

}  // namespace orvane::test
