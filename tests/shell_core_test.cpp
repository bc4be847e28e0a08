// The queue of replies and events between the back end and the page, and the calls a page loaded
// again after a crash adopts, through the shared core with a window of its own that records what it
// would hand the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/core.h"
#include "support/page_query.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kHead = "window.__ORVANE__.__deliver(";

// The window: wake-ups counted (and refused while `refuse` lasts), scripts kept. Its page's messages
// carry the token of the address it was last loaded with, as the bridge script's do.
struct ProbeShell : ShellCore {
    using ShellCore::ShellCore;
    // Asked from whatever thread answers a call.
    std::atomic<int> refuse{0};
    std::atomic<int> asked{0};
    std::vector<std::string> scripts;
    std::string doc;

    bool schedule_drain(std::chrono::milliseconds) override {
        ++asked;
        for (int r = refuse.load(); r > 0;) {
            if (refuse.compare_exchange_weak(r, r - 1)) return false;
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
        on_message(json{{"id", id}, {"cmd", cmd}, {"args", json::object()}, {"doc", doc}}.dump(), true);
    }
    void adopt(std::uint64_t id, std::uint64_t old_id, bool local = true) {
        on_message(json{{"id", id}, {"adopt", old_id}, {"doc", doc}}.dump(), local);
    }
    // The page confirms the replies it settled, as the bridge script does after each batch.
    void taken(const std::vector<std::uint64_t>& ids, bool local = true) {
        on_message(json{{"taken", ids}, {"doc", doc}}.dump(), local);
    }
    // The window's reload: the address of the page loaded in place of the current one, which then
    // starts; the calls it names, as the bridge script reads them, in `told`.
    std::string reload(std::vector<std::pair<std::string, std::uint64_t>>* told = nullptr) {
        const std::string address = reload_address("index.html");
        if (told) told->clear();
        for (const auto& [name, value] : test::query_of(address)) {
            if (name != "doc" && name != "recovered" && told) told->emplace_back(name, std::stoull(value));
        }
        commit(address);
        return address;
    }
    // The window commits a document at `address`, whatever brought it there; its messages then carry
    // that address's token.
    void commit(const std::string& address = "index.html") {
        doc.clear();
        for (const auto& [name, value] : test::query_of(address)) {
            if (name == "doc") {
                doc = value;
                break;
            }
        }
        page_changed(address);
    }
};

// `address` without its document token, which changes with every reload.
std::string without_token(std::string address) {
    const auto at = address.find("&doc=");
    if (at == std::string::npos) return address;
    const auto end = address.find('&', at + 1);
    return address.erase(at, end == std::string::npos ? std::string::npos : end - at);
}

// Commands of the probe: "quick" answers at once, "slow..." when the test says, "throws" cannot start.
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
            if (name.rfind("slow", 0) == 0) {
                waiting.push_back(respond);
                return true;
            }
            if (name == "throws") throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return false;
        };
        shell = std::make_unique<ProbeShell>(std::move(setup), generate_context(embedded_assets()));
        shell->commit();  // the first document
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

// What a page that went was owed reaches the page loaded after it exactly once, however the answer,
// its delivery, the page changes and the adoption fall. The window as both windows do it: on a
// reload the address of the new page (the old one is gone from then on), then its document's start.
TEST(ShellQueue, APageLoadedAgainGetsWhatItsPredecessorWasOwedOnce) {
    enum Op {
        answer,         // the slow call (page 0's id 4) is answered
        drain,          // the queue is handed to the current page
        confirm,        // the current page confirms the replies it was handed ({taken})
        reload,         // the page's process failed: the page is loaded again
        adopt,          // the current page adopts every call its address names, in order
        start,          // the current page makes a call of its own and takes its answer
        foreign_taken,  // a foreign origin confirms what the page was handed
        foreign_adopt,  // a foreign origin adopts what the address names
        late_call,      // the page that went (left hung, still running) makes a call of its own
        late_adopt,     // ... or adopts what it was told at its own start
        late_taken,     // ... or confirms ids that the current page was handed (ids of two pages may meet)
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<std::string> addresses;  // one per reload
        bool final_gets;                     // the last page gets the answer (once) under its adopting id
        bool fails = false;                  // the command rejects (a failed scan's message)
    };
    const std::string named = "index.html?recovered=1&slow=4";
    const std::string bare = "index.html?recovered=1";
    const Case cases[] = {
        {"answered after the adoption", {reload, adopt, answer}, {named}, true},
        {"answered between the page change and the adoption", {reload, answer, adopt}, {named}, true},
        {"answered and queued when the page went", {answer, reload, adopt}, {named}, true},
        {"a failed command's message, answered and queued", {answer, reload, adopt}, {named}, true, true},
        {"answered and handed to the page that went", {answer, drain, reload, adopt}, {named}, true},
        {"a failed command's message handed to the page that went", {answer, drain, reload, adopt}, {named}, true,
         true},
        {"answered, handed over and confirmed", {answer, drain, confirm, reload}, {bare}, false},
        {"two reloads, answered between them", {reload, answer, reload, adopt}, {named, named}, true},
        {"two reloads, answered and handed over before both", {answer, drain, reload, reload, adopt},
         {named, named}, true},
        {"adopted, then that page went before the answer", {reload, adopt, reload, adopt, answer},
         {named, "index.html?recovered=1&slow=11"}, true},
        {"adopted and handed over, then that page went before confirming",
         {reload, adopt, answer, drain, reload, adopt}, {named, "index.html?recovered=1&slow=11"}, true},
        {"adopted, handed over and confirmed, then that page went",
         {reload, adopt, answer, drain, confirm, reload}, {named, bare}, false},
        {"a page that started without adopting drops it", {reload, start, answer, reload, adopt}, {named, bare},
         false},
        {"a page that started without adopting cannot adopt later", {answer, reload, start, adopt, reload},
         {named, bare}, false},
        {"a foreign origin neither confirms nor adopts",
         {answer, drain, foreign_taken, reload, foreign_adopt, adopt}, {named}, true},
        {"a late call from the page that went drops nothing", {answer, reload, late_call, adopt}, {named}, true},
        {"a late call before the answer drops nothing", {reload, late_call, answer, adopt}, {named}, true},
        {"a late confirmation from the page that went, of ids the new page uses too",
         {answer, reload, adopt, drain, late_taken, reload, adopt}, {named, "index.html?recovered=1&slow=11"}, true},
        {"the page that went cannot adopt what the next one is owed",
         {reload, adopt, reload, late_adopt, adopt, answer}, {named, "index.html?recovered=1&slow=11"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        p.shell->call(4, "slow");
        const json value = json::array({"results"});
        int page = 0;
        std::vector<std::string> addresses;
        std::vector<std::pair<std::string, std::uint64_t>> told;  // what the current page's address names
        std::vector<json> got;                                     // everything the current page was handed
        std::vector<std::uint64_t> unconfirmed;
        std::string went_doc;  // the token of the page that went
        std::uint64_t adopted_as = 4;  // the id under which the current page is to get the answer
        auto take = [&] {
            for (auto& e : p.shell->delivered()) {
                if (e[0] == 1) unconfirmed.push_back(e[1].get<std::uint64_t>());
                got.push_back(std::move(e));
            }
        };
        for (Op op : c.ops) {
            switch (op) {
                case answer:
                    if (c.fails) {
                        p.waiting.at(0)(CommandReply(make_error("保存报告失败: 磁盘已满")));
                    } else {
                        p.finish(0, value);
                    }
                    break;
                case drain:
                    take();
                    break;
                case confirm:
                    p.shell->taken(unconfirmed);
                    unconfirmed.clear();
                    break;
                case reload: {
                    went_doc = p.shell->doc;
                    addresses.push_back(without_token(p.shell->reload(&told)));
                    ++page;
                    got.clear();
                    unconfirmed.clear();
                    adopted_as = 0;
                    break;
                }
                case late_call:
                case late_adopt:
                case late_taken: {
                    const std::string current = std::exchange(p.shell->doc, went_doc);
                    if (op == late_call) p.shell->call(10 * page + 8, "quick");
                    if (op == late_adopt) {
                        for (const auto& [cmd, id] : told) p.shell->adopt(10 * page + 7, id);
                    }
                    if (op == late_taken) p.shell->taken(unconfirmed);
                    p.shell->doc = current;
                    break;
                }
                case adopt:
                    for (std::size_t i = 0; i < told.size(); ++i) {
                        adopted_as = 10 * page + 1 + i;
                        p.shell->adopt(adopted_as, told[i].second);
                    }
                    break;
                case start:  // and takes its answer
                    p.shell->call(10 * page + 9, "quick");
                    take();
                    p.shell->taken(unconfirmed);
                    unconfirmed.clear();
                    break;
                case foreign_taken:
                    p.shell->taken(unconfirmed, false);
                    break;
                case foreign_adopt:
                    for (std::size_t i = 0; i < told.size(); ++i) p.shell->adopt(10 * page + 5 + i, told[i].second, false);
                    break;
            }
        }
        EXPECT_EQ(addresses, c.addresses);
        take();
        p.shell->taken(unconfirmed);
        // The last page: the answer under the id it adopted with, once, or not at all.
        const json expected = json::array({1, adopted_as, !c.fails, c.fails ? json("保存报告失败: 磁盘已满") : value});
        std::size_t answers = 0;
        for (const auto& e : got) {
            if (e[0] == 1 && e[3] == expected[3]) ++answers;
        }
        EXPECT_EQ(answers, c.final_gets ? 1u : 0u) << json(got);
        if (c.final_gets) {
            EXPECT_TRUE(std::find(got.begin(), got.end(), expected) != got.end()) << json(got);
        }
        // Nothing is kept past its confirmation or past a page that started without it.
        p.shell->commit();
        EXPECT_TRUE(p.shell->calls_running().empty());
    }
}

TEST(ShellQueue, AdoptionFollowsACallThroughSeveralPages) {
    Probe p;
    p.shell->call(4, "slow");
    p.shell->commit();
    p.shell->adopt(11, 4);
    p.shell->commit();  // that page went as well, before the answer
    EXPECT_EQ(p.shell->calls_running(), (std::vector<std::pair<std::string, std::uint64_t>>{{"slow", 11}}));
    p.shell->adopt(21, 11);
    p.finish(0, json("done"));
    EXPECT_EQ(p.shell->delivered(), std::vector<json>{json::parse(R"([1,21,true,"done"])")});
}

// The windows take a reload the user asks for as one of their own: every page loaded again is told
// the call by the id the page before it adopted it under, and adopting that id keeps it, however
// often the page is loaded again and whatever each page asks of its own meanwhile.
TEST(ShellQueue, ACallAdoptedOnceIsAdoptedAgainByTheIdTheNextAddressNames) {
    Probe p;
    p.shell->call(4, "slow");
    std::vector<std::pair<std::string, std::uint64_t>> told;
    std::uint64_t known_as = 4;
    for (std::uint64_t page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        p.shell->reload(&told);
        ASSERT_EQ(told, (std::vector<std::pair<std::string, std::uint64_t>>{{"slow", known_as}}));
        known_as = 100 * page;
        p.shell->adopt(known_as, told.front().second);
        p.shell->call(known_as + 1, "quick");  // its own first call leaves the adopted one be
        EXPECT_EQ(p.shell->delivered(), std::vector<json>{json::array({1, known_as + 1, true, "quick answer"})});
        p.shell->taken({known_as + 1});
    }
    p.finish(0, json("done"));
    EXPECT_EQ(p.shell->delivered(), std::vector<json>{json::array({1, known_as, true, "done"})});
}

TEST(ShellQueue, OnlyOurPageAdoptsAndOnlyWhatIsThere) {
    Probe p;
    p.shell->call(4, "slow");
    p.shell->commit();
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

// A worker thread answers a call while the main thread reloads the page as the window does (sometimes
// after handing the queue to the page about to go) and the new page adopts what it is told and takes a
// first batch. The moment of the reload sweeps across the whole answer, from just before it starts to
// just after it ends, as measured in the rounds before, so that it falls inside every step of it. In
// every round the new page is told the call, adopts it and gets the answer once.
TEST(ShellQueue, AnAnswerRacingAPageChangeReachesTheNextPageOnce) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::nanoseconds;
    Probe p;
    std::atomic<std::uint64_t> go{0};
    std::atomic<std::uint64_t> finished{0};
    std::atomic<bool> stop{false};
    Responder pending;
    Clock::time_point answer_began;
    Clock::time_point answer_ended;
    std::thread worker([&] {
        for (std::uint64_t round = 1;; ++round) {
            for (std::uint32_t n = 1; go.load(std::memory_order_acquire) < round; ++n) {
                if (stop.load(std::memory_order_relaxed)) return;
                if (n % 4096 == 0) std::this_thread::yield();  // a busy machine: let the main thread run
            }
            answer_began = Clock::now();
            pending(CommandReply(json(round)));
            answer_ended = Clock::now();
            finished.store(round, std::memory_order_release);
        }
    });
    constexpr std::uint64_t kRounds = 20000;
    const auto deadline = Clock::now() + std::chrono::seconds(4);
    std::uint32_t seed = 0x2545f491u;
    std::int64_t start_after = 0;  // ns from the go to the worker's start, and the answer's length:
    std::int64_t lasts = 0;        // running averages of the rounds so far
    std::uint64_t round = 1;
    std::string failure;
    for (; round <= kRounds && failure.empty() && Clock::now() < deadline; ++round) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        p.shell->call(1000 + round, "slow");
        pending = p.waiting.back();
        p.waiting.clear();
        const bool drain_first = (seed >> 31) & 1;
        // From a quarter of its length before the answer starts to a quarter after it ends.
        const std::int64_t at = start_after + (lasts * static_cast<std::int64_t>(seed % 1536)) / 1024 - lasts / 4;
        const auto went = Clock::now();
        go.store(round, std::memory_order_release);
        while (Clock::now() - went < nanoseconds(at)) {
        }
        // The window's reload, and the new page's adoption and first batch, while the answer may still come.
        if (drain_first) p.shell->delivered();  // handed to the page about to go, never confirmed
        std::vector<std::pair<std::string, std::uint64_t>> told;
        p.shell->reload(&told);
        const std::uint64_t adopted = 9000000 + round;
        for (const auto& [cmd, old_id] : told) p.shell->adopt(adopted, old_id);
        auto got = p.shell->delivered();
        for (std::uint32_t n = 1; finished.load(std::memory_order_acquire) < round; ++n) {
            if (n % 4096 == 0) std::this_thread::yield();
        }
        start_after += ((answer_began - went).count() - start_after) / 8;
        lasts += ((answer_ended - answer_began).count() - lasts) / 8;
        for (auto& e : p.shell->delivered()) got.push_back(std::move(e));
        std::vector<std::uint64_t> ids;
        for (const auto& e : got) ids.push_back(e[1].get<std::uint64_t>());
        p.shell->taken(ids);
        const json expected = json::array({1, adopted, true, round});
        if (told.size() != 1 || got.size() != 1 || got[0] != expected) {
            failure = "round " + std::to_string(round) + (drain_first ? " (drained first)" : "") + ": told " +
                      std::to_string(told.size()) + " calls, the new page got " + json(got).dump();
        }
    }
    stop.store(true);
    worker.join();
    EXPECT_EQ(failure, "");
    std::printf("%llu rounds; an answer takes about %lld us\n", static_cast<unsigned long long>(round - 1),
                static_cast<long long>(lasts / 1000));
}

TEST(ShellQueue, AnswersWaitingForAPageAreBounded) {
    Probe p;
    const std::size_t n = ShellCore::kMaxKeptAnswers + 2;
    for (std::size_t i = 0; i < n; ++i) p.shell->call(100 + i, "slow");
    p.shell->commit();
    for (std::size_t i = 0; i < n; ++i) p.finish(i, json(i));
    // The oldest went; the most recent are kept, and only they are named.
    ASSERT_EQ(p.shell->calls_running().size(), ShellCore::kMaxKeptAnswers);
    EXPECT_EQ(p.shell->calls_running().front().second, 100 + n - ShellCore::kMaxKeptAnswers);
    p.shell->adopt(1, 100);
    p.shell->adopt(2, 100 + n - 1);
    const auto got = p.shell->delivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][2], false);
    EXPECT_EQ(got[1], json::parse("[1,2,true," + std::to_string(n - 1) + "]"));
}

TEST(ShellQueue, APageThatNeverConfirmsCostsABoundedAmount) {
    Probe p;
    const std::size_t n = ShellCore::kMaxKeptAnswers + 3;
    for (std::size_t i = 0; i < n; ++i) {
        p.shell->call(100 + i, "slow");
        p.finish(i, json(i));
        EXPECT_EQ(p.shell->delivered().size(), 1u);  // handed over, never confirmed
    }
    // A confirmation of one of them drops it; the rest are owed to the next page, the most recent few.
    p.shell->taken({100 + n - 1});
    p.shell->commit();
    std::vector<std::pair<std::string, std::uint64_t>> owed;
    for (std::size_t i = n - ShellCore::kMaxKeptAnswers; i < n - 1; ++i) owed.emplace_back("slow", 100 + i);
    EXPECT_EQ(p.shell->calls_running(), owed);
}

// The reload address carries what a name holds as the page reads it back, names a bounded number of
// calls (the most recent; the rest go), and never a command that does not exist.
TEST(ShellQueue, TheReloadAddressNamesWhatIsOwedExactlyAndBounded) {
    {
        SCOPED_TRACE("names that a query would otherwise cut or split");
        Probe p;
        const std::vector<std::string> names = {"slow#x", "slow&start_scan=1", "slow+ 中%20=", "slow?a/b"};
        for (std::size_t i = 0; i < names.size(); ++i) p.shell->call(40 + i, names[i]);
        std::vector<std::pair<std::string, std::uint64_t>> told;
        const std::string address = p.shell->reload(&told);
        EXPECT_EQ(address.find('#'), std::string::npos) << address;
        ASSERT_EQ(told.size(), names.size()) << address;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(told[i], std::make_pair(names[i], std::uint64_t{40 + i})) << address;
            p.shell->adopt(50 + i, told[i].second);
            p.finish(i, json(names[i]));
        }
        const auto got = p.shell->delivered();
        ASSERT_EQ(got.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], json::array({1, 50 + i, true, names[i]}));
    }
    {
        SCOPED_TRACE("many calls");
        Probe p;
        const std::size_t n = ShellCore::kMaxNamedCalls + 24;
        for (std::size_t i = 0; i < n; ++i) p.shell->call(100 + i, "slow");
        std::vector<std::pair<std::string, std::uint64_t>> told;
        p.shell->reload(&told);
        ASSERT_EQ(told.size(), ShellCore::kMaxNamedCalls);
        for (std::size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].second, 100 + n - told.size() + i);
        p.shell->adopt(1, 100);  // not named: gone
        p.shell->adopt(2, 100 + n - 1);
        for (std::size_t i = 0; i < n; ++i) p.finish(i, json(i));
        const auto got = p.shell->delivered();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], json::parse(R"([1,1,false,"没有可接续的调用"])"));
        EXPECT_EQ(got[1], json::array({1, 2, true, n - 1}));
    }
    {
        SCOPED_TRACE("a command that does not exist");
        Probe p;
        // Answers handed to the page and not confirmed yet: as many as are kept.
        for (std::size_t i = 0; i < ShellCore::kMaxKeptAnswers; ++i) {
            p.shell->call(100 + i, "slow");
            p.finish(i, json(i));
        }
        EXPECT_EQ(p.shell->delivered().size(), ShellCore::kMaxKeptAnswers);
        p.shell->call(9, "no_such_command");
        const auto got = p.shell->delivered();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0][1], 9);
        EXPECT_EQ(got[0][2], false);
        // Answered, but neither kept nor named, and it pushes none of the real answers out.
        std::vector<std::pair<std::string, std::uint64_t>> told;
        p.shell->reload(&told);
        std::vector<std::pair<std::string, std::uint64_t>> owed;
        for (std::size_t i = 0; i < ShellCore::kMaxKeptAnswers; ++i) owed.emplace_back("slow", 100 + i);
        EXPECT_EQ(told, owed);
    }
}

// Whatever brings the window to a document after a reload of its own (the history, the page's own
// navigation, a plain reload), that document is the one answered, and the document it replaced is
// not heard any more.
TEST(ShellQueue, TheDocumentShownIsTheOneHeard) {
    struct Case {
        const char* name;
        int reloads;          // made by the shell before the page change
        std::string address;  // committed then ("" for the first reload's address again)
    };
    const Case cases[] = {
        {"back to the first address", 1, "index.html"},
        {"back to an older reload's address", 2, "index.html?recovered=1&doc=d1&slow=4"},
        {"the page's own navigation to the start page", 1, "index.html"},
        {"the page's own navigation to an address of its own", 1, "index.html?view=all#top"},
        {"a plain reload", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        p.shell->call(4, "slow");
        std::string address;
        for (int i = 0; i < c.reloads; ++i) address = p.shell->reload();
        const std::string replaced = p.shell->doc;
        p.shell->commit(c.address.empty() ? address : c.address);
        p.shell->call(20, "quick");
        // A late call of the document that went is not heard; unless the same address came back.
        const std::string current = std::exchange(p.shell->doc, replaced);
        p.shell->call(21, "quick");
        p.shell->doc = current;
        const auto got = p.shell->delivered();
        std::vector<json> expected{json::parse(R"([1,20,true,"quick answer"])")};
        if (replaced == current) expected.push_back(json::parse(R"([1,21,true,"quick answer"])"));
        EXPECT_EQ(got, expected) << json(got);
        // What the document is owed it can still adopt, or hears there is nothing.
        p.shell->adopt(22, 4);
        p.finish(0, json("done"));
        const auto owed = p.shell->delivered();
        ASSERT_EQ(owed.size(), 1u);
        EXPECT_EQ(owed[0][1], 22);
    }
}

// However deep a message nests, it is never walked: a call in it is answered with an error, anything
// else is ignored, and the next call is answered as ever.
TEST(ShellQueue, AMessageOfAnyDepthLeavesTheShellAnswering) {
    const auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string refused = "[1,7,false,\"调用的参数嵌套过深（超过 64 层）\"]";
    const std::string answered = R"([1,7,true,"quick answer"])";
    struct Case {
        const char* where;
        std::string (*message)(const std::string& nested);
        bool a_call;  // a call or an adoption, with its id: answered with an error
    };
    const Case cases[] = {
        {"in the arguments", [](const std::string& n) { return R"({"id":7,"cmd":"quick","doc":"","args":)" + n + "}"; },
         true},
        {"before the call's members", [](const std::string& n) { return R"({"args":)" + n + R"(,"id":7,"cmd":"quick","doc":""})"; },
         true},
        {"in a member of no meaning", [](const std::string& n) { return R"({"id":7,"adopt":3,"doc":"","x":)" + n + "}"; },
         true},
        {"as the token", [](const std::string& n) { return R"({"id":7,"cmd":"quick","doc":)" + n + "}"; }, false},
        {"as the call's name", [](const std::string& n) { return R"({"id":7,"cmd":)" + n + R"(,"doc":""})"; }, false},
        {"in a confirmation", [](const std::string& n) { return R"({"taken":)" + n + R"(,"doc":""})"; }, false},
        {"as the message", [](const std::string& n) { return n; }, false},
        {"cut off", [](const std::string& n) { return R"({"id":7,"cmd":"quick","doc":"","args":)" + n.substr(0, n.size() / 2); },
         false},
    };
    for (std::size_t depth : {1000u, 100000u, 1000000u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.where) + ", " + std::to_string(depth) + " deep");
            Probe p;
            p.shell->on_message(c.message(nest(depth)), true);
            p.shell->call(8, "quick");
            std::vector<json> expected;
            if (c.a_call) expected.push_back(json::parse(refused));
            expected.push_back(json::parse(R"([1,8,true,"quick answer"])"));
            EXPECT_EQ(p.shell->delivered(), expected);
        }
    }
    {
        SCOPED_TRACE("as deep as the bound, and brackets inside a string");
        Probe p;
        // The message itself is one level.
        p.shell->on_message(R"({"id":7,"cmd":"quick","doc":"","args":)" + nest(ShellCore::kMaxMessageDepth - 1) + "}", true);
        EXPECT_EQ(p.shell->delivered(), std::vector<json>{json::parse(answered)});
        p.shell->on_message(R"({"id":7,"cmd":"quick","doc":"","args":{"s":"\"\\)" + nest(1000) + R"("}})", true);
        EXPECT_EQ(p.shell->delivered(), std::vector<json>{json::parse(answered)});
        p.shell->on_message(R"({"id":7,"cmd":"quick","doc":"","args":)" + nest(ShellCore::kMaxMessageDepth) + "}", true);
        EXPECT_EQ(p.shell->delivered(), std::vector<json>{json::parse(refused)});
    }
    {
        SCOPED_TRACE("a deep call of a document that went");
        Probe p;
        p.shell->reload();
        p.shell->on_message(R"({"id":7,"cmd":"quick","doc":"","args":)" + nest(1000) + "}", true);
        EXPECT_TRUE(p.shell->delivered().empty());
    }
}

}  // namespace
}  // namespace orvane
