// The WMI check through the real process runner, with a stand-in powershell.exe first on PATH
// (Wine's own prints nothing).
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "checkers/system_checkers.h"
#include "checkers/wmi_query.h"
#include "config/config_file.h"
#include "platform/process_runner.h"
#include "platform/win32/wide.h"
#include "support/print_check_result.h"
#include "support/scratch_dir.h"
#include "support/system_scan.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Builds a minimal wmi_query item whose name and wmi_class are both the given class; fields and
// filter stay unset unless a test sets them.
CheckItemConfig wmi_item(const std::string& cls) {
    CheckItemConfig i;
    i.id = "wmi";
    i.category = "系统";
    i.name = cls;
    i.type = "wmi_query";
    i.severity = "info";
    i.wmi_class = cls;
    return i;
}

// SetUp copies the helper program into the scratch directory as powershell.exe and puts that
// directory first on PATH, so the runner's lookup of powershell finds it; the three
// FAKE_POWERSHELL_ variables point the helper at files there, where it records its arguments and
// from which it takes the output and error text the tests write. TearDown puts PATH back and
// removes the three variables.
class Win32Wmi : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(ORVANE_TEST_BIN_DIR "/helper_fake_powershell.exe", dir_.path() / "powershell.exe");
        // GetEnvironmentVariableW returns the number of characters copied without the terminator,
        // so the second resize trims the buffer to exactly the old PATH; 32768 covers the largest
        // value an environment variable can hold, and an unset PATH leaves an empty string.
        old_path_.resize(32768);
        old_path_.resize(GetEnvironmentVariableW(L"PATH", old_path_.data(), 32768));
        // The semicolon keeps the old entries behind the scratch directory, so it is searched
        // first.
        SetEnvironmentVariableW(L"PATH", (dir_.path().wstring() + L";" + old_path_).c_str());
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_RECORD", (dir_.path() / "record.json").wstring().c_str());
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_OUTPUT", (dir_.path() / "output.txt").wstring().c_str());
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_ERROR", (dir_.path() / "error.txt").wstring().c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"PATH", old_path_.c_str());
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_RECORD", nullptr);
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_OUTPUT", nullptr);
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_ERROR", nullptr);
    }
    // Reads the helper's record file whole and parses it; a missing or malformed record makes
    // parse throw and the test fail.
    nlohmann::json record() const {
        std::ifstream in(dir_.path() / "record.json", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return nlohmann::json::parse(s.str());
    }

    test::ScratchDir dir_;
    std::wstring old_path_;
};

TEST_F(Win32Wmi, RunsPowerShellFromThePathWithTheScriptAsOneArgument) {
    dir_.write("output.txt", "{\"Caption\":\"Microsoft Windows 11 专业版\",\"Version\":\"10.0.22631\"}\r\n");
    CheckItemConfig i = wmi_item("Win32_OperatingSystem");
    i.fields = std::vector<std::string>{"Caption", "Version"};
    i.filter = "Name like '%Windows%'";
    WmiQueryChecker checker(system_process_runner());
    auto r = checker.check(i);
    EXPECT_NE(r.status, CheckStatus::error) << r.message;
    ASSERT_TRUE(r.details.has_value()) << r.message;
    EXPECT_NE(r.details->find("专业版"), std::string::npos) << *r.details;

    auto rec = record();
    // Exactly three arguments: the script, with its spaces and quotes, reaches the program as one
    // argument, so the runner's command-line quoting kept it whole.
    ASSERT_EQ(rec["args"].size(), 3u) << rec.dump();
    EXPECT_EQ(rec["args"][0], "-NoProfile");
    EXPECT_EQ(rec["args"][1], "-Command");
    std::string script = rec["args"][2];
    // UTF-8 without a byte-order mark, out and in.
    EXPECT_TRUE(script.starts_with("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
                                   "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false; "))
        << script;
    // The quotes inside the filter arrive doubled, as the script builder writes them.
    EXPECT_NE(script.find("-Filter 'Name like ''%Windows%''' | Select-Object Caption,Version"), std::string::npos)
        << script;
}

// A PowerShell that writes a byte-order mark before its output and its errors.
TEST_F(Win32Wmi, AByteOrderMarkIsNoPartOfTheOutput) {
    CheckItemConfig i = wmi_item("Win32_BIOS");
    WmiQueryChecker checker(system_process_runner());

    // The helper prints a byte-order mark before null; the mark is dropped, so null still counts
    // as no result and there are no details.
    dir_.write("output.txt", "\xEF\xBB\xBFnull\r\n");
    auto none = checker.check(i);
    EXPECT_EQ(none.message, "Win32_BIOS 查询无结果");
    EXPECT_EQ(none.details, std::nullopt);

    // Both runs fail: the first run's error text, without its mark.
    dir_.write("output.txt", "\xEF\xBB\xBF\r\n");
    dir_.write("error.txt", "\xEF\xBB\xBF" "Get-CimInstance : Invalid class\r\n");
    auto failed = checker.check(i);
    EXPECT_EQ(failed.message, "WMI 查询 Win32_BIOS 失败");
    EXPECT_EQ(failed.details, std::optional<std::string>("错误: Get-CimInstance : Invalid class"));
}

// The Windows example list scanned with the real checkers: each item passes or informs (PowerShell
// answers through the stand-in).
TEST_F(Win32Wmi, TheShippedWindowsListPassesHere) {
    // Every PowerShell call made during the scan gets this one object as its output.
    dir_.write("output.txt", "{\"Caption\":\"Microsoft Windows 10 Pro\",\"Version\":\"10.0.19045\"}\r\n");
    auto config = load_config_file(fs::path(ORVANE_TEST_SOURCE_DIR) / ".." / "resources" / "windows" /
                                   "check_config.yaml");
    ASSERT_TRUE(config) << config.error();
    test::ScratchDir out;
    auto results = test::scan_with_system_checkers(*config, out.path());
    ASSERT_TRUE(results) << results.error();
    // One result for each configured check.
    ASSERT_EQ(results->size(), config->checks.size());
    for (const auto& r : *results)
        EXPECT_TRUE(r.status == CheckStatus::pass || r.status == CheckStatus::info)
            << r.id << ": " << r.message << " / " << r.details.value_or("");
}

}  // namespace
}  // namespace orvane
