/*
 * Tests the HTML report. It checks the exact document render_html_report builds from a result
 * list, a version and a timestamp, and the escaping and severity tags of single items. It also
 * covers how results are grouped and ordered by category, and how export_html_report and
 * export_report name, write and fail to write the file. A FakeClock hands out set readings so the
 * file name and printed time are known in advance, and ScratchDir gives each export test its own
 * directory. Expected documents are assembled from kStyle, a meta line, summary() and the category
 * blocks, so any change to the template shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/report.h"
#include "platform/file_io.h"
#include "support/scratch_dir.h"
#include "util/path_text.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Answers the given readings in turn, the last one over and over.
class FakeClock final : public Clock {
public:
    // Readings are handed out in the order given.
    explicit FakeClock(std::vector<std::tm> readings) : readings_(std::move(readings)) {}
    std::tm local_now() const override {
        // next_ is mutable because local_now is const. std::min pins the index to the last
        // reading, so with readings {a, b} the calls return a, b, b, and so on.
        std::tm t = readings_[std::min(next_, readings_.size() - 1)];
        ++next_;
        return t;
    }

private:
    std::vector<std::tm> readings_;
    mutable std::size_t next_ = 0;
};

// Fills a std::tm using the library's offsets: the year counts from 1900 and the month from zero.
// So at(2026, 1, 2, ...) stores tm_year 126 and tm_mon 0, and all other fields stay zero.
std::tm at(int year, int mon, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

using TempDir = test::ScratchDir;

CheckResult result(std::string category, std::string name, CheckStatus status, std::string severity,
                   std::string message, std::optional<std::string> details = std::nullopt) {
    CheckResult r;
    // id is copied from name before name is moved into r.name; putting the move first would leave
    // id with a moved-from string.
    r.id = name;
    r.category = std::move(category);
    r.name = std::move(name);
    r.severity = std::move(severity);
    r.status = status;
    r.message = std::move(message);
    r.details = std::move(details);
    return r;
}

// The document around its variable parts, as the report is meant to look.
const char* const kStyle = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<title>Orvane报告</title>
<style>
body { font-family: 'Microsoft YaHei', sans-serif; max-width: 900px; margin: 20px auto; padding: 0 20px; background: #f5f5f5; }
.header { background: linear-gradient(135deg, #667eea 0%, #764ba2 100%); color: white; padding: 24px; border-radius: 12px; margin-bottom: 20px; }
.header h1 { margin: 0 0 8px; font-size: 22px; }
.header .meta { opacity: 0.9; font-size: 13px; }
.summary { display: flex; gap: 12px; margin-bottom: 20px; }
.summary-item { flex: 1; background: white; padding: 16px; border-radius: 10px; text-align: center; box-shadow: 0 1px 3px rgba(0,0,0,0.1); }
.summary-item .num { font-size: 28px; font-weight: bold; }
.summary-item .label { font-size: 12px; color: #666; margin-top: 4px; }
.category { background: white; border-radius: 10px; margin-bottom: 16px; box-shadow: 0 1px 3px rgba(0,0,0,0.1); overflow: hidden; }
.category-title { padding: 12px 16px; font-weight: bold; font-size: 15px; border-bottom: 1px solid #eee; }
.item { padding: 10px 16px; border-bottom: 1px solid #f0f0f0; display: flex; align-items: flex-start; gap: 10px; }
.item:last-child { border-bottom: none; }
.status-dot { width: 20px; height: 20px; border-radius: 50%; flex-shrink: 0; margin-top: 2px; }
.pass { background: #52c41a; }
.fail { background: #ff4d4f; }
.error { background: #faad14; }
.info { background: #1890ff; }
.item-content { flex: 1; }
.item-title { font-size: 14px; font-weight: 500; }
.item-msg { font-size: 12px; color: #666; margin-top: 2px; }
.item-details { font-size: 11px; color: #999; margin-top: 4px; white-space: pre-wrap; background: #f8f8f8; padding: 6px; border-radius: 4px; }
.severity-tag { display: inline-block; font-size: 10px; padding: 1px 6px; border-radius: 3px; margin-left: 6px; vertical-align: middle; }
.severity-error { background: #fff2f0; color: #cf1322; border: 1px solid #ffccc7; }
.severity-warning { background: #fffbe6; color: #ad8b00; border: 1px solid #ffe58f; }
.severity-info { background: #e6f7ff; color: #096dd9; border: 1px solid #91d5ff; }
</style>
</head>
<body>
<div class="header">
  <h1>🖥 Orvane报告</h1>
)";

// Closes the header div left open at the end of kStyle, then writes the four count cards in the
// fixed order pass, fail, error, info.
std::string summary(int pass, int fail, int error, int info) {
    std::ostringstream s;
    s << "</div>\n<div class=\"summary\">\n"
      << "  <div class=\"summary-item\"><div class=\"num\" style=\"color:#52c41a\">" << pass
      << "</div><div class=\"label\">通过</div></div>\n"
      << "  <div class=\"summary-item\"><div class=\"num\" style=\"color:#ff4d4f\">" << fail
      << "</div><div class=\"label\">异常</div></div>\n"
      << "  <div class=\"summary-item\"><div class=\"num\" style=\"color:#faad14\">" << error
      << "</div><div class=\"label\">错误</div></div>\n"
      << "  <div class=\"summary-item\"><div class=\"num\" style=\"color:#1890ff\">" << info
      << "</div><div class=\"label\">信息</div></div>\n"
      << "</div>\n";
    return s.str();
}

TEST(Report, EmptyListDocument) {
    // An empty list gives no category blocks, so the summary is followed directly by a blank line
    // and the closing tags, and the item count reads 0 项.
    std::string expected = std::string(kStyle) +
                           "  <div class=\"meta\">生成时间: 2026-03-04 05:06:07 | 配置文件版本: 1.2 | 检测项: 0 项</div>\n" +
                           summary(0, 0, 0, 0) + "\n</body>\n</html>\n";
    EXPECT_EQ(render_html_report({}, "1.2", "2026-03-04 05:06:07"), expected);
    // The desktop-computer sign carries no variation selector.
    EXPECT_EQ(expected.find("\xEF\xB8\x8F"), std::string::npos);
}

TEST(Report, MixedListGroupsInCategoryOrder) {
    // The expected placement is VDI, then VOI, then 本机网络, then Alpha and zeta, with the last two
    // ordered by byte value. Inside VDI, v1 stays before v2. The counts are pass 2 (网关, o1), fail
    // 2 (z1, v2), error 1 (v1) and info 1 (a1), matching summary(2, 2, 1, 1).
    std::vector<CheckResult> results = {
        result("本机网络", "网关", CheckStatus::pass, "error", "通"),
        result("zeta", "z1", CheckStatus::fail, "warning", "断"),
        result("VDI", "v1", CheckStatus::error, "info", "m1", std::string("a\nb")),
        result("Alpha", "a1", CheckStatus::info, "", "m2", std::string("")),
        result("VOI", "o1", CheckStatus::pass, "Warning", "m3"),
        result("VDI", "v2", CheckStatus::fail, "critical", "m4"),
    };
    // Items within a block, and blocks among themselves, are joined by a line feed. A details div
    // appears whenever details is set, even to an empty string, and is left out when details is
    // absent. Only the exact strings error and warning get their own tags; critical, Warning and
    // the empty severity all fall back to the 信息 tag.
    std::string items =
        R"(<div class="category"><div class="category-title">VDI</div>)"
        R"(<div class="item"><div class="status-dot error"></div><div class="item-content"><div class="item-title">v1<span class="severity-tag severity-info">信息</span></div><div class="item-msg">m1</div><div class="item-details">a)"
        "\n"
        R"(b</div></div></div>)"
        "\n"
        R"(<div class="item"><div class="status-dot fail"></div><div class="item-content"><div class="item-title">v2<span class="severity-tag severity-info">信息</span></div><div class="item-msg">m4</div></div></div></div>)"
        "\n"
        R"(<div class="category"><div class="category-title">VOI</div>)"
        R"(<div class="item"><div class="status-dot pass"></div><div class="item-content"><div class="item-title">o1<span class="severity-tag severity-info">信息</span></div><div class="item-msg">m3</div></div></div></div>)"
        "\n"
        R"(<div class="category"><div class="category-title">本机网络</div>)"
        R"(<div class="item"><div class="status-dot pass"></div><div class="item-content"><div class="item-title">网关<span class="severity-tag severity-error">严重</span></div><div class="item-msg">通</div></div></div></div>)"
        "\n"
        R"(<div class="category"><div class="category-title">Alpha</div>)"
        R"(<div class="item"><div class="status-dot info"></div><div class="item-content"><div class="item-title">a1<span class="severity-tag severity-info">信息</span></div><div class="item-msg">m2</div><div class="item-details"></div></div></div></div>)"
        "\n"
        R"(<div class="category"><div class="category-title">zeta</div>)"
        R"(<div class="item"><div class="status-dot fail"></div><div class="item-content"><div class="item-title">z1<span class="severity-tag severity-warning">警告</span></div><div class="item-msg">断</div></div></div></div>)";
    std::string expected = std::string(kStyle) +
                           "  <div class=\"meta\">生成时间: 2026-03-04 05:06:07 | 配置文件版本: v&lt;2&amp;3&gt; | 检测项: 6 项</div>\n" +
                           summary(2, 2, 1, 1) + items + "\n</body>\n</html>\n";
    // The version is escaped before it goes into the meta line, so v<2&3> prints as
    // v&lt;2&amp;3&gt;.
    EXPECT_EQ(render_html_report(results, "v<2&3>", "2026-03-04 05:06:07"), expected);
}

TEST(Report, Escaping) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"(a<b & "c" 'd')", R"(a&lt;b &amp; &quot;c&quot; 'd')"},
        {"x &amp; y", "x &amp;amp; y"},
        {"<>&\"", "&lt;&gt;&amp;&quot;"},
        {"line1\nline2\t中文\r\n", "line1\nline2\t中文\r\n"},
        {"", ""},
        // Control characters are shown, never written raw: C0 (but tab, line feed, carriage return),
        // DEL, and C1 (U+0080 to U+009F); U+00A0 and a lone continuation byte are not controls.
        {"a\x01" "b\x1f\x7f\x08\x0c", "a\\x01b\\x1f\\x7f\\x08\\x0c"},
        {"\xC2\x80\xC2\x85x\xC2\x9F\xC2\xA0\x85", "\\u0080\\u0085x\\u009f\xC2\xA0\x85"},
        {"\x01<\x02", "\\x01&lt;\\x02"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
    // The string is built with an explicit length of 3 so the NUL reaches html_escape, where it
    // comes out as \x00.
    EXPECT_EQ(html_escape(std::string("a\0b", 3)), "a\\x00b");

    auto r = result("VDI", R"(<b>"n"</b>)", CheckStatus::fail, "warning", "a&b", std::string("<x>"));
    // Title, message and details are each escaped inside the item markup.
    EXPECT_EQ(render_item_html(r),
              R"(<div class="item"><div class="status-dot fail"></div><div class="item-content"><div class="item-title">&lt;b&gt;&quot;n&quot;&lt;/b&gt;<span class="severity-tag severity-warning">警告</span></div><div class="item-msg">a&amp;b</div><div class="item-details">&lt;x&gt;</div></div></div>)");
}

TEST(Report, SeverityTags) {
    struct Case {
        const char* severity;
        const char* tag;
    };
    const Case cases[] = {
        {"warning", R"(<span class="severity-tag severity-warning">警告</span>)"},
        {"error", R"(<span class="severity-tag severity-error">严重</span>)"},
        {"Warning", R"(<span class="severity-tag severity-info">信息</span>)"},
        {"Error", R"(<span class="severity-tag severity-info">信息</span>)"},
        {"info", R"(<span class="severity-tag severity-info">信息</span>)"},
        {"", R"(<span class="severity-tag severity-info">信息</span>)"},
    };
    for (const auto& c : cases) {
        // Severity matching is exact and case-sensitive: Warning and Error fall back to the info
        // tag, just like an empty severity.
        auto html = render_item_html(result("VDI", "n", CheckStatus::pass, c.severity, "m"));
        EXPECT_NE(html.find(std::string("<div class=\"item-title\">n") + c.tag + "</div>"), std::string::npos)
            << c.severity;
    }
}

TEST(Report, CategoryOrderingKeepsGroupsAndScanOrder) {
    // The key comes from an exact match on the category text, so a change of case or a trailing
    // space gives 99.
    EXPECT_EQ(category_order_key("VDI"), 0);
    EXPECT_EQ(category_order_key("Windows相关"), 5);
    EXPECT_EQ(category_order_key("vdi"), 99);
    EXPECT_EQ(category_order_key("VDI "), 99);

    std::vector<CheckResult> results = {
        result("b", "1", CheckStatus::pass, "", ""), result("VOI", "2", CheckStatus::pass, "", ""),
        result("B", "3", CheckStatus::pass, "", ""), result("b", "4", CheckStatus::pass, "", ""),
    };
    // Each group carries an order value (VOI's is 1), while the sequence itself follows byte
    // value: B (0x42), then VOI (0x56), then b (0x62).
    auto groups = order_category_groups(group_by_category(results));
    // Byte order of the texts, not yet by key; "b" keeps its two results in scan order.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].category, "B");
    EXPECT_EQ(groups[1].category, "VOI");
    EXPECT_EQ(groups[1].order, 1);
    EXPECT_EQ(groups[2].category, "b");
    ASSERT_EQ(groups[2].results.size(), 2u);
    EXPECT_EQ(groups[2].results[0]->name, "1");
    EXPECT_EQ(groups[2].results[1]->name, "4");

    // render_category_blocks gives one string per group in the same sequence. Each string starts
    // with the category div and title, and its items follow one another separated by a line feed.
    auto blocks = render_category_blocks(groups);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].find(R"(<div class="category"><div class="category-title">b</div><div class="item">)"), 0u);
    EXPECT_NE(blocks[2].find("</div></div>\n<div class=\"item\">"), std::string::npos);
}

TEST(Report, ExportWritesNamedFileWithTwoClockReadings) {
    TempDir dir;
    // The first reading names the file and the second is printed in the document, so the name ends
    // in 030405 while the body says 03:04:06.
    FakeClock clock({at(2026, 1, 2, 3, 4, 5), at(2026, 1, 2, 3, 4, 6)});
    CheckConfig config;
    config.version = "v1";
    std::vector<CheckResult> results = {result("VDI", "n", CheckStatus::pass, "error", "m")};

    // An older report of the same name is replaced.
    fs::path expected_path = dir.path() / path_from_utf8("故障检测报告_20260102_030405.html");
    { std::ofstream(expected_path) << "old"; }

    auto written = export_html_report(results, config, dir.path(), clock);
    ASSERT_TRUE(written) << written.error();
    // The returned path is UTF-8 text for the full path inside dir.
    EXPECT_EQ(*written, path_to_utf8(expected_path));
    auto bytes = read_file_bytes(expected_path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, render_html_report(results, "v1", "2026-01-02 03:04:06"));
    // A single entry in the directory: the old file was overwritten in place and nothing else was
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Report, ExportWithoutDirectoryUsesWorkingDirectory) {
    TempDir dir;
    auto old = fs::current_path();
    // The working directory is restored before any ASSERT, since a failed ASSERT returns from the
    // test and would otherwise leave later tests inside the scratch directory.
    fs::current_path(dir.path());
    FakeClock clock({at(2025, 12, 31, 23, 59, 59)});
    auto written = export_html_report({}, CheckConfig{}, fs::path(), clock);
    fs::current_path(old);
    ASSERT_TRUE(written) << written.error();
    // An empty directory argument gives a bare file name, relative to the working directory.
    EXPECT_EQ(*written, "故障检测报告_20251231_235959.html");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / path_from_utf8(*written)));
}

TEST(Report, ExportFailureNamesTheFileSystemError) {
    TempDir dir;
    FakeClock clock({at(2026, 1, 2, 3, 4, 5)});
    // A directory already sits at the report's name, so opening it for writing fails.
    // rfind(prefix, 0) == 0 checks that the error starts with the 保存报告失败 prefix, and the os error
    // part names the system code.
    fs::create_directory(dir.path() / path_from_utf8("故障检测报告_20260102_030405.html"));
    auto written = export_html_report({}, CheckConfig{}, dir.path(), clock);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("保存报告失败: ", 0), 0u) << written.error();
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();

    // A missing parent directory also fails with the same prefix; the export does not create it.
    auto missing = export_html_report({}, CheckConfig{}, dir.path() / "no" / "such", clock);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("保存报告失败: ", 0), 0u) << missing.error();
}

TEST(Report, ExportReportOfTheStoredResults) {
    TempDir dir;
    FakeClock clock({at(2026, 1, 2, 3, 4, 5)});
    CheckConfig config;
    config.version = "7";
    ResultsStore store;

    // Before any list is stored, export_report refuses with 请先执行检测 instead of writing an empty
    // report.
    auto before = export_report(store, config, dir.path(), clock);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "请先执行检测");

    // A scan of an empty check list stores an empty list: the export then writes an empty report.
    ASSERT_TRUE(store.replace({}));
    auto empty = export_report(store, config, dir.path(), clock);
    ASSERT_TRUE(empty) << empty.error();
    // The single clock reading is reused for the name and the timestamp, so the body shows
    // 03:04:05.
    auto bytes = read_file_bytes(path_from_utf8(*empty));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, render_html_report({}, "7", "2026-01-02 03:04:05"));

    // The writer's message comes through unchanged.
    auto failing = export_report(store, config, dir.path() / "missing", clock);
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().rfind("保存报告失败: ", 0), 0u);

    // A guard destroyed while an exception unwinds leaves the store poisoned, and the next export
    // then fails with 状态锁定失败.
    try {
        auto guard = store.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = export_report(store, config, dir.path(), clock);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "状态锁定失败");
}

}  // namespace
}  // namespace orvane
