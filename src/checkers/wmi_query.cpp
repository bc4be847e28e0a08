#include "checkers/wmi_query.h"

#include "checkers/console_output.h"
#include "util/white_space.h"
#include "util/utf8.h"

namespace orvane {

// UTF-8 without a byte-order mark: [System.Text.Encoding]::UTF8 carries one, which PowerShell
// would write before the output.
const char* const kWmiUtf8Prelude =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false; ";
const char* const kWmiPrettyPrintScript = "[Console]::In.ReadToEnd() | ConvertFrom-Json | ConvertTo-Json";

namespace {

constexpr std::size_t kDetailsLimit = 500;
constexpr std::size_t kOutputLimit = ProcessRequest::kOutputLimit;

// Names that enter the script text must be plain identifiers, so that nothing in the check list
// can add to the script; "*" selects every property.
bool is_script_name(const std::string& s) {
    if (s == "*") return true;
    if (s.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(s[0])) return false;
    for (char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The UTF-8 length of a character PowerShell takes as a single quote at the start of `s`, or 0:
// U+0027 and the typographic U+2018, U+2019, U+201A and U+201B.
std::size_t single_quote_at(std::string_view s) {
    if (!s.empty() && s[0] == '\'') return 1;
    if (s.size() >= 3 && s[0] == '\xE2' && s[1] == '\x80' && s[2] >= '\x98' && s[2] <= '\x9B') return 3;
    return 0;
}

// A PowerShell verbatim string: nothing inside single quotes is expanded; every character that
// PowerShell reads as a single quote is doubled, so none of them ends the string.
std::string single_quoted(const std::string& s) {
    std::string out = "'";
    std::string_view rest = s;
    while (!rest.empty()) {
        std::size_t quote = single_quote_at(rest);
        std::size_t n = quote == 0 ? 1 : quote;
        out.append(rest.substr(0, n));
        if (quote != 0) out.append(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    return out + "'";
}

void strip_utf8_bom(std::string& bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

Result<WmiScripts> build_wmi_scripts(const CheckItemConfig& item) {
    const std::string& cls = *item.wmi_class;
    if (!is_script_name(cls)) return make_error("wmi_class 参数无效: " + cls);
    std::string fields = "*";
    if (item.fields) {
        fields.clear();
        for (const auto& f : *item.fields) {
            if (!is_script_name(f)) return make_error("fields 参数无效: " + f);
            if (!fields.empty()) fields += ",";
            fields += f;
        }
    }
    std::string filter = item.filter ? " -Filter " + single_quoted(*item.filter) : "";
    std::string tail = filter + " | Select-Object " + fields + " | ConvertTo-Json -Compress";
    return WmiScripts{"Get-CimInstance -ClassName " + cls + tail, "Get-WmiObject -Class " + cls + tail};
}

std::string truncate_wmi_details(const std::string& text) {
    if (text.size() <= kDetailsLimit) return text;
    return text.substr(0, utf8_cut_before(text, kDetailsLimit)) + "... (已截断, 共" + std::to_string(code_point_count(text)) + "字符)";
}

Result<ProcessOutput> WmiQueryChecker::run_script(const std::string& script,
                                                  std::optional<std::string> stdin_bytes) const {
    ProcessRequest request;
    request.program = "powershell";
    request.args = {"-NoProfile", "-Command", kWmiUtf8Prelude + script};
    request.stdin_bytes = std::move(stdin_bytes);
    request.timeout = kProgramTimeout;
    auto run = runner_.run(request);
    if (run) {
        // A byte-order mark written all the same (an older PowerShell, a profile of the host)
        // is no part of the text.
        strip_utf8_bom(run->stdout_bytes);
        strip_utf8_bom(run->stderr_bytes);
    }
    return run;
}

CheckResult WmiQueryChecker::check(const CheckItemConfig& item) const {
    if (!item.wmi_class) return CheckResult::error(item, "缺少 wmi_class 参数");
    auto scripts = build_wmi_scripts(item);
    if (!scripts) return CheckResult::error(item, scripts.error());

    auto first = run_script(scripts->cim);
    if (!first) return CheckResult::error(item, "PowerShell 执行失败: " + first.error());
    auto lossy = [](std::string_view bytes) { return to_lossy_utf8(bytes); };
    std::string out1 = to_lossy_utf8(first->stdout_bytes);
    std::string err1 = console_stream_text(first->stderr_bytes, first->stderr_cut, kOutputLimit, lossy);
    if (err1.empty() || !trim_white_space(out1).empty()) return format_output(item, out1, first->stdout_cut);

    auto second = run_script(scripts->wmi);
    if (second) {
        std::string out2 = to_lossy_utf8(second->stdout_bytes);
        if (!trim_white_space(out2).empty()) return format_output(item, out2, second->stdout_cut);
    }
    return CheckResult::info(item, "WMI 查询 " + *item.wmi_class + " 失败",
                             "错误: " + std::string(trim_white_space(err1)));
}

CheckResult WmiQueryChecker::format_output(const CheckItemConfig& item, const std::string& output,
                                           bool cut) const {
    const std::string& cls = *item.wmi_class;
    std::string t(trim_white_space(output));
    if (cut) {
        // The JSON is incomplete: shown as it came, with the note that the rest was dropped.
        return CheckResult::info(item, cls + " 查询完成",
                                 truncate_wmi_details(t) + "\n" + output_cut_text(kOutputLimit));
    }
    if (t.empty() || t == "null") return CheckResult::info(item, cls + " 查询无结果", std::nullopt);

    std::string details = t;
    if (t.front() == '[') {
        // Several instances: laid out readably by a further run, the JSON given as data.
        auto pretty = run_script(kWmiPrettyPrintScript, t);
        if (pretty) details = to_lossy_utf8(pretty->stdout_bytes);
    }
    return CheckResult::info(item, cls + " 查询完成", truncate_wmi_details(details));
}

}  // namespace orvane
