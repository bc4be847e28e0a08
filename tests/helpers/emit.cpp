// A child program for the process tests. Steps, run in order:
//   out HEX / err HEX      write the bytes to stdout / stderr
//   out-fill N / err-fill N  write N bytes 'x'
//   flood N                write N bytes 'y' to stdout and N bytes 'z' to stderr, 64 KiB at a time
//   cat                    copy stdin to stdout
//   args ...               write each further argument on its own line to stdout, then end
//   sleep MS               sleep
//   close-outputs          close stdout and stderr
//   grandchild FILE        start a child that writes its pid to FILE and then sleeps forever
//   forever                sleep forever
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w <= 0) std::exit(3);
        done += static_cast<std::size_t>(w);
    }
}

std::string from_hex(const char* hex) {
    std::string out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

[[noreturn]] void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) std::exit(2);
            return argv[++i];
        };
        if (step == "out") write_all(1, from_hex(next()));
        else if (step == "err") write_all(2, from_hex(next()));
        else if (step == "out-fill") write_all(1, std::string(std::stoul(next()), 'x'));
        else if (step == "err-fill") write_all(2, std::string(std::stoul(next()), 'x'));
        else if (step == "flood") {
            const std::string out(65536, 'y'), err(65536, 'z');
            for (unsigned long long left = std::stoull(next()); left > 0;) {
                std::size_t n = left < out.size() ? static_cast<std::size_t>(left) : out.size();
                write_all(1, out.substr(0, n));
                write_all(2, err.substr(0, n));
                left -= n;
            }
        } else if (step == "cat") {
            char buf[4096];
            ssize_t r;
            while ((r = ::read(0, buf, sizeof buf)) > 0) write_all(1, std::string(buf, static_cast<std::size_t>(r)));
        } else if (step == "args") {
            for (++i; i < argc; ++i) write_all(1, std::string(argv[i]) + "\n");
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(next())));
        } else if (step == "close-outputs") {
            ::close(1);
            ::close(2);
        } else if (step == "grandchild") {
            const char* file = next();
            pid_t pid = ::fork();
            if (pid == 0) {
                FILE* f = std::fopen(file, "w");
                if (f) {
                    std::fprintf(f, "%d", static_cast<int>(::getpid()));
                    std::fclose(f);
                }
                sleep_forever();
            }
        } else if (step == "forever") {
            sleep_forever();
        } else {
            return 2;
        }
    }
    return 7;  // a non-zero exit code, which the runner must not care about
}
