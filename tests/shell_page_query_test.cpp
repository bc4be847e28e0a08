// The query of a page's address as the program reads it (which document a message comes from, which
// calls a page loaded again is owed) against one table of addresses, tests/fixtures/page_queries.json,
// whose pairs are what the page itself reads there: web/tests/page_query.test.mjs checks every row
// with URLSearchParams in Node, as the bridge script reads location.search.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/core.h"
#include "shell/page_reload.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Row {
    std::string name;
    std::string address;
    Pairs pairs;
};

std::vector<Row> page_queries() {
    const auto path = std::filesystem::path(ORVANE_TEST_SOURCE_DIR) / "fixtures" / "page_queries.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<Row> rows;
    for (const auto& row : json::parse(text.str())) {
        rows.push_back({row.at("case").get<std::string>(), row.at("address").get<std::string>(),
                        row.at("pairs").get<Pairs>()});
    }
    return rows;
}

// The first value of `name` among `pairs`, as URLSearchParams.get answers (null here as "").
std::string first_value(const Pairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return {};
}

TEST(PageQuery, TheProgramReadsEachAddressOfTheTableAsThePageDoes) {
    const auto rows = page_queries();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + ": " + row.address);
        Pairs got;
        for_each_query_pair(row.address, [&](std::string name, std::string value) {
            got.emplace_back(std::move(name), std::move(value));
            return true;
        });
        EXPECT_EQ(got, row.pairs);
        // The page's own token, and every name the address has, by its first value.
        EXPECT_EQ(query_value(row.address, "doc"), first_value(row.pairs, "doc"));
        for (const auto& pair : row.pairs) {
            EXPECT_EQ(query_value(row.address, pair.first), first_value(row.pairs, pair.first)) << pair.first;
        }
        // Reading stops where the caller says.
        int seen = 0;
        for_each_query_pair(row.address, [&](const std::string&, const std::string&) {
            ++seen;
            return false;
        });
        EXPECT_EQ(seen, row.pairs.empty() ? 0 : 1);
    }
}

// The window's side of the core: what it hands the page is kept, one script after another.
struct Window : ShellCore {
    using ShellCore::ShellCore;
    std::vector<std::string> scripts;

    bool schedule_drain(std::chrono::milliseconds) override { return true; }
    bool run_page_script(const std::string& script) override {
        scripts.push_back(script);
        return true;
    }
    void message_box(std::uint64_t, const MessageBoxArgs&) override {}
    void file_dialog(std::uint64_t, bool, const std::string&) override {}

    // The ids of the calls answered since the last look.
    std::vector<std::uint64_t> answered() {
        drain();
        constexpr std::string_view head = "window.__ORVANE__.__deliver(";
        std::vector<std::uint64_t> out;
        for (const auto& s : scripts) {
            for (const auto& entry : json::parse(s.substr(head.size(), s.size() - head.size() - 2))) {
                if (entry[0] == 1) out.push_back(entry[1].get<std::uint64_t>());
            }
        }
        scripts.clear();
        return out;
    }
};

// Whatever address the window committed, the page shown there is heard: its messages carry the token
// its bridge script read from that address (URLSearchParams' "doc", "" without one), and the program
// takes the same token from the same address. Another document's messages stay unheard.
TEST(PageQuery, ThePageShownAtEachAddressOfTheTableIsHeard) {
    ShellSetup setup;
    setup.state = std::make_unique<AppState>(fallback_check_config());
    setup.handler = [](CommandHost&, std::string_view name, const Responder& respond) {
        if (name != "quick") return false;
        respond(json("quick answer"));
        return true;
    };
    Window window(std::move(setup), generate_context(embedded_assets()));
    std::uint64_t id = 0;
    for (const auto& row : page_queries()) {
        SCOPED_TRACE(row.name + ": " + row.address);
        window.page_changed(row.address);
        const std::string doc = first_value(row.pairs, "doc");
        const auto call = [&](const std::string& from) {
            window.on_message(json{{"id", ++id}, {"cmd", "quick"}, {"args", json::object()}, {"doc", from}}.dump(),
                              true);
            return id;
        };
        call(doc + "-gone");
        const auto heard = call(doc);
        EXPECT_EQ(window.answered(), std::vector<std::uint64_t>{heard});
    }
}

}  // namespace
}  // namespace orvane
