/*
 * Runs a program with posix_spawnp and gathers what it writes. run() makes close-on-exec pipes for
 * standard output and error, and for input when the request has any (else /dev/null). It spawns
 * the program in its own process group and closes the child's pipe ends here. collect() then polls
 * until both outputs end, feeding input as the pipe accepts it, and wait_for_exit() reaps the
 * program. When either reaches the deadline, the whole group is killed and reaped and a time-out
 * error is returned; Fd and the spawn wrappers release everything on each early return.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/os_error.h"

extern char** environ;

namespace orvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
// One hundred years in seconds; run() caps request.timeout by it before adding it to now(), so a
// huge timeout still gives a deadline the steady clock can hold.
constexpr std::chrono::seconds kLongestTimeout{std::chrono::hours(24 * 365 * 100)};

// Owns one descriptor, -1 meaning none: reset() closes the held one before taking another and the
// destructor closes it, so each early return in run() closes every pipe end opened so far.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Both ends close-on-exec, so that programs other threads start never hold our pipes open.
bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
    bool ok_;
};

class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_;
};

// Writing to a program that has closed its input must not raise SIGPIPE in the tool: the signal is
// blocked in this thread while writing, and one it caused is taken off again.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        // A SIGPIPE already pending before the guard is not ours; the destructor takes one off
        // only when none was pending here and a write reported EPIPE.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    }
    ~SigpipeGuard() {
        if (raised_ && !was_pending_) {
            // A zero timeout lets sigtimedwait consume the pending signal without waiting, so it
            // is not delivered when the old mask is restored.
            timespec zero{0, 0};
            while (::sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    void note_raised() { raised_ = true; }

private:
    sigset_t pipe_set_;
    sigset_t old_mask_;
    bool was_pending_ = false;
    bool raised_ = false;
};

// Milliseconds left for poll(), clamped to 0..60000: 0 means the deadline has passed, and a long
// wait becomes one-minute polls that the loop repeats.
int remaining_ms(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

class PosixProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(const ProcessRequest& request) const override {
        if (request.program.empty()) return make_error(os_error_text(ENOENT));
        Fd in_read, in_write, out_read, out_write, err_read, err_write;
        if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
            return make_error(os_error_text(errno));
        if (request.stdin_bytes) {
            if (!make_pipe(in_read, in_write)) return make_error(os_error_text(errno));
        } else {
            // Without input the program reads /dev/null and sees end of file at once; in_write
            // stays empty, so collect() never polls it.
            in_read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (in_read.get() < 0) return make_error(os_error_text(errno));
        }

        FileActions actions;
        SpawnAttributes attr;
        if (!actions.ok() || !attr.ok()) return make_error(os_error_text(ENOMEM));
        ::posix_spawn_file_actions_adddup2(actions.get(), in_read.get(), STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);

        // Its own process group, so a time-out ends everything it started; default signal mask
        // and SIGPIPE disposition whatever the calling thread has.
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setpgroup(attr.get(), 0);
        ::posix_spawnattr_setsigmask(attr.get(), &empty);
        ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
        ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                   POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        argv.reserve(request.args.size() + 2);
        argv.push_back(const_cast<char*>(request.program.c_str()));
        for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, request.program.c_str(), actions.get(), attr.get(),
                                argv.data(), environ);
        if (rc != 0) return make_error(os_error_text(rc));
        // Far beyond any real wait, and small enough that the deadline cannot overflow.
        const auto deadline = SteadyClock::now() + std::min<std::chrono::seconds>(request.timeout, kLongestTimeout);

        // The child has its own copies now; closing ours lets the output pipes reach end of file
        // once the program and what it started close theirs, and lets a write see EPIPE when the
        // program stops reading.
        in_read.reset();
        out_write.reset();
        err_write.reset();

        ProcessOutput output;
        bool timed_out = !collect(request, in_write, out_read, err_read, output, deadline);
        if (!timed_out) timed_out = !wait_for_exit(pid, deadline);
        // Killing -pid signals the process group made at spawn, so programs the child started go
        // too; the waitpid that follows reaps the child.
        if (timed_out) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return make_error(timeout_text(request.timeout));
        }
        return output;
    }

private:
    // Writes the input and reads both outputs until both reach their end, keeping at most the
    // request's output limit of each; false at the deadline.
    static bool collect(const ProcessRequest& request, Fd& in_write, Fd& out_read, Fd& err_read,
                        ProcessOutput& output, SteadyClock::time_point deadline) {
        std::string_view pending_input;
        if (request.stdin_bytes) {
            pending_input = *request.stdin_bytes;
            ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
            // Empty input: the write end is closed at once, so the program sees end of file
            // without any write.
            if (pending_input.empty()) in_write.reset();
        }
        SigpipeGuard sigpipe;
        // What is kept of one output; bytes past the limit are read all the same and dropped.
        struct Sink {
            std::string* bytes;
            bool* cut;
        };
        const std::size_t limit = request.output_limit;
        char buffer[65536];
        // The loop ends only when both outputs are closed; input still pending then is dropped
        // when in_write is reset below.
        while (out_read.get() >= 0 || err_read.get() >= 0) {
            pollfd fds[3];
            Fd* owners[3];
            Sink sinks[3];
            nfds_t n = 0;
            // Only open descriptors are added, so n is 1 to 3 and owners[i] and sinks[i] stay
            // matched to fds[i] after closed ones are skipped.
            auto add = [&](Fd& fd, short events, Sink sink) {
                if (fd.get() < 0) return;
                fds[n] = pollfd{fd.get(), events, 0};
                owners[n] = &fd;
                sinks[n] = sink;
                ++n;
            };
            add(out_read, POLLIN, Sink{&output.stdout_bytes, &output.stdout_cut});
            add(err_read, POLLIN, Sink{&output.stderr_bytes, &output.stderr_cut});
            add(in_write, POLLOUT, Sink{nullptr, nullptr});

            int wait = remaining_ms(deadline);
            if (wait == 0) return false;
            int ready = ::poll(fds, n, wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            for (nfds_t i = 0; i < n; ++i) {
                if (fds[i].revents == 0) continue;
                // A sink without bytes marks the input pipe. The write is non-blocking, so a full
                // pipe gives EAGAIN and waits for the next POLLOUT; a short write keeps the rest
                // for later.
                if (sinks[i].bytes == nullptr) {
                    ssize_t w = ::write(fds[i].fd, pending_input.data(), pending_input.size());
                    if (w > 0) {
                        pending_input.remove_prefix(static_cast<std::size_t>(w));
                        if (pending_input.empty()) owners[i]->reset();
                    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                        // The program stopped reading its input: the rest is dropped.
                        if (errno == EPIPE) sigpipe.note_raised();
                        owners[i]->reset();
                    }
                    continue;
                }
                // Any revents, POLLHUP and POLLERR included, leads to a read; end of file or an
                // error other than EAGAIN or EINTR closes that output.
                ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
                if (r > 0) {
                    std::string& kept = *sinks[i].bytes;
                    // With limit 100 and 90 bytes kept, a 30-byte read keeps 10 and sets the cut
                    // flag; once full, room is 0 and reads only drain the pipe so the program is
                    // not blocked on it.
                    std::size_t room = kept.size() < limit ? limit - kept.size() : 0;
                    std::size_t take = std::min(room, static_cast<std::size_t>(r));
                    kept.append(buffer, take);
                    if (take < static_cast<std::size_t>(r)) *sinks[i].cut = true;
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    owners[i]->reset();
                }
            }
        }
        in_write.reset();
        return true;
    }

    // Reaps the program once its outputs are closed; false when it is still running at the deadline.
    static bool wait_for_exit(pid_t pid, SteadyClock::time_point deadline) {
        for (;;) {
            pid_t r = ::waitpid(pid, nullptr, WNOHANG);
            if (r == pid) return true;
            if (r < 0 && errno != EINTR) return true;  // not ours to wait for any more
            int wait = remaining_ms(deadline);
            if (wait == 0) return false;
            // Polls every 10 ms, or for what is left when that is less: with 4 ms left, the step
            // is 4'000'000 ns.
            timespec step{0, (wait < 10 ? wait : 10) * 1'000'000L};
            ::nanosleep(&step, nullptr);
        }
    }
};

}  // namespace

const ProcessRunner& system_process_runner() {
    static const PosixProcessRunner instance;
    return instance;
}

}  // namespace orvane
