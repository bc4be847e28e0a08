#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "engine/checker_registry.h"
#include "engine/report.h"
#include "engine/results_store.h"
#include "engine/scan.h"
#include "util/file_io.h"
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
