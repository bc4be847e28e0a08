#pragma once
// Fakes and temporary places for the online services' tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "platform/environment.h"
#include "platform/exe_path.h"
#include "util/file_io.h"

namespace orvane::testing {

// A fresh directory under the system's temporary directory, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    ("orvane-online-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

class FakeExePath final : public ExePath {
public:
    explicit FakeExePath(std::optional<std::filesystem::path> p) : p_(std::move(p)) {}
    std::optional<std::filesystem::path> executable() const override { return p_; }

private:
    std::optional<std::filesystem::path> p_;
};

class FakeEnvironment final : public Environment {
public:
    std::map<std::string, std::string> vars;
    std::optional<std::string> host;
    std::optional<std::string> login;

    std::optional<std::string> get(const std::string& name) const override {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> host_name() const override { return host; }
    std::optional<std::string> login_name() const override { return login; }
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
    auto r = read_file_bytes(p);
    return r ? *r : std::string();
}

}  // namespace orvane::testing
