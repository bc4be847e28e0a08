/*
 * Tests the wmi_query checker against a process runner that records each request and answers from
 * a queue of pushed outputs. build_wmi_scripts turns the item's class, fields and filter into a
 * Get-CimInstance script and a Get-WmiObject script that share one tail. check() refuses bad names
 * before any run, runs the first script behind a UTF-8 prelude, and tries the second only when the
 * first writes nothing but error text. A JSON array answer goes on standard input to a further
 * pretty-printing run. Details lose any byte-order mark, are cut to 500 bytes, and carry a note
 * when the runner cut the output off.
 */
#include <gtest/gtest.h>

#include "checkers/wmi_query.h"
#include "support/fake_process_runner.h"
#include "support/print_check_result.h"

namespace orvane {
namespace {

using testing::FakeProcessRunner;

// Builds the item the tests start from; the class is optional so the missing-class case can pass
// nullopt.
CheckItemConfig item(std::optional<std::string> cls) {
    CheckItemConfig i;
    i.id = "wmi_os";
    i.category = "系统";
    i.name = "操作系统";
    i.type = "wmi_query";
    i.severity = "info";
    i.wmi_class = std::move(cls);
    return i;
}

TEST(WmiQuery, ScriptText) {
    using Fields = std::optional<std::vector<std::string>>;
    struct Case {
        Fields fields;
        std::optional<std::string> filter;
        std::string tail;
    };
    // Unset fields select *, an empty list leaves nothing between the two spaces after
    // Select-Object, and an empty filter still adds -Filter ''; each row's tail must follow both
    // cmdlet heads unchanged.
    const Case cases[] = {
        {std::nullopt, std::nullopt, " | Select-Object * | ConvertTo-Json -Compress"},
        {std::vector<std::string>{}, std::nullopt, " | Select-Object  | ConvertTo-Json -Compress"},
        {std::vector<std::string>{"Name", "State"}, std::nullopt, " | Select-Object Name,State | ConvertTo-Json -Compress"},
        {std::vector<std::string>{"*"}, "DriveType=3", " -Filter 'DriveType=3' | Select-Object * | ConvertTo-Json -Compress"},
        // The filter is a verbatim string: quotes doubled, $(...) and "..." stay plain text.
        {std::nullopt, "Name='Spooler' or Name=\"$(Remove-Item x)\"",
         " -Filter 'Name=''Spooler'' or Name=\"$(Remove-Item x)\"' | Select-Object * | ConvertTo-Json -Compress"},
        {std::nullopt, "", " -Filter '' | Select-Object * | ConvertTo-Json -Compress"},
    };
    for (const auto& c : cases) {
        auto i = item("Win32_Service");
        i.fields = c.fields;
        i.filter = c.filter;
        auto s = build_wmi_scripts(i);
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->cim, "Get-CimInstance -ClassName Win32_Service" + c.tail);
        EXPECT_EQ(s->wmi, "Get-WmiObject -Class Win32_Service" + c.tail);
    }
}

// Reads a PowerShell single-quoted string at the start of `s` as PowerShell does: any of the five
// single-quote characters opens and ends it, and two of them in a row stand for one. Returns the
// text and what follows the string.
std::pair<std::string, std::string> read_verbatim(const std::string& s) {
    // Returns how many bytes the single quote at i takes: 1 for the ASCII one, 3 for the UTF-8
    // encodings of the four typographic quotes the next test uses, which differ only in their
    // third byte, and 0 otherwise; requiring i + 2 < size keeps a cut-off two-byte start, as in
    // the trailing a\xE2\x80 case, from counting.
    auto quote_len = [&](std::size_t i) -> std::size_t {
        if (i < s.size() && s[i] == '\'') return 1;
        if (i + 2 < s.size() && s.compare(i, 2, "\xE2\x80") == 0 && s[i + 2] >= '\x98' && s[i + 2] <= '\x9B')
            return 3;
        return 0;
    };
    // The text must open with a quote; without one the expectation fails and the scan starts at
    // byte 0.
    std::size_t i = quote_len(0);
    EXPECT_GT(i, 0u) << s;
    std::string text;
    while (i < s.size()) {
        std::size_t q = quote_len(i);
        if (q == 0) {
            text += s[i++];
            continue;
        }
        // A quote followed by any quote character is an escaped pair standing for its second
        // character: for 'a''b' the pair at index 2 adds one apostrophe and the scan resumes at
        // index 4.
        std::size_t q2 = quote_len(i + q);
        // A lone quote closes the string; everything after it is returned as the rest.
        if (q2 == 0) return {text, s.substr(i + q)};
        text += s.substr(i + q, q2);
        i += q + q2;
    }
    // Running off the end means the closing quote was never found.
    ADD_FAILURE() << "unterminated: " << s;
    return {text, ""};
}

TEST(WmiQuery, EveryCharacterPowerShellTakesAsASingleQuoteIsDoubled) {
    const std::string ascii = "'", left = "\u2018", right = "\u2019", low = "\u201A", reversed = "\u201B";
    struct Case {
        std::string filter;
        std::string quoted;
    };
    const Case cases[] = {
        {"a'b", "'a''b'"},
        {"a" + left + "b", "'a" + left + left + "b'"},
        {"a" + right + "b", "'a" + right + right + "b'"},
        {"a" + low + "b", "'a" + low + low + "b'"},
        {"a" + reversed + "b", "'a" + reversed + reversed + "b'"},
        {"x" + right + "; Start-Process calc; " + right,
         "'x" + right + right + "; Start-Process calc; " + right + right + "'"},
        {left + ascii + right + low + reversed,
         "'" + left + left + "''" + right + right + low + low + reversed + reversed + "'"},
        {ascii + ascii + right, "'''''" + right + right + "'"},
        {right + "'" + left + "x", "'" + right + right + "''" + left + left + "x'"},
        // Neighbours that are no single quotes, and a cut-off sequence, stay as they are.
        {"\u201C\u201D\u2017\u201F", "'\u201C\u201D\u2017\u201F'"},
        {"a\xE2\x80", "'a\xE2\x80'"},
    };
    const std::string tail = " | Select-Object * | ConvertTo-Json -Compress";
    for (const auto& c : cases) {
        auto i = item("Win32_Service");
        i.filter = c.filter;
        auto s = build_wmi_scripts(i);
        ASSERT_TRUE(s.ok()) << s.error();
        // The script text must match exactly: every quote character appears twice in a row,
        // between the opening and closing ASCII quotes.
        EXPECT_EQ(s->cim, "Get-CimInstance -ClassName Win32_Service -Filter " + c.quoted + tail) << c.filter;
        // Read back the way PowerShell reads it: the whole filter, and nothing after it.
        auto [text, after] = read_verbatim(s->wmi.substr(s->wmi.find(" -Filter ") + 9));
        EXPECT_EQ(text, c.filter);
        // Nothing of the filter may leak past the closing quote into the pipeline.
        EXPECT_EQ(after, tail) << c.filter;
    }
}

TEST(WmiQuery, NamesThatAreNoIdentifiersAreRefused) {
    struct Case {
        std::string cls;
        std::optional<std::vector<std::string>> fields;
        std::string message;
    };
    // The class and each field must be identifiers: a leading digit, a space, PowerShell syntax
    // and the empty string are all refused, with the raw value in the message.
    const Case cases[] = {
        {"Win32_OS; Remove-Item C:\\x", std::nullopt, "wmi_class 参数无效: Win32_OS; Remove-Item C:\\x"},
        {"1Class", std::nullopt, "wmi_class 参数无效: 1Class"},
        {"", std::nullopt, "wmi_class 参数无效: "},
        {"Win32_BIOS", std::vector<std::string>{"Name", "Ver sion"}, "fields 参数无效: Ver sion"},
        {"Win32_BIOS", std::vector<std::string>{"$(calc)"}, "fields 参数无效: $(calc)"},
        {"Win32_BIOS", std::vector<std::string>{""}, "fields 参数无效: "},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        WmiQueryChecker checker(runner);
        auto i = item(c.cls);
        i.fields = c.fields;
        EXPECT_EQ(checker.check(i), CheckResult::error(i, c.message));
        // Refusal happens before any process is started.
        EXPECT_TRUE(runner.requests().empty());
    }
}

TEST(WmiQuery, RunsPowerShellWithTheUtf8Prelude) {
    FakeProcessRunner runner;
    WmiQueryChecker checker(runner);
    runner.push_output("{\"Caption\":\"Windows 11\"}\r\n");
    auto i = item("Win32_OperatingSystem");
    i.fields = std::vector<std::string>{"Caption"};
    // The trailing CR LF is dropped from the details, and a single object needs only the one run.
    EXPECT_EQ(checker.check(i), CheckResult::info(i, "Win32_OperatingSystem 查询完成", "{\"Caption\":\"Windows 11\"}"));
    ASSERT_EQ(runner.requests().size(), 1u);
    const auto& r = runner.requests()[0];
    EXPECT_EQ(r.program, "powershell");
    EXPECT_EQ(r.args, (std::vector<std::string>{
                          "-NoProfile", "-Command",
                          "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
                          "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false; "
                          "Get-CimInstance -ClassName "
                          "Win32_OperatingSystem | Select-Object Caption | ConvertTo-Json -Compress"}));
    // The query run takes no standard input and is allowed 120 seconds.
    EXPECT_FALSE(r.stdin_bytes.has_value());
    EXPECT_EQ(r.timeout, std::chrono::seconds(120));
}

TEST(WmiQuery, FirstRunSecondRunAndFailure) {
    // A short name for nullopt keeps rows with empty details or start failures on one line.
    const std::nullopt_t _ = std::nullopt;
    using Answer = std::optional<std::pair<std::string, std::string>>;  // nothing: cannot start
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        std::size_t runs;
        CheckStatus status;
        std::string message;
        std::optional<std::string> details;
    };
    // Only a first run that cannot start gives error status. Error text from the first run, even
    // white space alone, leads to the Get-WmiObject run; if that also gives nothing, the status
    // stays info and the details show the first run's trimmed error. Warnings beside real output,
    // and a mark alone on both streams, cause no second run.
    const Case cases[] = {
        {"powershell missing", {_}, 1, CheckStatus::error, "PowerShell 执行失败: No such file or directory (os error 2)", _},
        {"no instances", {Answer{{"", ""}}}, 1, CheckStatus::info, "C 查询无结果", _},
        {"null output", {Answer{{" null\r\n", ""}}}, 1, CheckStatus::info, "C 查询无结果", _},
        {"output wins over warnings", {Answer{{"{\"a\":1}", "WARNING"}}}, 1, CheckStatus::info, "C 查询完成",
         "{\"a\":1}"},
        {"fallback succeeds", {Answer{{" \r\n", "Get-CimInstance : Invalid class"}}, Answer{{"{\"b\":2}\n", "x"}}},
         2, CheckStatus::info, "C 查询完成", "{\"b\":2}"},
        {"fallback answers null", {Answer{{"", "e"}}, Answer{{"null", ""}}}, 2, CheckStatus::info, "C 查询无结果",
         _},
        {"both fail", {Answer{{"", "\r\n  Invalid class \"C\"\r\n"}}, Answer{{"\n", "other error"}}}, 2,
         CheckStatus::info, "WMI 查询 C 失败", "错误: Invalid class \"C\""},
        {"second cannot start", {Answer{{"", "boom"}}, _}, 2, CheckStatus::info, "WMI 查询 C 失败", "错误: boom"},
        {"error of white space only", {Answer{{"", " \n"}}, Answer{{"", ""}}}, 2, CheckStatus::info,
         "WMI 查询 C 失败", "错误: "},
        // A byte-order mark before either output is no part of it.
        {"null after a mark", {Answer{{"\xEF\xBB\xBFnull\r\n", ""}}}, 1, CheckStatus::info, "C 查询无结果", _},
        {"a mark alone on both", {Answer{{"\xEF\xBB\xBF", "\xEF\xBB\xBF"}}}, 1, CheckStatus::info, "C 查询无结果", _},
        {"instance after a mark", {Answer{{"\xEF\xBB\xBF{\"a\":1}", ""}}}, 1, CheckStatus::info, "C 查询完成",
         "{\"a\":1}"},
        {"error after a mark", {Answer{{"\xEF\xBB\xBF", "\xEF\xBB\xBF" "bad"}}, Answer{{"\xEF\xBB\xBF\r\n", ""}}}, 2,
         CheckStatus::info, "WMI 查询 C 失败", "错误: bad"},
        {"fallback after a mark", {Answer{{"", "e"}}, Answer{{"\xEF\xBB\xBFnull", ""}}}, 2, CheckStatus::info,
         "C 查询无结果", _},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        WmiQueryChecker checker(runner);
        for (const auto& a : c.answers) {
            // Answers are queued in order; an empty one makes that run fail to start.
            if (a) {
                runner.push_output(a->first, a->second);
            } else {
                runner.push_start_failure("No such file or directory (os error 2)");
            }
        }
        auto i = item("C");
        EXPECT_EQ(checker.check(i), CheckResult::make(i, c.status, c.message, c.details)) << c.what;
        ASSERT_EQ(runner.requests().size(), c.runs) << c.what;
        if (c.runs == 2) {
            // The second request runs the Get-WmiObject script.
            EXPECT_NE(runner.requests()[1].args[2].find("Get-WmiObject -Class C |"), std::string::npos);
        }
    }
}

TEST(WmiQuery, ArraysArePrettyPrintedFromStandardInput) {
    const std::string array = "[{\"Name\":\"a\"},{\"Name\":\"b\"}]";
    {
        // Behind a byte-order mark it is still an array, and the laid-out text loses its mark too.
        FakeProcessRunner runner;
        WmiQueryChecker checker(runner);
        // The first push answers the query, the second the pretty-printing run.
        runner.push_output("\xEF\xBB\xBF" + array + "\r\n");
        runner.push_output("\xEF\xBB\xBF[\n  1\n]\n");
        auto i = item("C");
        EXPECT_EQ(checker.check(i), CheckResult::info(i, "C 查询完成", "[\n  1\n]\n"));
        ASSERT_EQ(runner.requests().size(), 2u);
        // The array goes on standard input without its mark and line end.
        EXPECT_EQ(runner.requests()[1].stdin_bytes, array);
    }
    {
        FakeProcessRunner runner;
        WmiQueryChecker checker(runner);
        runner.push_output("\r\n" + array + "\r\n");
        // The pretty run's error text plays no part in the details.
        runner.push_output("[\n  {\n    \"Name\": \"a\"\n  }\n]\n", "ignored");
        auto i = item("C");
        EXPECT_EQ(checker.check(i), CheckResult::info(i, "C 查询完成", "[\n  {\n    \"Name\": \"a\"\n  }\n]\n"));
        ASSERT_EQ(runner.requests().size(), 2u);
        const auto& pretty = runner.requests()[1];
        EXPECT_EQ(pretty.program, "powershell");
        ASSERT_EQ(pretty.args.size(), 3u);
        // The pretty run carries the same prelude followed by the fixed pretty-print script.
        EXPECT_EQ(pretty.args[2], std::string(kWmiUtf8Prelude) + kWmiPrettyPrintScript);
        // The JSON is data on standard input, never part of the script.
        EXPECT_EQ(pretty.args[2].find("Name"), std::string::npos);
        EXPECT_EQ(pretty.stdin_bytes, array);
    }
    {
        // Its output is used even when empty ...
        FakeProcessRunner runner;
        WmiQueryChecker checker(runner);
        runner.push_output(array);
        runner.push_output("", "");
        // An empty pretty result replaces the array, giving empty details.
        EXPECT_EQ(checker.check(item("C")).details, "");
    }
    {
        // ... and the compact text stands when it cannot run.
        FakeProcessRunner runner;
        WmiQueryChecker checker(runner);
        runner.push_output(array + "\n");
        runner.push_start_failure("执行超时（120 秒）");
        // When the pretty run cannot start, the details keep the compact array without its
        // trailing newline.
        EXPECT_EQ(checker.check(item("C")).details, array);
    }
}

TEST(WmiQuery, LongDetailsAreCutAtACharacterBoundary) {
    std::string exact(500, 'a');
    EXPECT_EQ(truncate_wmi_details(exact), exact);
    // 500 bytes are kept as they are; at 501 the text is cut to 500 and the note gives the full
    // length, 501.
    EXPECT_EQ(truncate_wmi_details(exact + "b"), exact + "... (已截断, 共501字符)");

    // 499 ASCII bytes, then "中" (bytes 499..501): byte 500 is inside it, so it goes whole.
    std::string wide = std::string(499, 'x') + "中" + std::string(98, 'y');
    ASSERT_EQ(wide.size(), 600u);
    // The count is of characters, not bytes: 499 + 1 + 98 = 598, while the text is 600 bytes.
    EXPECT_EQ(truncate_wmi_details(wide), std::string(499, 'x') + "... (已截断, 共598字符)");

    // Through the check: a single long instance.
    FakeProcessRunner runner;
    WmiQueryChecker checker(runner);
    std::string json = "{\"v\":\"" + std::string(600, 'z') + "\"}";
    runner.push_output(json);
    // 6 + 600 + 2 = 608 characters; a single object takes no pretty run, so only the cut applies.
    EXPECT_EQ(checker.check(item("C")).details, json.substr(0, 500) + "... (已截断, 共608字符)");
}

TEST(WmiQuery, AnOutputTheRunnerCutOffIsShownWithTheNote) {
    const std::string note = "（输出超过 1048576 字节，其余部分已舍弃）";
    FakeProcessRunner runner;
    WmiQueryChecker checker(runner);
    // An incomplete array: not handed to the pretty-printing run.
    runner.push(ProcessOutput{"[{\"a\":1},{\"a\"", "", true, false});
    EXPECT_EQ(checker.check(item("C")).details, "[{\"a\":1},{\"a\"\n" + note);
    EXPECT_EQ(runner.requests().size(), 1u);

    // Here only the first run's error stream is marked; the empty second run fails too, and the
    // reported error keeps the note.
    runner.push(ProcessOutput{"", "error text", false, true});
    runner.push(ProcessOutput{"", "", false, false});
    EXPECT_EQ(checker.check(item("C")).details, "错误: error text\n" + note);
}

#ifndef _WIN32
// Without PowerShell on Linux; the Windows run has its own tests.
TEST(WmiQuery, MissingClassAndRealRunOnThisSystem) {
    WmiQueryChecker checker(system_process_runner());
    // A missing class is refused before anything runs.
    EXPECT_EQ(checker.check(item(std::nullopt)), CheckResult::error(item(std::nullopt), "缺少 wmi_class 参数"));
    auto r = checker.check(item("Win32_OperatingSystem"));
    // Skips rather than fails where some program answers to powershell on this system.
    if (r.status != CheckStatus::error) GTEST_SKIP() << "a program named powershell exists here";
    EXPECT_EQ(r.message, "PowerShell 执行失败: No such file or directory (os error 2)");
}
#endif

}  // namespace
}  // namespace orvane
