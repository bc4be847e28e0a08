// scripts/bootstrap run for real on a copy of the repository's layout, with stand-ins for dpkg-query,
// apt-get, npm and id on the search path: it says one line per step it takes and nothing otherwise,
// and hides the tools' own chatter.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path kBootstrap = fs::path(ORVANE_TEST_SOURCE_DIR) / ".." / "scripts" / "bootstrap";

// Each stand-in notes its arguments in calls.log; dpkg-query calls the packages named in $MISSING
// not installed, every other one installed; apt-get and npm talk as the real ones do.
constexpr const char* kStubs[][2] = {
    {"dpkg-query",
     "#!/bin/sh\n"
     "for p; do :; done\n"
     "case \" $MISSING \" in *\" $p \"*) echo 'unknown ok not-installed'; exit 1 ;; esac\n"
     "printf 'install ok installed'\n"},
    {"apt-get",
     "#!/bin/sh\n"
     "echo \"apt-get $*\" >>\"$STUBS/calls.log\"\n"
     "echo 'Reading package lists... Done'\n"},
    {"npm",
     "#!/bin/sh\n"
     "echo \"npm $* in $(basename \"$PWD\")\" >>\"$STUBS/calls.log\"\n"
     "echo 'added 159 packages in 27s'\n"},
    {"id", "#!/bin/sh\necho 0\n"},
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    const char* name;
    std::vector<std::string> missing;  // Debian packages dpkg-query reports absent
    const char* modules;               // web/node_modules: "none", "stale" (older than the lock) or "fresh"
    const char* out;                   // what bootstrap prints
    const char* calls;                 // what it runs
};

TEST(BootstrapScript, SaysOneLinePerStepAndNothingWhenAllIsThere) {
    const Case cases[] = {
        {"all there", {}, "fresh", "", ""},
        {"packages missing", {"xvfb", "chromium"}, "fresh",
         "bootstrap: apt-get update\n"
         "bootstrap: apt-get install (2 packages) xvfb chromium\n",
         "apt-get update -qq\n"
         "apt-get install -y -qq --no-install-recommends xvfb chromium\n"},
        {"no node_modules", {}, "none", "bootstrap: npm ci in web/\n",
         "npm ci --no-audit --no-fund --loglevel=error in web\n"},
        {"lock file newer than node_modules", {}, "stale", "bootstrap: npm ci in web/\n",
         "npm ci --no-audit --no-fund --loglevel=error in web\n"},
        {"both", {"xvfb"}, "none",
         "bootstrap: apt-get update\n"
         "bootstrap: apt-get install (1 packages) xvfb\n"
         "bootstrap: npm ci in web/\n",
         "apt-get update -qq\n"
         "apt-get install -y -qq --no-install-recommends xvfb\n"
         "npm ci --no-audit --no-fund --loglevel=error in web\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        fs::create_directories(dir / "stubs");
        fs::create_directories(dir / "scripts");
        fs::create_directories(dir / "web");
        for (const auto& [name, body] : kStubs) {
            auto p = dir.write("stubs/" + std::string(name), body);
            fs::permissions(p, fs::perms::owner_all);
        }
        std::string missing;
        for (const auto& p : c.missing) missing += (missing.empty() ? "" : " ") + p;
        fs::copy_file(kBootstrap, dir / "scripts" / "bootstrap");
        auto lock = dir.write("web/package-lock.json", "{}\n");
        if (std::string(c.modules) != "none") {
            fs::create_directories(dir / "web" / "node_modules");
            auto installed = dir.write("web/node_modules/.package-lock.json", "{}\n");
            auto t = fs::last_write_time(lock);
            fs::last_write_time(installed, std::string(c.modules) == "fresh" ? t + std::chrono::seconds(5)
                                                                             : t - std::chrono::seconds(5));
        }

        ProcessRequest r;
        r.program = "/bin/sh";
        r.args = {"-c", "STUBS=\"$1\" PATH=\"$1:$PATH\" MISSING=\"$3\" bash \"$2\"; echo \"exit $?\"", "sh",
                  (dir / "stubs").string(), (dir / "scripts" / "bootstrap").string(), missing};
        auto out = system_process_runner().run(r);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(out->stdout_bytes, std::string(c.out) + "exit 0\n");
        EXPECT_EQ(out->stderr_bytes, "");
        EXPECT_EQ(read_file(dir / "stubs" / "calls.log"), c.calls);
    }
}

}  // namespace
}  // namespace orvane
