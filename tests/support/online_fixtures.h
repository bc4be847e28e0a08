/*
 * Test doubles for the platform interfaces that online-service tests use. The environment's
 * variables, host name and login name are set directly by the test. Aliases name the shared
 * scratch directory and fixed executable path, and there are small whole-file write and read
 * helpers.
 */
#pragma once
// Fakes and temporary places for the online services' tests.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "platform/environment.h"
#include "platform/exe_path.h"
#include "platform/file_io.h"
#include "support/fake_exe_path.h"
#include "support/scratch_dir.h"

namespace orvane::testing {

using TempDir = orvane::test::ScratchDir;
using FakeExePath = orvane::test::FakeExePath;

class FakeEnvironment final : public Environment {
public:
    std::map<std::string, std::string> vars;
    std::optional<std::string> host;
    std::optional<std::string> login;

    // A name absent from vars reads as unset, never as an empty string.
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

// A file that cannot be read gives an empty string, so a missing file and an empty one look the
// same here.
inline std::string read_file(const std::filesystem::path& p) {
    auto r = read_file_bytes(p);
    return r ? *r : std::string();
}

}  // namespace orvane::testing
