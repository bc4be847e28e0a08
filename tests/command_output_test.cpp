/*
 * Tests the command-output checker and the helpers it uses: splitting and trimming of white space,
 * first-group regex extraction and decoding of console output. Most cases drive
 * CommandOutputChecker through FakeProcessRunner and MarkingDecoder. The fake runner records each
 * request and returns one queued outcome per check, so each check needs its own push_output, push
 * or push_start_failure first. The decoder makes any use of the narrow charset visible in the
 * result. On non-Windows builds, some cases also start a real helper program through
 * system_process_runner, with an iconv decoder.
 */
#include <gtest/gtest.h>

#include "checkers/command_output.h"
#include "checkers/console_output.h"
#include "checkers/regex_search.h"
#include "util/white_space.h"
#ifndef _WIN32
#include "platform/linux/iconv_decoder.h"
#endif
#include "support/fake_process_runner.h"
#include "support/print_check_result.h"

namespace orvane {
namespace {

using testing::FakeProcessRunner;

// The helper's first argument picks what it prints, as the later calls show.
const std::string kEmit = std::string(ORVANE_TEST_BIN_DIR) + "/helper_emit";

// command is optional so that tests can tell a missing command from one that is present but blank.
CheckItemConfig item(std::optional<std::string> command) {
    CheckItemConfig i;
    i.id = "cmd_1";
    i.category = "系统";
    i.name = "命令";
    i.type = "command_output";
    i.severity = "warning";
    i.command = std::move(command);
    return i;
}

// Decodes every non-UTF-8 input to a marker, so tests see when the narrow charset was used.
class MarkingDecoder final : public AnsiDecoder {
public:
    // The marker holds only the byte count, so an expected "<ansi 3>" shows both that the fallback
    // ran and that it got exactly three bytes.
    std::string decode(std::string_view bytes) const override {
        return "<ansi " + std::to_string(bytes.size()) + ">";
    }
};

// Quote signs have no special meaning: quoted text splits like any other text, and a pipe sign
// becomes a word of its own.
TEST(WhiteSpace, SplitsAtEveryUnicodeWhiteSpaceAndKeepsQuotes) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"ipconfig /all", {"ipconfig", "/all"}},
        {"  \t a\nb\vc\fd\re  ", {"a", "b", "c", "d", "e"}},
        // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
        {"a\u0085b\u00A0c\u1680d\u2000e\u200Af\u2028g\u2029h\u202Fi\u205Fj\u3000k",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
        // Not white space: zero-width space U+200B, BOM U+FEFF.
        {"a\u200Bb\uFEFFc", {"a\u200Bb\uFEFFc"}},
        {"echo \"a b\" 'c d'", {"echo", "\"a", "b\"", "'c", "d'"}},
        {"findstr x | more", {"findstr", "x", "|", "more"}},
        {"\u3000 \n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto words = split_white_space(c.text);
        // Copying into a vector of strings lets the words compare with the expected list, whatever
        // element type split_white_space returns.
        EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words) << c.text;
    }

    EXPECT_EQ(trim_white_space("\u3000\r\n v1.2 \t\u00A0"), "v1.2");
    EXPECT_EQ(trim_white_space(" \n "), "");
}

// nullopt covers every way to get no group value: no match, no group 1, a group outside the
// matched branch, or a pattern that does not compile. An empty string means group 1 took part but
// matched no characters. Only the first match counts, so the first case gives 10.0.1 and not 2.
TEST(RegexSearch, TellsAnUnsetGroupFromAnEmptyOne) {
    struct Case {
        const char* pattern;
        const char* text;
        std::optional<std::string> group1;
    };
    const Case cases[] = {
        {R"(Version: (\S+))", "Version: 10.0.1\nVersion: 2", "10.0.1"},
        {"x(a*)y", "xy", ""},              // took part, matched nothing
        {"(a)|b", "b", std::nullopt},      // did not take part
        {"no group", "no group", std::nullopt},
        {"(unclosed", "(unclosed", std::nullopt},
        {R"((\d+)(?=ms))", "12ms", std::nullopt},  // look-ahead: does not compile in RE2
        {"(z)", "abc", std::nullopt},
        {"(.*)", "", ""},
        {"版本 (\\S+)", "版本 二", "二"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_match_group1(c.pattern, c.text), c.group1) << c.pattern;
}

// Both cases must fail before any process starts, so the runner records no requests; a missing
// command and a blank command give different messages.
TEST(CommandOutput, MissingOrEmptyCommandIsAnError) {
    FakeProcessRunner runner;
    MarkingDecoder decoder;
    CommandOutputChecker checker(runner, decoder);
    EXPECT_EQ(checker.check(item(std::nullopt)), CheckResult::error(item(std::nullopt), "缺少 command 参数"));
    auto blank = item(" \t\u3000\n");
    EXPECT_EQ(checker.check(blank), CheckResult::error(blank, "命令为空"));
    EXPECT_TRUE(runner.requests().empty());
}

// A start failure becomes an error whose message is the runner's text after the "命令执行失败: " prefix.
TEST(CommandOutput, StartsTheFirstWordWithTheOthersAsArguments) {
    FakeProcessRunner runner;
    MarkingDecoder decoder;
    CommandOutputChecker checker(runner, decoder);
    runner.push_start_failure("No such file or directory (os error 2)");
    // The full-width space and the double space each split like a single space; the quote signs
    // and the trailing pipe stay inside plain arguments.
    auto i = item("netsh\u3000wlan  show \"x y\" |");
    EXPECT_EQ(checker.check(i), CheckResult::error(i, "命令执行失败: No such file or directory (os error 2)"));
    ASSERT_EQ(runner.requests().size(), 1u);
    const auto& r = runner.requests()[0];
    EXPECT_EQ(r.program, "netsh");
    EXPECT_EQ(r.args, (std::vector<std::string>{"wlan", "show", "\"x", "y\"", "|"}));
    // No stdin is sent, and each run gets a 120-second timeout.
    EXPECT_FALSE(r.stdin_bytes.has_value());
    EXPECT_EQ(r.timeout, std::chrono::seconds(120));

    // The runner reports a timeout as a start failure, so the message has the same prefix.
    runner.push_start_failure("执行超时（120 秒）");
    EXPECT_EQ(checker.check(i).message, "命令执行失败: 执行超时（120 秒）");
}

// The cases show this order. With no expected_match, the result is info with the joined output as
// details, and no extraction is done. Otherwise, if parse_mode is exactly "regex" and the
// pattern's group 1 takes part, the result is info with the extracted group. Otherwise, a
// case-sensitive substring test decides between pass, with no details, and fail, which carries the
// output.
TEST(CommandOutput, Verdicts) {
    struct Case {
        const char* what;
        std::string out, err;
        std::optional<std::string> expected, mode, pattern, on_pass, on_fail;
        CheckStatus status;
        std::string message;
        std::optional<std::string> details;
    };
    // _ stands for an unset optional field, which keeps each row short.
    const std::nullopt_t _ = std::nullopt;
    const Case cases[] = {
        {"no expectation: output as details, no extraction", "v=1\n", "", _, "regex", "v=(\\d)", _, _,
         CheckStatus::info, "命令执行完成", "v=1\n"},
        {"stderr joined after a line feed", "out", "err", _, _, _, _, _, CheckStatus::info, "命令执行完成",
         "out\nerr"},
        {"only stderr", "", "err", _, _, _, _, _, CheckStatus::info, "命令执行完成", "\nerr"},
        {"non-UTF-8 stdout goes through the narrow charset", "\xc4\xe3", "", _, _, _, _, _, CheckStatus::info,
         "命令执行完成", "<ansi 2>"},
        {"match passes without details", "State: Running", "", "Running", _, _, _, _, CheckStatus::pass,
         "输出匹配期望值: Running", _},
        {"empty expectation always matches", "", "", "", _, _, _, _, CheckStatus::pass, "输出匹配期望值: ", _},
        {"match is case-sensitive; fail carries the output", "state: running", "", "Running", _, _, _, _,
         CheckStatus::fail, "输出不匹配期望值 'Running'", "state: running"},
        {"match may span stdout and stderr", "a", "b", "a\nb", _, _, _, _, CheckStatus::pass,
         "输出匹配期望值: a\nb", _},
        {"configured pass message", "ok", "", "ok", _, _, "服务正常", "服务异常", CheckStatus::pass, "服务正常", _},
        {"configured fail message, even empty", "no", "", "ok", _, _, "服务正常", "", CheckStatus::fail, "",
         "no"},
        {"extraction wins over a failed match", "Version: 3.2", "", "absent", "regex", "Version: (\\S+)", _, _,
         CheckStatus::info, "提取结果: 3.2", "Version: 3.2"},
        {"extraction of an empty group", "x=;", "", "x", "regex", "x=([^;]*);", _, _, CheckStatus::info,
         "提取结果: ", "x=;"},
        {"mode is case-sensitive", "Version: 3.2", "", "Version", "Regex", "Version: (\\S+)", _, _,
         CheckStatus::pass, "输出匹配期望值: Version", _},
        {"pattern without a group", "Version: 3.2", "", "Version", "regex", "Version", _, _, CheckStatus::pass,
         "输出匹配期望值: Version", _},
        {"group not taking part", "b", "", "c", "regex", "(a)|b", _, _, CheckStatus::fail,
         "输出不匹配期望值 'c'", "b"},
        {"pattern that does not compile", "abc", "", "abc", "regex", "(", _, _, CheckStatus::pass,
         "输出匹配期望值: abc", _},
        {"regex mode without a pattern", "abc", "", "abc", "regex", _, _, _, CheckStatus::pass,
         "输出匹配期望值: abc", _},
        {"pattern runs over the joined output", "a", "code=7", "zz", "regex", "code=(\\d+)", _, _,
         CheckStatus::info, "提取结果: 7", "a\ncode=7"},
    };
    // Each case gets a fresh runner, so its single queued output goes to its own check.
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        MarkingDecoder decoder;
        CommandOutputChecker checker(runner, decoder);
        runner.push_output(c.out, c.err);
        auto i = item("tool --x");
        i.expected_match = c.expected;
        i.parse_mode = c.mode;
        i.parse_pattern = c.pattern;
        i.on_pass_message = c.on_pass;
        i.on_fail_message = c.on_fail;
        EXPECT_EQ(checker.check(i), CheckResult::make(i, c.status, c.message, c.details)) << c.what;
    }
}

// A stream flagged as cut gets the note on its own line after its decoded text. The note's byte
// count is the limit requested from the runner.
TEST(CommandOutput, AnOutputTheRunnerCutOffSaysSo) {
    const std::string note = "（输出超过 1048576 字节，其余部分已舍弃）";
    struct Case {
        const char* what;
        ProcessOutput run;
        std::string details;
    };
    // ProcessOutput here reads as stdout, stderr, stdout cut, stderr cut. For a cut stream, a
    // trailing incomplete UTF-8 sequence is dropped before decoding, so the rest can pass as
    // UTF-8. A stream that is not valid UTF-8 for other reasons still goes to the narrow decoder.
    // An uncut stream keeps its trailing bytes.
    const Case cases[] = {
        {"stdout cut", {"abc", "", true, false}, "abc\n" + note},
        {"a line feed before the note is not doubled", {"abc\n", "", true, false}, "abc\n" + note},
        // The cut split "好": the rest is UTF-8 and must not go through the narrow charset.
        {"split character dropped", {"ab\xe4\xbd\xa0\xe5\xa5", "", true, false}, "ab你\n" + note},
        {"split four-byte character dropped", {"a\xf0\x9f\x98", "", true, false}, "a\n" + note},
        {"a cut output in the narrow charset stays so", {"\xc4\xe3\xba", "", true, false}, "<ansi 3>\n" + note},
        {"stderr cut", {"out", "err", false, true}, "out\nerr\n" + note},
        {"both cut", {"o", "e", true, true}, "o\n" + note + "\ne\n" + note},
        {"not cut: no note", {"ab\xe4", "", false, false}, "<ansi 3>"},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        MarkingDecoder decoder;
        CommandOutputChecker checker(runner, decoder);
        runner.push(c.run);
        auto i = item("tool");
        EXPECT_EQ(checker.check(i), CheckResult::info(i, "命令执行完成", c.details)) << c.what;
        // Every run asks the runner for the same 1048576-byte output limit.
        EXPECT_EQ(runner.requests()[0].output_limit, 1048576u) << c.what;
    }

#ifndef _WIN32
    // A real program printing far more than the limit.
    MarkingDecoder decoder;
    CommandOutputChecker real(system_process_runner(), decoder);
    auto flood = item(kEmit + " flood 50000000");
    auto r = real.check(flood);
    ASSERT_TRUE(r.details.has_value()) << r.message;
    // Both streams were cut: each gives 1048576 bytes plus a line feed plus the note, and one more
    // line feed joins them. Because note.size() counts UTF-8 bytes, the total is in bytes.
    EXPECT_EQ(r.details->size(), 2 * (1048576 + 1 + note.size()) + 1);
    // The first note begins exactly at the limit, so no bytes of stdout were dropped before it.
    EXPECT_EQ(r.details->substr(1048576, 1 + note.size()), "\n" + note);
#endif
}

#ifndef _WIN32
// Linux programs and texts; the Windows runner has its own tests.
TEST(CommandOutput, RealProgramsWithoutAShell) {
    IconvAnsiDecoder gbk("GBK");
    // The real runner with a GBK decoder shows that the substring test works on decoded text, not
    // on raw bytes.
    CommandOutputChecker checker(system_process_runner(), gbk);

    // GBK output is decoded before the substring test.
    auto i = item(kEmit + " out c4e3bac3 err 80");
    i.expected_match = "你好";
    auto r = checker.check(i);
    EXPECT_EQ(r.status, CheckStatus::pass) << r.message;

    // The pipe sign is an argument, not a shell pipe.
    auto piped = item(kEmit + " args a | b");
    // No shell runs, so each argument reaches the helper unchanged, and the helper prints one
    // argument per line.
    EXPECT_EQ(checker.check(piped), CheckResult::info(piped, "命令执行完成", "a\n|\nb\n"));

    // A shell built-in is no program.
    auto builtin = item("cd /");
    // A built-in has no executable to start, so the runner's not-found text comes back after the
    // prefix.
    EXPECT_EQ(checker.check(builtin), CheckResult::error(builtin, "命令执行失败: No such file or directory (os error 2)"));
}
#endif

TEST(ConsoleOutput, ValidUtf8IsKeptAsItIs) {
    MarkingDecoder decoder;
    // Valid UTF-8, including empty input and CRLF line ends, comes back as it is without calling
    // the decoder.
    EXPECT_EQ(decode_console_output("", decoder), "");
    EXPECT_EQ(decode_console_output("你好\r\n", decoder), "你好\r\n");
    // Strict validation rejects these three bytes, so the whole input goes to the decoder, not
    // just the invalid part.
    EXPECT_EQ(decode_console_output("\xed\xa0\x80", decoder), "<ansi 3>");  // an encoded surrogate
}

}  // namespace
}  // namespace orvane
