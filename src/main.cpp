// Process entry. Until the desktop shell exists, it loads the check list and reports what it found.
#include <cstdio>
#include <iostream>

#include "config/config_file.h"

int main() {
    using namespace orvane;
    auto loaded = load_config();
    CheckConfig config;
    if (loaded) {
        config = std::move(loaded).value();
    } else {
        std::cerr << "加载配置失败: " << loaded.error() << std::endl;
        config = fallback_check_config();
    }
    std::cout << "check list version " << config.version << ", " << config.checks.size() << " checks"
              << std::endl;
    return 0;
}
