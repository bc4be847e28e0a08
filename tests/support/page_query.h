#pragma once
// The query of a page's address as the page's script reads it (URLSearchParams), as a list.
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
