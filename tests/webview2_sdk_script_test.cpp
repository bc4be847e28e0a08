// scripts/webview2-sdk run for real with a stand-in for dotnet (or none) on a search path of its own
// and a cache folder of the test's: what it prints and its exit code, with and without CI.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process_runner.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(ORVANE_TEST_SOURCE_DIR) / ".." / "scripts" / "webview2-sdk";
constexpr const char* kFolder = "webview2-sdk-1.0.2903.40-ef128016dd1e51c5";

struct Case {
    const char* name;
    const char* dotnet;  // the stand-in's script, or none
    bool ci;
    bool cached;          // the SDK folder is complete in the cache already
    int exit_code;
    bool prints_folder;   // the folder's path on standard output
    const char* err;      // in standard error
};

TEST(WebView2SdkScript, RestoresChecksOrSaysWhyNot) {
    const Case cases[] = {
        {"no dotnet", nullptr, false, false, 3, false, ""},
        {"no dotnet under CI", nullptr, true, false, 1, false, "webview2-sdk: dotnet not found"},
        {"the restore fails", "echo 'error NU1301: Unable to load the service index'; exit 1", false, false, 1, false,
         "error NU1301: Unable to load the service index"},
        {"a package with another digest",
         "for a; do case $a in --packages) next=1 ;; *) [ -n \"$next\" ] && dir=$a; next= ;; esac; done\n"
         "p=$dir/microsoft.web.webview2/1.0.2903.40; mkdir -p $p; echo other >$p/microsoft.web.webview2.1.0.2903.40.nupkg",
         false, false, 1, false, "expected ef128016dd1e51c59178c827ed5b8aa3322c57afa8675d930f8109505542ad74"},
        {"in the cache already", "echo called >&2; exit 1", true, true, 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        fs::create_directories(dir / "bin");
        for (const char* tool : {"dirname", "mkdir", "mktemp", "cp", "sha256sum", "cut", "cat", "rm", "mv", "touch"}) {
            fs::create_symlink(fs::path("/usr/bin") / tool, dir / "bin" / tool);
        }
        if (c.dotnet) {
            auto p = dir.write("bin/dotnet", std::string("#!/bin/bash\n") + c.dotnet + "\n");
            fs::permissions(p, fs::perms::owner_all);
        }
        if (c.cached) {
            fs::create_directories(dir / "cache" / kFolder);
            dir.write(std::string("cache/") + kFolder + "/.complete", "");
        }
        // The exit code comes as the last line of standard output.
        ProcessRequest r;
        r.program = "/bin/sh";
        r.args = {"-c", "\"$@\"; echo \"exit $?\"", "sh", "/usr/bin/env", "-i", "PATH=" + (dir / "bin").string(),
                  "ORVANE_WIN_DEPS_CACHE=" + (dir / "cache").string(), std::string("CI=") + (c.ci ? "true" : ""),
                  "/bin/bash", kScript.string()};
        auto out = system_process_runner().run(r);
        ASSERT_TRUE(out.ok()) << out.error();
        std::string expected_out = c.prints_folder ? (dir / "cache" / kFolder).string() + "\n" : "";
        EXPECT_EQ(out->stdout_bytes, expected_out + "exit " + std::to_string(c.exit_code) + "\n");
        if (*c.err) {
            EXPECT_NE(out->stderr_bytes.find(c.err), std::string::npos) << out->stderr_bytes;
        } else {
            EXPECT_EQ(out->stderr_bytes, "");
        }
    }
}

}  // namespace
}  // namespace orvane
