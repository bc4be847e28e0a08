/*
 * Renders a scan's results as one self-contained HTML document and writes it to disk.
 * render_html_report counts the statuses and writes the fixed head, a meta line and four counters.
 * It then groups results by category, stable-sorts the groups by category_order_key, and emits
 * each group with append_category and append_item. Every result text and the config version pass
 * through append_escaped. export_report takes the last stored results and hands them to
 * export_html_report, which names the file by local time and writes it atomically.
 */
#include "engine/report.h"

#include <algorithm>
#include <array>

#include "platform/file_io.h"
#include "util/utf8.h"
#include "util/path_text.h"

namespace orvane {

namespace {

// The head stops inside the open header div; render_html_report adds the meta line and closes it.
// The status classes pass, fail, error and info match the words status_word returns.
constexpr std::string_view kDocumentHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head>\n"
    "<meta charset=\"UTF-8\">\n"
    "<title>Orvane报告</title>\n"
    "<style>\n"
    "body { font-family: 'Microsoft YaHei', sans-serif; max-width: 900px; margin: 20px auto; padding: 0 20px; background: #f5f5f5; }\n"
    ".header { background: linear-gradient(135deg, #667eea 0%, #764ba2 100%); color: white; padding: 24px; border-radius: 12px; margin-bottom: 20px; }\n"
    ".header h1 { margin: 0 0 8px; font-size: 22px; }\n"
    ".header .meta { opacity: 0.9; font-size: 13px; }\n"
    ".summary { display: flex; gap: 12px; margin-bottom: 20px; }\n"
    ".summary-item { flex: 1; background: white; padding: 16px; border-radius: 10px; text-align: center; box-shadow: 0 1px 3px rgba(0,0,0,0.1); }\n"
    ".summary-item .num { font-size: 28px; font-weight: bold; }\n"
    ".summary-item .label { font-size: 12px; color: #666; margin-top: 4px; }\n"
    ".category { background: white; border-radius: 10px; margin-bottom: 16px; box-shadow: 0 1px 3px rgba(0,0,0,0.1); overflow: hidden; }\n"
    ".category-title { padding: 12px 16px; font-weight: bold; font-size: 15px; border-bottom: 1px solid #eee; }\n"
    ".item { padding: 10px 16px; border-bottom: 1px solid #f0f0f0; display: flex; align-items: flex-start; gap: 10px; }\n"
    ".item:last-child { border-bottom: none; }\n"
    ".status-dot { width: 20px; height: 20px; border-radius: 50%; flex-shrink: 0; margin-top: 2px; }\n"
    ".pass { background: #52c41a; }\n"
    ".fail { background: #ff4d4f; }\n"
    ".error { background: #faad14; }\n"
    ".info { background: #1890ff; }\n"
    ".item-content { flex: 1; }\n"
    ".item-title { font-size: 14px; font-weight: 500; }\n"
    ".item-msg { font-size: 12px; color: #666; margin-top: 2px; }\n"
    ".item-details { font-size: 11px; color: #999; margin-top: 4px; white-space: pre-wrap; background: #f8f8f8; padding: 6px; border-radius: 4px; }\n"
    ".severity-tag { display: inline-block; font-size: 10px; padding: 1px 6px; border-radius: 3px; margin-left: 6px; vertical-align: middle; }\n"
    ".severity-error { background: #fff2f0; color: #cf1322; border: 1px solid #ffccc7; }\n"
    ".severity-warning { background: #fffbe6; color: #ad8b00; border: 1px solid #ffe58f; }\n"
    ".severity-info { background: #e6f7ff; color: #096dd9; border: 1px solid #91d5ff; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"header\">\n"
    "  <h1>\xF0\x9F\x96\xA5 Orvane报告</h1>\n";

// A control character as a visible escape: "\x01" for C0 and DEL, "\u0085" for C1.
void append_control(std::string& out, std::string_view prefix, unsigned char code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.append(prefix);
    out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0x0F]);
}

void append_escaped(std::string& out, std::string_view text) {
    // start marks the first byte not yet copied, so each run of unchanged bytes is copied in one
    // append when an entity or escape interrupts it.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view entity;
        switch (c) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            // Tab, line feed and carriage return stay raw, so line breaks survive; the details
            // element uses pre-wrap to show them.
            case '\t': case '\n': case '\r': continue;
            default:
                // Every other C0 control and DEL become visible \xNN text, e.g. byte 0x1B gives
                // \x1b.
                if (c < 0x20 || c == 0x7F) {
                    out.append(text, start, i - start);
                    append_control(out, "\\x", c);
                    start = i + 1;
                } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    out.append(text, start, i - start);
                    append_control(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
                    start = i + 2;
                    ++i;
                }
                // Bytes needing no change stay in the pending run; other non-ASCII bytes, valid
                // UTF-8 or not, pass through unchanged.
                continue;
        }
        out.append(text, start, i - start);
        out.append(entity);
        start = i + 1;
    }
    // Copies the final run; for text with nothing to escape this is the whole input in one append.
    out.append(text, start, std::string_view::npos);
}

// Any other severity, including empty or differently cased text, gets the info tag. The severity
// text itself is never written, so it needs no escaping.
std::string_view severity_tag(std::string_view severity) {
    if (severity == "warning") return R"(<span class="severity-tag severity-warning">警告</span>)";
    if (severity == "error") return R"(<span class="severity-tag severity-error">严重</span>)";
    return R"(<span class="severity-tag severity-info">信息</span>)";
}

void append_item(std::string& out, const CheckResult& r) {
    out.append(R"(<div class="item"><div class="status-dot )");
    // Appended unescaped as a class name; it is one of four fixed words.
    out.append(status_word(r.status));
    out.append(R"("></div><div class="item-content"><div class="item-title">)");
    append_escaped(out, r.name);
    out.append(severity_tag(r.severity));
    out.append(R"(</div><div class="item-msg">)");
    append_escaped(out, r.message);
    out.append("</div>");
    // Absent details produce no element; present but empty details produce an empty one.
    if (r.details) {
        out.append(R"(<div class="item-details">)");
        append_escaped(out, *r.details);
        out.append("</div>");
    }
    out.append("</div></div>");
}

void append_category(std::string& out, const OrderedGroup& g) {
    out.append(R"(<div class="category"><div class="category-title">)");
    append_escaped(out, g.category);
    out.append("</div>");
    bool first = true;
    for (const CheckResult* r : g.results) {
        // Items are separated by a line break, with none before the first or after the last.
        if (!first) out.push_back('\n');
        first = false;
        append_item(out, *r);
    }
    out.append("</div>");
}

void append_counter(std::string& out, std::string_view colour, std::uint64_t count, std::string_view label) {
    // colour and label come from the caller's fixed strings and are not escaped; count is written
    // in decimal.
    out.append(R"(  <div class="summary-item"><div class="num" style="color:)");
    out.append(colour);
    out.append(R"(">)");
    out.append(std::to_string(count));
    out.append(R"(</div><div class="label">)");
    out.append(label);
    out.append("</div></div>\n");
}

std::vector<OrderedGroup> sorted_groups(const std::vector<CheckResult>& results) {
    // The std::map gives groups in byte order of their category text. The stable sort by key keeps
    // that order among equal keys, so all unknown categories (key 99) stay in byte order after the
    // six known ones.
    auto groups = order_category_groups(group_by_category(results));
    // With fewer than two groups there is nothing to reorder.
    if (groups.size() >= 2) {
        std::stable_sort(groups.begin(), groups.end(),
                         [](const OrderedGroup& a, const OrderedGroup& b) { return a.order < b.order; });
    }
    return groups;
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    // Escaping only lengthens text, so the input size is a lower bound for the output.
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::int64_t category_order_key(std::string_view category) {
    // Matched exactly: case-sensitive, no trimming.
    static constexpr std::array<std::string_view, 6> kOrder = {"VDI", "VOI", "电子教室", "本机网络", "本机功能服务",
                                                               "Windows相关"};
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
        if (kOrder[i] == category) return static_cast<std::int64_t>(i);
    }
    // 99 puts unknown categories after every known one (keys 0 to 5).
    return 99;
}

CategoryMap group_by_category(const std::vector<CheckResult>& results) {
    CategoryMap groups;
    // Stores pointers into results, so the map is valid only while that vector lives unchanged;
    // each group keeps scan order.
    for (const auto& r : results) groups[r.category].push_back(&r);
    return groups;
}

std::vector<OrderedGroup> order_category_groups(const CategoryMap& groups) {
    std::vector<OrderedGroup> out;
    out.reserve(groups.size());
    for (const auto& [category, results] : groups) {
        // Each group's pointer list is copied into its OrderedGroup.
        out.push_back(OrderedGroup{category, category_order_key(category), results});
    }
    return out;
}

std::string render_item_html(const CheckResult& result) {
    std::string out;
    append_item(out, result);
    return out;
}

std::vector<std::string> render_category_blocks(const std::vector<OrderedGroup>& groups) {
    std::vector<std::string> out;
    out.reserve(groups.size());
    for (const auto& g : groups) {
        std::string block;
        append_category(block, g);
        out.push_back(std::move(block));
    }
    return out;
}

std::string render_html_report(const std::vector<CheckResult>& results, std::string_view config_version,
                               std::string_view generated_at) {
    // Indexed by the enum's value: pass 0, fail 1, error 2, info 3.
    std::array<std::uint64_t, 4> counts{};
    for (const auto& r : results) ++counts[static_cast<std::size_t>(r.status)];

    std::string out;
    // An estimate: the head, 1024 bytes for the meta line and counters, and about 400 per result;
    // the string still grows past it if needed.
    out.reserve(kDocumentHead.size() + 1024 + results.size() * 400);
    out.append(kDocumentHead);
    out.append(R"(  <div class="meta">生成时间: )");
    // generated_at is appended unescaped, unlike config_version.
    out.append(generated_at);
    out.append(" | 配置文件版本: ");
    append_escaped(out, config_version);
    out.append(" | 检测项: ");
    // The total of all results, whatever their status.
    out.append(std::to_string(results.size()));
    out.append(" 项</div>\n</div>\n<div class=\"summary\">\n");
    append_counter(out, "#52c41a", counts[static_cast<std::size_t>(CheckStatus::pass)], "通过");
    append_counter(out, "#ff4d4f", counts[static_cast<std::size_t>(CheckStatus::fail)], "异常");
    append_counter(out, "#faad14", counts[static_cast<std::size_t>(CheckStatus::error)], "错误");
    append_counter(out, "#1890ff", counts[static_cast<std::size_t>(CheckStatus::info)], "信息");
    out.append("</div>\n");
    bool first = true;
    for (const auto& g : sorted_groups(results)) {
        if (!first) out.push_back('\n');
        first = false;
        append_category(out, g);
    }
    out.append("\n</body>\n</html>\n");
    return out;
}

Result<std::string> export_html_report(const std::vector<CheckResult>& results, const CheckConfig& config,
                                       const std::filesystem::path& dir, const Clock& clock) {
    std::string name = "故障检测报告_" + format_local_time(clock.local_now(), "%Y%m%d_%H%M%S") + ".html";
    // An empty dir gives a bare relative name, which resolves against the working directory.
    std::filesystem::path path = dir.empty() ? path_from_utf8(name) : dir / path_from_utf8(name);
    std::string generated_at = format_local_time(clock.local_now(), "%Y-%m-%d %H:%M:%S");
    std::string document = render_html_report(results, config.version, generated_at);
    auto written = write_file_atomically(path, document);
    // On failure, the file system's message follows the fixed prefix; on success the written path
    // is returned as UTF-8 text through to_lossy_utf8.
    if (!written) return make_error("保存报告失败: " + written.error());
    return to_lossy_utf8(path_to_utf8(path));
}

bool is_report_file_name(std::string_view name) {
    constexpr std::string_view kPrefix = "故障检测报告_", kSuffix = ".html";
    // Byte lengths: the prefix counts the UTF-8 bytes of its text, and the stamp is 8 digits, '_'
    // and 6 digits.
    constexpr std::size_t kStamp = 15;  // %Y%m%d_%H%M%S
    // Checking the length first keeps the substr and the index loop below within range.
    if (name.size() != kPrefix.size() + kStamp + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return false;
    const std::string_view stamp = name.substr(kPrefix.size(), kStamp);
    for (std::size_t i = 0; i < kStamp; ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        // Position 8 must be '_' and every other position a digit; the digits are not checked to
        // form a real date or time.
        if (i == 8 ? stamp[i] != '_' : !digit) return false;
    }
    return true;
}

std::size_t remove_stale_report_writes(const std::filesystem::path& dir) {
    // Returns 0 without touching the working directory, although export_html_report writes there
    // when dir is empty.
    if (dir.empty()) return 0;
    return remove_abandoned_temporaries(dir, is_report_file_name);
}

Result<std::string> export_report(ResultsStore& last_results, const CheckConfig& config,
                                  const std::filesystem::path& dir, const Clock& clock) {
    auto stored = last_results.read();
    // A failed read, such as the store's lock failing, passes its error text through.
    if (!stored) return make_error(stored.error());
    // An empty optional means no scan has stored results yet.
    if (!stored->has_value()) return make_error("请先执行检测");
    // The first dereference unwraps the Result and the second the optional.
    return export_html_report(**stored, config, dir, clock);
}

}  // namespace orvane
