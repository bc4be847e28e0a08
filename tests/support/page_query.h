#pragma once
// The pairs of the query of a page's address, in order, as the program's own reader gives them
// (for_each_query_pair). The core's tests and the WebView2 double read an address with it where they
// play the page's script; they check nothing about URLSearchParams with it. That the reader gives what
// the page's URLSearchParams reads is checked on its own, against one table of addresses that the page's
// tests check in Node (tests/fixtures/page_queries.json, shell_page_query_test.cpp).
#include <string>
#include <utility>
#include <vector>

#include "shell/page_reload.h"

namespace orvane::test {

inline std::vector<std::pair<std::string, std::string>> query_of(const std::string& address) {
    std::vector<std::pair<std::string, std::string>> out;
    for_each_query_pair(address, [&](std::string name, std::string value) {
        out.emplace_back(std::move(name), std::move(value));
        return true;
    });
    return out;
}

}  // namespace orvane::test
