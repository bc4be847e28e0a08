/*
 * Runs one configured command without a shell and judges its combined output. The first word is
 * the program and the rest are its arguments. Both streams are decoded the same way, and stderr is
 * appended after a line feed. Without expected_match the item is informational. Otherwise a
 * configured regex that yields a value takes precedence over the substring test that decides pass
 * or fail.
 */
#include "checkers/command_output.h"

#include "checkers/console_output.h"
#include "checkers/regex_search.h"
#include "util/white_space.h"

namespace orvane {

CheckResult CommandOutputChecker::check(const CheckItemConfig& item) const {
    if (!item.command) return CheckResult::error(item, "缺少 command 参数");
    // Words are separated by white space alone: no shell, no quoting.
    auto words = split_white_space(*item.command);
    if (words.empty()) return CheckResult::error(item, "命令为空");

    ProcessRequest request;
    request.program = std::string(words.front());
    request.args.assign(words.begin() + 1, words.end());
    request.timeout = kProgramTimeout;
    auto run = runner_.run(request);
    if (!run) return CheckResult::error(item, "命令执行失败: " + run.error());

    // Both streams share this decoder; console_stream_text drops a split character only for a
    // stream the runner cut, and then appends the cut note line.
    auto decode = [this](std::string_view bytes) { return decode_console_output(bytes, decoder_); };
    std::string output = console_stream_text(run->stdout_bytes, run->stdout_cut, request.output_limit, decode);
    std::string errors = console_stream_text(run->stderr_bytes, run->stderr_cut, request.output_limit, decode);
    if (!errors.empty()) output += "\n" + errors;

    if (!item.expected_match) return CheckResult::info(item, "命令执行完成", output);
    const std::string& expected = *item.expected_match;
    bool matched = output.find(expected) != std::string::npos;

    // A successful extraction reports info even when the expected text is absent. The regex is
    // only reached when expected_match is set, because an item without it has already returned
    // above.
    if (item.parse_mode && *item.parse_mode == "regex" && item.parse_pattern) {
        if (auto value = first_match_group1(*item.parse_pattern, output))
            return CheckResult::info(item, "提取结果: " + *value, output);
    }

    if (matched)
        return CheckResult::pass(item, item.on_pass_message ? *item.on_pass_message
                                                            : "输出匹配期望值: " + expected);
    return CheckResult::make(item, CheckStatus::fail,
                             item.on_fail_message ? *item.on_fail_message
                                                  : "输出不匹配期望值 '" + expected + "'",
                             output);
}

}  // namespace orvane
