/*
 * Runs the system ping with a platform-specific PingStyle and classifies its output by marker
 * substrings. Any reply marker passes and adds the first summary line; otherwise any failure
 * marker fails; anything else is reported as info with the text. The style also decides whether
 * output goes through the narrow character set decoder or is taken as lossy UTF-8, and how long
 * the run may take.
 */
#include "checkers/ping.h"

#include <algorithm>

#include "checkers/console_output.h"
#include "util/white_space.h"
#include "util/utf8.h"

namespace orvane {
namespace {

bool contains_any(std::string_view text, const std::vector<std::string>& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](const std::string& m) { return text.find(m) != std::string_view::npos; });
}

// The first line holding a summary marker, trimmed; empty when there is none.
std::string summary_line(std::string_view text, const std::vector<std::string>& markers) {
    std::size_t start = 0;
    // Allowing start == size means a text ending in a line feed still examines its empty last
    // line. A CRLF line has its carriage return dropped before matching.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (contains_any(line, markers)) return std::string(trim_white_space(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace

PingStyle windows_ping_style() {
    // Windows' ping waits 4 s for each echo that is not answered and 1 s between echoes: 6 s
    // each is never reached.
    return PingStyle{"-n",
                     {"TTL=", "ttl="},
                     {"无法访问", "Request timed out", "请求超时"},
                     {"平均", "Average", "average"},
                     true,
                     6};
}

PingStyle linux_ping_style() {
    // Linux's ping sends one echo a second.
    return PingStyle{"-c", {"ttl="}, {"100% packet loss", "Unreachable"}, {"min/avg/max"}, false, 2};
}

PingStyle host_ping_style() {
#ifdef _WIN32
    return windows_ping_style();
#else
    return linux_ping_style();
#endif
}

std::chrono::seconds ping_timeout(std::uint32_t count, const PingStyle& style) {
    // Example: 4 echoes on Windows give 10 + 6×4 = 34 s, which is below kProgramTimeout, so 120 s
    // applies. 30 echoes give 190 s.
    std::chrono::seconds per_request(10 + style.seconds_per_echo * static_cast<std::int64_t>(count));
    return std::max(kProgramTimeout, per_request);
}

CheckResult PingChecker::check(const CheckItemConfig& item) const {
    if (!item.target) return CheckResult::error(item, "缺少 target 参数");
    const std::string& target = *item.target;
    // Handed to ping as it is, a leading "-" would make the target an option ("-t" never ends).
    if (!target.empty() && target.front() == '-')
        return CheckResult::error(item, "Ping 目标不能以 \"-\" 开头: " + target);

    // Without a count, four echoes are requested on either platform.
    std::uint32_t count = item.count.value_or(4);
    ProcessRequest request;
    request.program = "ping";
    request.args = {style_.count_option, std::to_string(count), target};
    request.timeout = ping_timeout(count, style_);
    auto run = runner_.run(request);
    if (!run) return CheckResult::error(item, "Ping 执行失败: " + run.error());

    auto decode = [this](std::string_view bytes) {
        return style_.decode_narrow_charset ? decode_console_output(bytes, decoder_) : to_lossy_utf8(bytes);
    };
    // Only stdout is classified; stderr is not read.
    std::string text = console_stream_text(run->stdout_bytes, run->stdout_cut, request.output_limit, decode);
    return classify(item, target, text);
}

CheckResult PingChecker::classify(const CheckItemConfig& item, const std::string& target,
                                  const std::string& text) const {
    // Reply markers are tested first, so output holding both a reply and a timeout line, with some
    // echoes lost, passes.
    if (contains_any(text, style_.reply_markers))
        return CheckResult::pass(item, "Ping " + target + " 成功。" + summary_line(text, style_.summary_markers));
    if (contains_any(text, style_.failure_markers))
        return CheckResult::fail(item, "Ping " + target + " 超时或不可达");
    return CheckResult::info(item, "Ping " + target + " 结果", text);
}

}  // namespace orvane
