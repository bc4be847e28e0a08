#include "harness_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace orvane::bench {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool start_xvfb(Xvfb& xvfb) {
    // Xvfb writes the display number it picked to the pipe once it accepts clients.
    int fd[2];
    if (pipe(fd) != 0) return false;
    xvfb.pid = spawn({"Xvfb", "-displayfd", std::to_string(fd[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                      "tcp"},
                     {}, -1, -1);
    close(fd[1]);
    char buf[32] = {};
    ssize_t n = read(fd[0], buf, sizeof buf - 1);
    close(fd[0]);
    if (xvfb.pid < 0 || n <= 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return false;
    }
    std::string number(buf, static_cast<size_t>(n));
    number.resize(std::min(number.size(), number.find('\n')));
    xvfb.display.assign(1, ':').append(number);
    return true;
}

void stop_xvfb(const Xvfb& xvfb) {
    kill(xvfb.pid, SIGTERM);
    waitpid(xvfb.pid, nullptr, 0);
}

void add_bench_env(std::vector<std::string>& env) {
    if (const char* extra = std::getenv("ORVANE_BENCH_ENV")) {
        std::istringstream words(extra);
        for (std::string word; words >> word;) env.push_back(word);
    }
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = read_file(entry.path() / "stat");
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    std::vector<pid_t> all, todo = {root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        all.push_back(p);
        for (pid_t c : children[p]) todo.push_back(c);
    }
    return all;
}

}  // namespace orvane::bench
