#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "engine/checker_registry.h"
#include "engine/output_budget.h"
#include "engine/report.h"
#include "engine/results_store.h"
#include "engine/scan.h"
#include "platform/file_io.h"
#include "support/scratch_dir.h"
#include "util/path_text.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class FixedClock final : public Clock {
public:
    std::tm local_now() const override {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 2;
        t.tm_hour = 3;
        t.tm_min = 4;
        t.tm_sec = 5;
        return t;
    }
};
constexpr const char* kReportName = "故障检测报告_20260102_030405.html";

using TempDir = test::ScratchDir;

struct RecordingSink final : EventSink {
    std::vector<std::pair<std::string, ordered_json>> events;
    void emit(const std::string& event, const ordered_json& payload) override { events.emplace_back(event, payload); }
};

struct ThrowingSink final : EventSink {
    int calls = 0;
    void emit(const std::string&, const ordered_json&) override {
        ++calls;
        throw std::runtime_error("page closed");
    }
};

// Passes every item, naming it in the message.
class EchoChecker final : public Checker {
public:
    CheckResult check(const CheckItemConfig& item) const override { return CheckResult::pass(item, "ok " + item.id); }
};

class ThrowingChecker final : public Checker {
public:
    CheckResult check(const CheckItemConfig& item) const override {
        if (item.id == "odd") throw 42;
        throw std::runtime_error("boom");
    }
};

CheckerRegistry registry() {
    return build_checker_registry({
        {"directory_exists", [] { return std::make_unique<EchoChecker>(); }},
        {"explode", [] { return std::make_unique<ThrowingChecker>(); }},
    });
}

CheckItemConfig item(std::string id, std::string type) {
    CheckItemConfig i;
    i.id = id;
    i.category = "VDI";
    i.name = "名称 " + id;
    i.type = std::move(type);
    i.severity = "error";
    return i;
}

struct UploadCall {
    ReportUploadConfig section;
    std::string version;
};

struct Scan {
    TempDir dir;
    FixedClock clock;
    ResultsStore store;
    RecordingSink sink;
    std::vector<UploadCall> uploads;
    CheckerRegistry checkers = registry();

    Result<std::vector<CheckResult>> run(const CheckConfig& config, EventSink* events = nullptr) {
        return run_scan(config, checkers, store, events ? events : &sink,
                        [this](ReportUploadConfig s, std::string v) { uploads.push_back({std::move(s), std::move(v)}); },
                        dir.path(), clock);
    }
};

TEST(Registry, ExactLookupInRegistrationOrder) {
    std::vector<CheckerKind> kinds;
    for (auto k : kCheckKinds) kinds.push_back({std::string(k), [] { return std::make_unique<EchoChecker>(); }});
    auto r = build_checker_registry(kinds);
    EXPECT_EQ(r.kinds(), std::vector<std::string>(kCheckKinds.begin(), kCheckKinds.end()));
    for (auto k : kCheckKinds) EXPECT_NE(r.find(k), nullptr) << k;
    for (const char* k : {"Directory_exists", "ping ", " ping", "PING", "", "dir"}) EXPECT_EQ(r.find(k), nullptr) << k;
}

TEST(Scan, TwoProgressEventsPerItemThenReport) {
    Scan s;
    CheckConfig config;
    config.version = "3.1";
    config.checks = {item("a", "directory_exists"), item("b", "Directory_exists"), item("c", "directory_exists "),
                     item("a", "directory_exists")};
    auto answer = s.run(config);
    ASSERT_TRUE(answer) << answer.error();

    const std::vector<CheckResult> expected = {
        CheckResult::pass(config.checks[0], "ok a"),
        CheckResult::error(config.checks[1], "不支持的检测类型: Directory_exists"),
        CheckResult::error(config.checks[2], "不支持的检测类型: directory_exists "),
        CheckResult::pass(config.checks[3], "ok a"),
    };
    EXPECT_EQ(*answer, expected);

    ASSERT_EQ(s.sink.events.size(), 2 * expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ordered_json scanning = {{"current", i + 1}, {"total", 4}, {"item_name", config.checks[i].name},
                                 {"status", "scanning"}, {"result", nullptr}};
        ordered_json done = scanning;
        done["status"] = "done";
        done["result"] = to_json(expected[i]);
        EXPECT_EQ(s.sink.events[2 * i].first, "scan-progress");
        EXPECT_EQ(s.sink.events[2 * i].second.dump(), scanning.dump());
        EXPECT_EQ(s.sink.events[2 * i + 1].first, "scan-progress");
        EXPECT_EQ(s.sink.events[2 * i + 1].second.dump(), done.dump());
    }
    EXPECT_EQ(s.sink.events[0].second.dump(),
              R"({"current":1,"total":4,"item_name":"名称 a","status":"scanning","result":null})");

    fs::path report = s.dir.path() / path_from_utf8(kReportName);
    EXPECT_EQ(s.sink.events.back().first, "report-saved");
    EXPECT_EQ(s.sink.events.back().second, ordered_json(path_to_utf8(report)));
    auto bytes = read_file_bytes(report);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, render_html_report(expected, "3.1", "2026-01-02 03:04:05"));

    auto stored = s.store.read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(**stored, expected);
    EXPECT_TRUE(s.uploads.empty());  // no report_upload section
}

TEST(Scan, EmptyListStillReportsAndConsidersTheUpload) {
    Scan s;
    CheckConfig config = fallback_check_config();
    config.report_upload = ReportUploadConfig{"http://127.0.0.1:9/u", true, std::nullopt, std::nullopt};
    auto answer = s.run(config);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->empty());
    ASSERT_EQ(s.sink.events.size(), 1u);
    EXPECT_EQ(s.sink.events[0].first, "report-saved");
    auto stored = s.store.read();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->has_value());  // present, only empty
    EXPECT_TRUE((*stored)->empty());
    EXPECT_TRUE(fs::is_regular_file(s.dir.path() / path_from_utf8(kReportName)));
    EXPECT_EQ(s.uploads.size(), 1u);
}

TEST(Scan, UploadStarterGetsTheSectionWheneverPresent) {
    // Whether anything is sent (enabled, non-blank url) is decided by the starter, not by the scan.
    struct Case {
        std::optional<ReportUploadConfig> section;
        bool called;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {ReportUploadConfig{"http://127.0.0.1:9/u", true, std::string("江苏"), 5}, true},
        {ReportUploadConfig{"http://127.0.0.1:9/u", false, std::nullopt, std::nullopt}, true},
        {ReportUploadConfig{"  ", true, std::nullopt, std::nullopt}, true},
    };
    for (const auto& c : cases) {
        Scan s;
        CheckConfig config;
        config.version = "v9";
        config.report_upload = c.section;
        config.checks = {item("a", "directory_exists")};
        ASSERT_TRUE(s.run(config));
        ASSERT_EQ(s.uploads.size(), c.called ? 1u : 0u);
        if (c.called) {
            EXPECT_EQ(s.uploads[0].section, *c.section);
            EXPECT_EQ(s.uploads[0].version, "v9");
        }
    }
}

TEST(Scan, CheckerExceptionBecomesErrorResultAndScanGoesOn) {
    Scan s;
    CheckConfig config;
    config.checks = {item("x", "explode"), item("odd", "explode"), item("y", "directory_exists")};
    auto answer = s.run(config);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 3u);
    EXPECT_EQ((*answer)[0], CheckResult::error(config.checks[0], "检测执行异常: boom"));
    EXPECT_EQ((*answer)[1], CheckResult::error(config.checks[1], "检测执行异常: 未知错误"));
    EXPECT_EQ((*answer)[2].status, CheckStatus::pass);
    EXPECT_EQ(s.sink.events.size(), 7u);
}

TEST(Scan, FailingSinkAndUploadStartAreIgnored) {
    Scan s;
    ThrowingSink sink;
    CheckConfig config;
    config.report_upload = ReportUploadConfig{"http://127.0.0.1:9/u", true, std::nullopt, std::nullopt};
    config.checks = {item("a", "directory_exists"), item("b", "directory_exists")};
    auto answer = run_scan(config, s.checkers, s.store, &sink,
                           [](ReportUploadConfig, std::string) { throw std::runtime_error("no thread"); },
                           s.dir.path(), s.clock);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), 2u);
    EXPECT_EQ(sink.calls, 5);  // four progress events and "report-saved", each tried
}

TEST(Scan, WithoutSinkNothingIsSent) {
    Scan s;
    CheckConfig config;
    config.checks = {item("a", "directory_exists")};
    auto answer = run_scan(config, s.checkers, s.store, nullptr, {}, s.dir.path(), s.clock);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(s.dir.path() / path_from_utf8(kReportName)));
}

TEST(Scan, ReportFailureKeepsStoredResultsAndStopsThere) {
    Scan s;
    fs::create_directory(s.dir.path() / path_from_utf8(kReportName));  // a directory where the report should go
    CheckConfig config;
    config.report_upload = ReportUploadConfig{"http://127.0.0.1:9/u", true, std::nullopt, std::nullopt};
    config.checks = {item("a", "directory_exists"), item("b", "nope")};
    auto answer = s.run(config);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("保存报告失败: ", 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find("(os error "), std::string::npos) << answer.error();

    ASSERT_EQ(s.sink.events.size(), 4u);  // progress only, no "report-saved"
    for (const auto& e : s.sink.events) EXPECT_EQ(e.first, "scan-progress");
    EXPECT_TRUE(s.uploads.empty());
    auto stored = s.store.read();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->size(), 2u);
}

// ---- the scan's output ceiling ----

// Prints the text named by the item's `command`, `count` times over: a stand-in for a program
// whose output the runner kept whole.
class OutputChecker final : public Checker {
public:
    CheckResult check(const CheckItemConfig& item) const override {
        std::string text;
        for (std::uint32_t i = 0; i < item.count.value_or(1); ++i) text += *item.command;
        return CheckResult::info(item, item.on_pass_message.value_or("命令执行完成"), text);
    }
};

CheckItemConfig output_item(std::string id, std::string line, std::uint32_t times,
                            std::optional<std::string> message = std::nullopt) {
    CheckItemConfig i = item(std::move(id), "output");
    i.command = std::move(line);
    i.count = times;
    i.on_pass_message = std::move(message);
    return i;
}

std::string cut_at(const std::string& text, std::size_t bytes) {
    std::string head = text.substr(0, bytes);
    if (head.back() != '\n') head += '\n';
    return head + scan_output_cut_text(kScanOutputLimit);
}

TEST(ScanOutputBudget, WrittenSizeIsWhatTheReportAndThePageWrite) {
    const std::string texts[] = {
        "plain text 123",
        "&<>\"'\\ and a/b",
        "tab\tline\nreturn\r",
        std::string("\0\x01\x08\x0c\x1b\x1f\x7f", 7),
        "\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0",                // C1 controls, then a no-break space
        "中文 ＂全角＂ \xE2\x80\xA8",                     // BMP, U+2028 among them
        "\xF0\x9F\x96\xA5 \xF0\x9F\x98\x80",              // beyond U+FFFF: two escapes each in JSON
        "",
    };
    for (const auto& text : texts) {
        const WrittenSize size = written_size(text);
        EXPECT_EQ(size.report, html_escape(text).size()) << text;
        const std::string page = ordered_json(text).dump(-1, ' ', true, ordered_json::error_handler_t::replace);
        EXPECT_EQ(size.page, page.size() - 2) << text;
        EXPECT_EQ(size.larger(), std::max(size.report, size.page)) << text;
    }
    // Bytes that are no UTF-8 are counted at least at what the page writes for them.
    for (const std::string bad : {"a\xFF" "b", "\xE4\xB8", "\xC2\x85\x85\xED\xA0\x80"}) {
        const std::string page = ordered_json(bad).dump(-1, ' ', true, ordered_json::error_handler_t::replace);
        EXPECT_GE(written_size(bad).page, page.size() - 2);
        EXPECT_EQ(written_size(bad).report, html_escape(bad).size());
    }
}

TEST(ScanOutputBudget, CountsWrittenSizeThenCutsOnceAndDropsWhatFollows) {
    // A budget of 165 written bytes: its note, with the line break before it, costs 145 in the page's
    // JSON, which leaves 20 for the texts before it.
    const std::size_t limit = 165;
    const std::string note = scan_output_cut_text(limit);
    ASSERT_EQ(written_size("\n" + note).larger(), 145u);
    const std::string dropped(kOutputDroppedText);
    struct Step {
        std::string message;
        std::optional<std::string> details;
        std::string kept_message;
        std::optional<std::string> kept_details;
        std::size_t left_after;
    };
    const std::string controls(11, '\x01');  // 66 once written, though fewer bytes than the stand-in
    const Step steps[] = {
        {"ab", std::nullopt, "ab", std::nullopt, 163},
        {"", std::string(""), "", std::string(""), 163},  // empty details stay empty, not null
        {"\"", std::nullopt, "\"", std::nullopt, 157},     // &quot; in the report
        {"中", std::nullopt, "中", std::nullopt, 151},     // \u4e2d in the page
        // 6 left beside the note: "中" would fit the report but not the page; never half a character.
        {"ab中" + std::string(200, 'z'), std::string("short"), "ab\n" + note, std::string("short"), 0},
        // Past the ceiling: small texts stay, larger ones give way to the stand-in, however few
        // their bytes.
        {std::string(65, 'y'), std::string(64, 'y'), dropped, std::string(64, 'y'), 0},
        {"命令执行完成", controls, "命令执行完成", dropped, 0},
        {std::string(40, '"'), std::string(20, '\x01'), dropped, dropped, 0},
        {std::string(14, '\x01'), std::string(10, '\x01'), dropped, std::string(10, '\x01'), 0},
    };
    ScanOutputBudget budget(limit);
    CheckItemConfig it = item("a", "t");
    for (const auto& step : steps) {
        CheckResult r = CheckResult::info(it, step.message, step.details);
        budget.bound(r);
        EXPECT_EQ(r.message, step.kept_message) << step.message;
        EXPECT_EQ(r.details, step.kept_details) << step.message;
        EXPECT_EQ(budget.left(), step.left_after) << step.message;
        EXPECT_LE(written_size(r.message).larger(), written_size(step.message).larger());
    }
    EXPECT_EQ(scan_output_cut_text(8388608), "（本次检测的输出总量超过 8388608 字节，其余部分已舍弃）");

    // The first text past the ceiling is shorter than the note: it gives way to the short note, and
    // the note goes with the next text long enough to take it, once.
    ScanOutputBudget late(limit);
    const std::string quotes(30, '"');  // 180 written bytes in 30
    const std::string texts[] = {quotes, std::string(300, 'z'), std::string(300, 'z')};
    const std::string kept[] = {dropped, note, dropped};
    for (std::size_t i = 0; i < 3; ++i) {
        CheckResult r = CheckResult::fail(it, texts[i]);
        late.bound(r);
        EXPECT_EQ(r.message, kept[i]) << i;
    }
}

CheckItemConfig texts_item(std::string id, std::string category, std::string name, std::string severity) {
    CheckItemConfig i;
    i.id = std::move(id);
    i.category = std::move(category);
    i.name = std::move(name);
    i.type = "t";
    i.severity = std::move(severity);
    return i;
}

TEST(ScanOutputBudget, ItemTextsAreBoundedAlikeOnEveryItemThatCarriesThem) {
    // A budget of 1,000 written bytes over six items. A long text (more than 64 written bytes) is
    // decided at its first item for every item of the list that carries it; short ones are kept.
    const std::size_t limit = 1000;
    const std::string note = scan_output_cut_text(limit);
    ASSERT_EQ(written_size("\n" + note).larger(), 146u);
    const std::string dropped(kOutputDroppedText);
    const std::string group(80, 'c');        // category of items 0 and 3: 160 for both
    const std::string quotes(30, '"');       // name of items 0 and 5: 180 each in the report, 360
    const std::string crowded = [] {         // category of items 1, 2, 4, 5: 180 each in the page, 720
        std::string t;
        for (int i = 0; i < 30; ++i) t += "中";
        return t;
    }();
    const std::string long_id(70, 'i');
    const std::string c10(10, '\x01'), c11(11, '\x01'), c14(14, '\x01');  // 60, 66, 84 once written
    struct Step {
        CheckItemConfig item;
        std::string message;
        std::optional<std::string> details;
        CheckItemConfig kept;  // id, category, name and severity as sent
        std::string kept_message;
        std::optional<std::string> kept_details;
        std::size_t left_after;
    };
    const Step steps[] = {
        // The group's and the name's copies all fit: taken at once (1 + 160 + 360 + 5 + 1).
        {texts_item("a", group, quotes, "error"), "m", std::nullopt,
         texts_item("a", group, quotes, "error"), "m", std::nullopt, 473},
        // Four copies of 180 do not fit in 473: dropped on every item, the allowance left.
        {texts_item("b", crowded, "x", "error"), "m", std::nullopt,
         texts_item("b", dropped, "x", "error"), "m", std::nullopt, 465},
        // A long id that fits (70); the message reaches the ceiling: 387 left, 146 of them the note's.
        {texts_item(long_id, crowded, "y", "warning"), std::string(700, 'z'), std::nullopt,
         texts_item(long_id, dropped, "y", "warning"), std::string(241, 'z') + "\n" + note, std::nullopt, 0},
        // Past the ceiling: the group and the name taken before stay whole; texts of 84 written
        // bytes give way to the stand-in though they have fewer bytes; 60 stays.
        {texts_item("d", group, c14, c10), c14, std::nullopt,
         texts_item("d", group, dropped, c10), dropped, std::nullopt, 0},
        {texts_item(c11, crowded, "名称", "error"), c11, std::string(64, 'y'),
         texts_item(dropped, dropped, "名称", "error"), dropped, std::string(64, 'y'), 0},
        {texts_item("f", crowded, quotes, std::string(65, 'e')), "", std::nullopt,
         texts_item("f", dropped, quotes, dropped), "", std::nullopt, 0},
    };
    std::vector<CheckItemConfig> checks;
    for (const auto& step : steps) checks.push_back(step.item);
    ScanOutputBudget budget(checks, limit);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        ItemTexts texts = budget.bound_item(i);
        CheckResult r = CheckResult::info(checks[i], step.message, step.details);
        std::move(texts).give_to(r);
        budget.bound(r);
        EXPECT_EQ(to_json(r), to_json(CheckResult::info(step.kept, step.kept_message, step.kept_details)));
        EXPECT_EQ(budget.left(), step.left_after);
        // A dropped text does not keep the memory of what it replaced (100,000 long names would).
        for (const std::string* t : {&r.id, &r.category, &r.name, &r.severity}) {
            EXPECT_LE(t->capacity(), std::max<std::size_t>(t->size(), 15)) << *t;
        }
    }
}

TEST(Scan, OutputKeptAcrossItemsHasACeiling) {
    // Twelve programs printing 1.5 MB each, between items whose output is short.
    const std::string line = "output line of a program that goes on and on\n";  // 45 bytes, 46 in the page
    const std::uint32_t times = 1'500'000 / 45;
    const std::string loud = [&] {
        std::string t;
        for (std::uint32_t i = 0; i < times; ++i) t += line;
        return t;
    }();
    const std::string quiet(512, 'q');
    const std::string long_message = "提取结果: " + std::string(2000, 'v');

    Scan s;
    s.checkers = build_checker_registry({{"output", [] { return std::make_unique<OutputChecker>(); }}});
    CheckConfig config;
    config.version = "big";
    for (int i = 0; i < 12; ++i) {
        config.checks.push_back(output_item("loud" + std::to_string(i), line, times));
        config.checks.push_back(output_item("quiet" + std::to_string(i), quiet, 1, quiet));
    }
    config.checks.push_back(output_item("message", "x", 1, long_message));
    auto answer = s.run(config);
    ASSERT_TRUE(answer) << answer.error();
    const auto& results = *answer;
    ASSERT_EQ(results.size(), config.checks.size());

    // The first five loud outputs fit whole (7.7 MB once written), the sixth keeps what is left of
    // the 8 MiB beside the note, every later text is dropped but the short texts of each item.
    // The eleven items up to the sixth loud one count their id, category, name and severity too.
    const std::string done = "命令执行完成";
    const std::size_t loud_size = times * (line.size() + 1);
    ASSERT_EQ(written_size(loud).larger(), loud_size);
    std::size_t item_texts = 0;
    for (std::size_t i = 0; i <= 10; ++i) {
        const CheckItemConfig& c = config.checks[i];
        for (const auto* t : {&c.id, &c.category, &c.name, &c.severity}) item_texts += written_size(*t).larger();
    }
    const std::size_t room = kScanOutputLimit - item_texts - 6 * written_size(done).larger() - 5 * loud_size -
                             5 * 2 * quiet.size() - written_size("\n" + scan_output_cut_text(kScanOutputLimit)).larger();
    const std::size_t sixth_bytes = room / (line.size() + 1) * line.size() + std::min(room % (line.size() + 1), line.size() - 1);
    const std::string dropped(kOutputDroppedText);
    std::size_t loud_seen = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const CheckResult& r = results[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.status, CheckStatus::info);
        if (r.id.rfind("quiet", 0) == 0) {
            const std::string kept = loud_seen <= 5 ? quiet : dropped;
            EXPECT_EQ(r, CheckResult::info(config.checks[i], kept, kept));
        } else if (r.id == "message") {
            EXPECT_EQ(r.message, dropped);
            EXPECT_EQ(r.details, "x");
        } else {
            const std::size_t k = loud_seen++;
            EXPECT_EQ(r.message, done);
            ASSERT_TRUE(r.details);
            const std::string expected = k < 5 ? loud : k == 5 ? cut_at(loud, sixth_bytes) : dropped;
            EXPECT_TRUE(*r.details == expected) << r.details->size() << " bytes instead of " << expected.size();
        }
    }

    // Every copy that leaves the scan carries the same bounded results.
    std::size_t kept = 0;
    for (const auto& r : results) kept += written_size(r.message).larger() + (r.details ? written_size(*r.details).larger() : 0);
    EXPECT_LE(kept, kScanOutputLimit + results.size() * 2 * kKeptPastCeiling);
    auto stored = s.store.read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(**stored, results);
    std::size_t event_bytes = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(s.sink.events[2 * i + 1].second["result"], to_json(results[i]));
        event_bytes += s.sink.events[2 * i + 1].second.dump(-1, ' ', true).size();
    }
    EXPECT_LT(event_bytes, kScanOutputLimit + (1u << 20));
    EXPECT_LT(to_json(results).dump(-1, ' ', true).size(), kScanOutputLimit + (1u << 20));
    EXPECT_LT(fs::file_size(s.dir.path() / path_from_utf8(kReportName)), kScanOutputLimit + (1u << 20));
}

TEST(Scan, TextsThatGrowOnceWrittenStayWithinTheCeilingEverywhere) {
    // Items whose message, name, category, id or severity grows sixfold in the report (double
    // quotes) or in the page (control and Chinese characters), against the same items with short
    // texts: what the scan sends and writes grows by no more than the ceiling and the stand-in of
    // each item past it. Message, category and severity are one text on every item (as a YAML
    // anchor makes them), id and name one text per item. Message and name take each kind of text;
    // the other three one each.
    const int items = 2'500;  // 5 MB of text, 10 MB to 30 MB once written
    enum class Field { message, name, category, id, severity };
    struct Written {
        std::size_t events = 0, reply = 0, report = 0;
        std::string report_text;
        CheckResult last;
    };
    auto scan = [&](Field field, const std::string& text) {
        Scan s;
        s.checkers = build_checker_registry({{"output", [] { return std::make_unique<OutputChecker>(); }}});
        CheckConfig config;
        for (int i = 0; i < items; ++i) {
            CheckItemConfig c = output_item("m" + std::to_string(i), "", 1, field == Field::message ? text : "a");
            if (field == Field::name) c.name += text;
            if (field == Field::category) c.category = text;
            if (field == Field::id) c.id += text;
            if (field == Field::severity) c.severity = text;
            config.checks.push_back(std::move(c));
        }
        auto answer = s.run(config);
        EXPECT_TRUE(answer) << answer.error();
        Written w;
        if (!answer) return w;
        w.reply = to_json(*answer).dump(-1, ' ', true).size();
        for (const auto& e : s.sink.events) w.events += e.second.dump(-1, ' ', true).size();
        // The progress row of an item is the one its "scanning" event made.
        for (std::size_t i = 0; i < answer->size(); ++i) {
            EXPECT_EQ(s.sink.events[2 * i].second["item_name"], (*answer)[i].name);
            EXPECT_EQ(s.sink.events[2 * i + 1].second["item_name"], (*answer)[i].name);
        }
        auto report = read_file_bytes(s.dir.path() / path_from_utf8(kReportName));
        EXPECT_TRUE(report);
        if (report) w.report_text = std::move(*report);
        w.report = w.report_text.size();
        w.last = answer->back();
        return w;
    };
    const Written short_texts = scan(Field::message, "a");
    const std::string chinese = [] {
        std::string t;
        for (int i = 0; i < 682; ++i) t += "错";
        return t + "!!";
    }();
    const std::size_t growth = kScanOutputLimit + items * written_size(kOutputDroppedText).larger();
    const std::string dropped(kOutputDroppedText);
    const std::string quotes(2048, '"'), controls(2048, '\x01');
    const std::pair<Field, std::vector<std::string>> cases[] = {
        {Field::message, {quotes, controls, chinese}},
        {Field::name, {quotes, controls, chinese}},
        {Field::category, {quotes}},
        {Field::id, {controls}},
        {Field::severity, {chinese}},
    };
    for (const auto& [field, texts] : cases) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(testing::Message() << "field " << static_cast<int>(field) << ", " << text.substr(0, 3));
            const Written w = scan(field, text);
            // The name goes out three times in the events: "scanning", "done" and the result.
            const std::size_t in_events = field == Field::name ? 3 : 1;
            EXPECT_LE(w.events, short_texts.events + in_events * growth);
            EXPECT_LE(w.reply, short_texts.reply + growth);
            EXPECT_LE(w.report, short_texts.report + growth);
            EXPECT_EQ(w.report_text.find('\x01'), std::string::npos);
            const std::string& last = field == Field::message    ? w.last.message
                                      : field == Field::name     ? w.last.name
                                      : field == Field::category ? w.last.category
                                      : field == Field::id       ? w.last.id
                                                                 : w.last.severity;
            EXPECT_EQ(last, dropped);
        }
    }
}

TEST(ResultsStore, AbsentThenReplaced) {
    ResultsStore store;
    auto first = store.read();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->has_value());
    EXPECT_TRUE(store.replace({CheckResult::pass(item("a", "t"), "m")}));
    EXPECT_TRUE(store.replace({CheckResult::fail(item("b", "t"), "m")}));
    auto second = store.read();
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)->size(), 1u);
    EXPECT_EQ((**second)[0].id, "b");

    { auto guard = store.lock(); }  // an ordinary release leaves it usable
    EXPECT_FALSE(store.poisoned());
}

void poison(ResultsStore& store) {
    try {
        auto guard = store.lock();
        guard.value().reset();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

TEST(ResultsStore, PoisonedStoreFailsReadersAndScanCompletesWithoutStoring) {
    Scan s;
    CheckConfig config;
    config.report_upload = ReportUploadConfig{"http://127.0.0.1:9/u", true, std::nullopt, std::nullopt};
    config.checks = {item("a", "directory_exists")};
    ASSERT_TRUE(s.store.replace({CheckResult::info(item("old", "t"), "m", std::nullopt)}));
    poison(s.store);
    EXPECT_TRUE(s.store.poisoned());

    auto read = s.store.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "状态锁定失败");

    auto answer = s.run(config);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), 1u);
    EXPECT_EQ(s.sink.events.back().first, "report-saved");
    EXPECT_EQ(s.uploads.size(), 1u);

    // What the failed holder left is still there, untouched by the scan.
    auto guard = s.store.lock();
    EXPECT_TRUE(guard.poisoned());
    EXPECT_FALSE(guard.value().has_value());
}

}  // namespace
}  // namespace orvane
