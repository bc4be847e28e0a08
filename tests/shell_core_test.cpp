// The queue of replies and events between the back end and the page, and the calls a page loaded
// again after a crash adopts, through the shared core with a window of its own that records what it
// would hand the page.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/core.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kHead = "window.__ORVANE__.__deliver(";

// The window: wake-ups counted (and refused while `refuse` lasts), scripts kept.
struct ProbeShell : ShellCore {
    using ShellCore::ShellCore;
    int refuse = 0;
    int asked = 0;
    std::vector<std::string> scripts;

    bool schedule_drain(std::chrono::milliseconds) override {
        ++asked;
        if (refuse > 0) {
            --refuse;
            return false;
        }
        return true;
    }
    bool run_page_script(const std::string& script) override {
        scripts.push_back(script);
        return true;
    }
    void message_box(std::uint64_t, const MessageBoxArgs&) override {}
    void file_dialog(std::uint64_t, bool, const std::string&) override {}

    // Everything handed to the page since the last look, entry by entry.
    std::vector<json> delivered() {
        drain();
        std::vector<json> out;
        for (const auto& s : scripts) {
            for (auto& e : json::parse(s.substr(kHead.size(), s.size() - kHead.size() - 2))) out.push_back(e);
        }
        scripts.clear();
        return out;
    }
    void call(std::uint64_t id, const std::string& cmd) {
        on_message(json{{"id", id}, {"cmd", cmd}, {"args", json::object()}}.dump(), true);
    }
    void adopt(std::uint64_t id, std::uint64_t old_id, bool local = true) {
        on_message(json{{"id", id}, {"adopt", old_id}}.dump(), local);
    }
};

// Commands of the probe: "quick" answers at once, "slow" when the test says, "throws" cannot start.
struct Probe {
    std::vector<Responder> waiting;
    std::unique_ptr<ProbeShell> shell;

    Probe() {
        ShellSetup setup;
        setup.state = std::make_unique<AppState>(fallback_check_config());
        setup.handler = [this](CommandHost&, std::string_view name, const Responder& respond) {
            if (name == "quick") {
                respond(json("quick answer"));
                return true;
            }
            if (name == "slow") {
                waiting.push_back(respond);
                return true;
            }
            if (name == "throws") throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return false;
        };
        shell = std::make_unique<ProbeShell>(std::move(setup), generate_context(embedded_assets()));
        shell->page_changed();  // the first document
    }
    void finish(std::size_t i, json value) { waiting.at(i)(CommandReply(std::move(value))); }
};

TEST(ShellQueue, AWakeUpThatCouldNotBeScheduledIsAskedForAgain) {
    Probe p;
    p.shell->refuse = 1;
    p.shell->call(1, "quick");
    EXPECT_EQ(p.shell->asked, 1);
    // The next item asks again: nothing waits for a wake-up that never comes.
    p.shell->call(2, "quick");
    EXPECT_EQ(p.shell->asked, 2);
    const auto got = p.shell->delivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], json::parse(R"([1,1,true,"quick answer"])"));
    EXPECT_EQ(got[1], json::parse(R"([1,2,true,"quick answer"])"));
    // Once delivered, one wake-up per quiet spell again.
    p.shell->call(3, "quick");
    p.shell->call(4, "quick");
    EXPECT_EQ(p.shell->asked, 3);
}

TEST(ShellQueue, ACommandThatCannotStartIsAnswered) {
    Probe p;
    p.shell->call(5, "throws");
    const auto got = p.shell->delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][1], 5);
    EXPECT_EQ(got[0][2], false);
    EXPECT_EQ(got[0][3].get<std::string>().rfind("内部错误: ", 0), 0u) << got[0];
}

TEST(ShellQueue, APageLoadedAgainAdoptsTheCallsItsPredecessorLeftRunning) {
    struct Case {
        const char* name;
        // When the answer comes: 0 after the adoption, 1 while no document could take it, 2 before
        // the page went but still queued.
        int answered;
    };
    for (const Case c : {Case{"answered after the adoption", 0}, Case{"answered between the two pages", 1},
                         Case{"answered and queued when the page went", 2}}) {
        SCOPED_TRACE(c.name);
        Probe p;
        p.shell->call(3, "quick");
        p.shell->call(4, "slow");
        if (c.answered == 2) p.finish(0, json::array({"results"}));
        p.shell->page_changed();
        if (c.answered == 2) {
            EXPECT_TRUE(p.shell->calls_running().empty());
        } else {
            EXPECT_EQ(p.shell->calls_running(), (std::vector<std::pair<std::string, std::uint64_t>>{{"slow", 4}}));
        }
        if (c.answered == 1) p.finish(0, json::array({"results"}));
        EXPECT_TRUE(p.shell->delivered().empty());  // nothing for the document that went

        p.shell->adopt(11, 4);
        if (c.answered == 0) p.finish(0, json::array({"results"}));
        const auto got = p.shell->delivered();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], json::parse(R"([1,11,true,["results"]])"));
    }
}

TEST(ShellQueue, AdoptionFollowsACallThroughSeveralPages) {
    Probe p;
    p.shell->call(4, "slow");
    p.shell->page_changed();
    p.shell->adopt(11, 4);
    p.shell->page_changed();  // that page went as well, before the answer
    EXPECT_EQ(p.shell->calls_running(), (std::vector<std::pair<std::string, std::uint64_t>>{{"slow", 11}}));
    p.shell->adopt(21, 11);
    p.finish(0, json("done"));
    EXPECT_EQ(p.shell->delivered(), std::vector<json>{json::parse(R"([1,21,true,"done"])")});
}

TEST(ShellQueue, OnlyOurPageAdoptsAndOnlyWhatIsThere) {
    Probe p;
    p.shell->call(4, "slow");
    p.shell->page_changed();
    p.shell->adopt(11, 4, false);  // not our origin: ignored
    p.shell->adopt(12, 99);        // no such call
    p.shell->adopt(13, 4);
    p.shell->adopt(14, 4);  // adopted already
    p.finish(0, json("done"));
    const auto got = p.shell->delivered();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], json::parse(R"([1,12,false,"没有可接续的调用"])"));
    EXPECT_EQ(got[1], json::parse(R"([1,14,false,"没有可接续的调用"])"));
    EXPECT_EQ(got[2], json::parse(R"([1,13,true,"done"])"));
}

TEST(ShellQueue, AnswersWaitingForAPageAreBounded) {
    Probe p;
    const std::size_t n = ShellCore::kMaxKeptAnswers + 2;
    for (std::size_t i = 0; i < n; ++i) p.shell->call(100 + i, "slow");
    p.shell->page_changed();
    for (std::size_t i = 0; i < n; ++i) p.finish(i, json(i));
    // The oldest went; the most recent are kept.
    p.shell->adopt(1, 100);
    p.shell->adopt(2, 100 + n - 1);
    const auto got = p.shell->delivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][2], false);
    EXPECT_EQ(got[1], json::parse("[1,2,true," + std::to_string(n - 1) + "]"));
}

}  // namespace
}  // namespace orvane
