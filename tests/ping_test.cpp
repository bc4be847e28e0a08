/*
 * Tests PingChecker. It runs the system ping on a check item's target through a ProcessRunner and
 * decodes the answer. A PingStyle then sorts the answer into pass with the summary line, fail on
 * time-out or unreachable, or info carrying the whole text when no marker is found. Canned Windows
 * answers in English and Chinese and canned Linux answers go straight to classify. check is driven
 * through FakeProcessRunner to pin the arguments, time-out, early errors, start failures, cut-off
 * output and decoding. A last test runs the real Linux ping on the loopback address and skips when
 * it cannot.
 */
#include <gtest/gtest.h>

#include "checkers/ping.h"
#ifdef _WIN32
#include "platform/win32/code_page_decoder.h"
#else
#include "platform/linux/iconv_decoder.h"
#endif
#include "support/fake_process_runner.h"
#include "support/print_check_result.h"

namespace orvane {
namespace {

using testing::FakeProcessRunner;

// Builds a ping item with a fixed id, names and severity; only target and count vary, and expected
// results are built from the same item.
CheckItemConfig item(std::optional<std::string> target, std::optional<std::uint32_t> count = std::nullopt) {
    CheckItemConfig i;
    i.id = "net_gw";
    i.category = "网络";
    i.name = "网关连通";
    i.type = "ping";
    i.severity = "error";
    i.target = std::move(target);
    i.count = count;
    return i;
}

// Returns "<ansi>" for any input, so an expected text without it shows that this decoder was not
// applied to the answer.
class MarkingDecoder final : public AnsiDecoder {
public:
    std::string decode(std::string_view) const override { return "<ansi>"; }
};

const char* kWinEnglishOk =
    "\r\nPinging 192.168.1.1 with 32 bytes of data:\r\n"
    "Reply from 192.168.1.1: bytes=32 time=1ms TTL=64\r\n"
    "Reply from 192.168.1.1: bytes=32 time=2ms TTL=64\r\n\r\n"
    "Ping statistics for 192.168.1.1:\r\n"
    "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 1ms, Maximum = 2ms, Average = 1ms\r\n";
const char* kWinEnglishMixed =
    "Pinging 10.0.0.1 with 32 bytes of data:\r\n"
    "Request timed out.\r\n"
    "Reply from 10.0.0.1: bytes=32 time=5ms TTL=128\r\n";
const char* kWinEnglishTimeout =
    "Pinging 10.0.0.9 with 32 bytes of data:\r\nRequest timed out.\r\nRequest timed out.\r\n\r\n"
    "Ping statistics for 10.0.0.9:\r\n    Packets: Sent = 2, Received = 0, Lost = 2 (100% loss),\r\n";
const char* kWinEnglishNoHost =
    "Ping request could not find host nosuch.lan. Please check the name and try again.\r\n";
const char* kWinChineseOk =
    "\r\n正在 Ping 192.168.1.1 具有 32 字节的数据:\r\n"
    "来自 192.168.1.1 的回复: 字节=32 时间=1ms TTL=64\r\n\r\n"
    "192.168.1.1 的 Ping 统计信息:\r\n"
    "    数据包: 已发送 = 1，已接收 = 1，丢失 = 0 (0% 丢失)，\r\n"
    "往返行程的估计时间(以毫秒为单位):\r\n"
    "    最短 = 1ms，最长 = 1ms，平均 = 1ms\r\n";
const char* kWinChineseTimeout =
    "\r\n正在 Ping 10.0.0.9 具有 32 字节的数据:\r\n请求超时。\r\n请求超时。\r\n\r\n"
    "10.0.0.9 的 Ping 统计信息:\r\n    数据包: 已发送 = 2，已接收 = 0，丢失 = 2 (100% 丢失)，\r\n";
const char* kWinChineseUnreachable =
    "正在 Ping 10.0.0.9 具有 32 字节的数据:\r\n来自 192.168.1.5 的回复: 无法访问目标主机。\r\n";
const char* kLinuxOk =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.216 ms\n\n"
    "--- 127.0.0.1 ping statistics ---\n"
    "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
    "rtt min/avg/max/mdev = 0.216/0.216/0.216/0.000 ms\n";
const char* kLinuxLoss =
    "PING 10.255.255.1 (10.255.255.1) 56(84) bytes of data.\n\n"
    "--- 10.255.255.1 ping statistics ---\n"
    "2 packets transmitted, 0 received, 100% packet loss, time 1012ms\n\n";
const char* kLinuxUnreachable =
    "PING 192.168.1.77 (192.168.1.77) 56(84) bytes of data.\n"
    "From 192.168.1.5 icmp_seq=1 Destination Host Unreachable\n\n"
    "--- 192.168.1.77 ping statistics ---\n"
    "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n";
const char* kLinuxPartialLoss =
    "64 bytes from 10.0.0.1: icmp_seq=2 ttl=63 time=3.1 ms\n"
    "--- 10.0.0.1 ping statistics ---\n4 packets transmitted, 1 received, 75% packet loss, time 3004ms\n"
    "rtt min/avg/max/mdev = 3.100/3.100/3.100/0.000 ms\n";

TEST(Ping, ClassifiesCannedAnswers) {
    struct Case {
        const char* what;
        PingStyle style;
        std::string output;
        CheckStatus status;
        std::string message;
    };
    // A pass message is "Ping <target> 成功。" followed by the summary line with trailing blanks cut,
    // or by nothing when there is none, as in the mixed case. One reply is enough even beside
    // time-outs or 75% loss. Time-out, unreachable and total loss all give the same fail message.
    const Case cases[] = {
        {"windows english reply", windows_ping_style(), kWinEnglishOk, CheckStatus::pass,
         "Ping h 成功。Minimum = 1ms, Maximum = 2ms, Average = 1ms"},
        {"one reply among time-outs passes", windows_ping_style(), kWinEnglishMixed, CheckStatus::pass,
         "Ping h 成功。"},
        {"windows english time-out", windows_ping_style(), kWinEnglishTimeout, CheckStatus::fail,
         "Ping h 超时或不可达"},
        {"windows chinese reply", windows_ping_style(), kWinChineseOk, CheckStatus::pass,
         "Ping h 成功。最短 = 1ms，最长 = 1ms，平均 = 1ms"},
        {"windows chinese time-out", windows_ping_style(), kWinChineseTimeout, CheckStatus::fail,
         "Ping h 超时或不可达"},
        {"windows chinese unreachable", windows_ping_style(), kWinChineseUnreachable, CheckStatus::fail,
         "Ping h 超时或不可达"},
        {"lower-case ttl on windows", windows_ping_style(), "Reply ttl=5\naverage 3ms  \n", CheckStatus::pass,
         "Ping h 成功。average 3ms"},
        {"linux reply", linux_ping_style(), kLinuxOk, CheckStatus::pass,
         "Ping h 成功。rtt min/avg/max/mdev = 0.216/0.216/0.216/0.000 ms"},
        {"linux partial loss still replied", linux_ping_style(), kLinuxPartialLoss, CheckStatus::pass,
         "Ping h 成功。rtt min/avg/max/mdev = 3.100/3.100/3.100/0.000 ms"},
        {"linux total loss", linux_ping_style(), kLinuxLoss, CheckStatus::fail, "Ping h 超时或不可达"},
        {"linux unreachable", linux_ping_style(), kLinuxUnreachable, CheckStatus::fail, "Ping h 超时或不可达"},
    };
    FakeProcessRunner runner;
    MarkingDecoder decoder;
    for (const auto& c : cases) {
        PingChecker checker(runner, decoder, c.style);
        auto i = item("h");
        // classify gets the target separately and uses the text as given, so the decoder plays no
        // part in these cases.
        EXPECT_EQ(checker.classify(i, "h", c.output), CheckResult::make(i, c.status, c.message, std::nullopt))
            << c.what;
    }
}

TEST(Ping, AnAnswerWithoutMarkersIsReportedWhole) {
    FakeProcessRunner runner;
    MarkingDecoder decoder;
    for (auto style : {windows_ping_style(), linux_ping_style()}) {
        PingChecker checker(runner, decoder, style);
        // Neither the host-not-found answer nor an empty one holds a reply or failure marker, so
        // both come back as info with the text unchanged.
        auto i = item("nosuch.lan");
        for (std::string text : {std::string(kWinEnglishNoHost), std::string()})
            EXPECT_EQ(checker.classify(i, "nosuch.lan", text), CheckResult::info(i, "Ping nosuch.lan 结果", text));
    }
}

TEST(Ping, AnAnswerTheRunnerCutOffSaysSo) {
    const std::string note = "（输出超过 1048576 字节，其余部分已舍弃）";
    FakeProcessRunner runner;
    MarkingDecoder decoder;
    // Lossy UTF-8 on Linux; the narrow charset on Windows, where a split UTF-8 character must
    // not send the whole answer through it.
    for (auto style : {linux_ping_style(), windows_ping_style()}) {
        PingChecker checker(runner, decoder, style);
        // The answer ends in the first two bytes of a three-byte UTF-8 character and is marked as
        // cut. The expected text holds neither U+FFFD nor "<ansi>", so both styles drop the split
        // character and keep the rest as UTF-8, then append a line break and the cut-off note.
        runner.push(ProcessOutput{"no markers \xe4\xbd", "", true, false});
        auto i = item("h");
        EXPECT_EQ(checker.check(i), CheckResult::info(i, "Ping h 结果", "no markers \n" + note));
    }
}

TEST(Ping, RunsPingWithTheCountAndTheTargetAsArguments) {
    struct Case {
        std::optional<std::uint32_t> count;
        PingStyle style;
        std::vector<std::string> args;
        std::chrono::seconds timeout;
    };
    // The expected time-outs are the larger of 120 s and 10 s plus 2 s an echo on Linux or 6 s an
    // echo on Windows. For example, 31 Windows echoes give 10 + 6 × 31 = 196 s, while 31 Linux
    // echoes give 72 s and stay at 120 s. At the largest count, 4294967295 × 6 + 10 = 25769803780
    // needs more than 32 bits. By these numbers the loop below holds with room: 24 echoes get 154
    // s against 120 s.
    const Case cases[] = {
        {std::nullopt, linux_ping_style(), {"-c", "4", "gw.lan"}, std::chrono::seconds(120)},
        {1, linux_ping_style(), {"-c", "1", "gw.lan"}, std::chrono::seconds(120)},
        {0, windows_ping_style(), {"-n", "0", "gw.lan"}, std::chrono::seconds(120)},
        // Windows' ping takes up to 5 s per unanswered echo (4 s waiting, 1 s pause): 31 of them
        // already run past 10 s + 2 s each.
        {31, linux_ping_style(), {"-c", "31", "gw.lan"}, std::chrono::seconds(120)},
        {31, windows_ping_style(), {"-n", "31", "gw.lan"}, std::chrono::seconds(196)},
        {100, windows_ping_style(), {"-n", "100", "gw.lan"}, std::chrono::seconds(610)},
        {4294967295u, linux_ping_style(), {"-c", "4294967295", "gw.lan"}, std::chrono::seconds(8589934600)},
        {4294967295u, windows_ping_style(), {"-n", "4294967295", "gw.lan"}, std::chrono::seconds(25769803780)},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        MarkingDecoder decoder;
        PingChecker checker(runner, decoder, c.style);
        // The Linux answer serves both styles because the Windows style also finds the lower-case
        // "ttl=" marker.
        runner.push_output(kLinuxOk);
        auto i = item("gw.lan", c.count);
        EXPECT_EQ(checker.check(i).status, CheckStatus::pass);
        // The runner is made fresh for each case, so exactly one request means one ping run per
        // check.
        ASSERT_EQ(runner.requests().size(), 1u);
        EXPECT_EQ(runner.requests()[0].program, "ping");
        EXPECT_EQ(runner.requests()[0].args, c.args);
        EXPECT_EQ(runner.requests()[0].timeout, c.timeout);
    }
    // Whatever the count, a silent host's Windows ping (5 s an echo) ends before the time-out.
    for (std::uint32_t count : {1u, 24u, 25u, 30u, 31u, 1000u, 100000u})
        EXPECT_GT(ping_timeout(count, windows_ping_style()), std::chrono::seconds(5) * count) << count;
}

TEST(Ping, ErrorsBeforeAndAtTheStart) {
    FakeProcessRunner runner;
    MarkingDecoder decoder;
    PingChecker checker(runner, decoder, linux_ping_style());
    // A missing target and a target starting with "-" fail before any process starts, as the empty
    // request list below confirms.
    EXPECT_EQ(checker.check(item(std::nullopt)), CheckResult::error(item(std::nullopt), "缺少 target 参数"));
    // Would be read as an option by ping; "-t" would never end on Windows.
    for (const char* t : {"-t", "-f", "--help"})
        EXPECT_EQ(checker.check(item(t)), CheckResult::error(item(t), std::string("Ping 目标不能以 \"-\" 开头: ") + t));
    EXPECT_TRUE(runner.requests().empty());

    // A start failure becomes an error carrying the runner's own text after "Ping 执行失败: ", and the
    // runner's time-out text is passed on the same way.
    runner.push_start_failure("No such file or directory (os error 2)");
    EXPECT_EQ(checker.check(item("h")), CheckResult::error(item("h"), "Ping 执行失败: No such file or directory (os error 2)"));
    runner.push_start_failure("执行超时（120 秒）");
    EXPECT_EQ(checker.check(item("h")).message, "Ping 执行失败: 执行超时（120 秒）");
}

TEST(Ping, OutputDecoding) {
    // Linux: invalid bytes become U+FFFD and stderr is never read.
    {
        FakeProcessRunner runner;
        MarkingDecoder decoder;
        PingChecker checker(runner, decoder, linux_ping_style());
        runner.push_output("odd \xff", "ping: unknown host");
        EXPECT_EQ(checker.check(item("h")), CheckResult::info(item("h"), "Ping h 结果", "odd \xEF\xBF\xBD"));
    }
    // Windows: the console code page, so Chinese markers are found in GBK output.
    {
        FakeProcessRunner runner;
#ifdef _WIN32
        // Code page 936 on Windows and iconv's GBK elsewhere decode the same bytes, so the marker
        // test runs on both platforms.
        CodePageDecoder gbk(936);
#else
        IconvAnsiDecoder gbk("GBK");
#endif
        PingChecker checker(runner, gbk, windows_ping_style());
        runner.push_output("\xc7\xeb\xc7\xf3\xb3\xac\xca\xb1\xa1\xa3\r\n");  // 请求超时。
        EXPECT_EQ(checker.check(item("h")), CheckResult::fail(item("h"), "Ping h 超时或不可达"));
    }
}

#ifndef _WIN32
// Linux's ping and its summary line.
TEST(Ping, RealLoopbackPing) {
    PingChecker checker(system_process_runner(), system_ansi_decoder());
    auto i = item("127.0.0.1", 1);
    auto r = checker.check(i);
    // Error or info means ping could not run here or answered without markers; the test then
    // skips, showing the message and details, instead of failing.
    if (r.status == CheckStatus::error || r.status == CheckStatus::info)
        GTEST_SKIP() << "ping cannot run here (install iputils-ping and allow ICMP sockets): " << r.message << " "
                     << r.details.value_or("");
    EXPECT_EQ(r.status, CheckStatus::pass);
    // Only the start of the Linux summary line is fixed, since the measured times vary between
    // runs.
    EXPECT_TRUE(r.message.starts_with("Ping 127.0.0.1 成功。rtt min/avg/max")) << r.message;
}
#endif

}  // namespace
}  // namespace orvane
