#pragma once
// "keyboard_state": samples a few keys for a while and reports keys that stay down.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checker.h"
#include "platform/key_state.h"
#include "platform/sleeper.h"

namespace orvane {

struct WatchedKey {
    std::uint8_t virtual_key;
    std::string_view display_name;
};

// The keys sampled, in the order of the report.
const std::vector<WatchedKey>& watched_keys();

struct KeyCounter {
    std::string_view display_name;
    std::uint32_t down_samples = 0;
};

std::vector<KeyCounter> init_key_counters(const std::vector<WatchedKey>& keys);
// "{name} (持续 {count × 0.1}s)" for each counter seen down in at least `threshold` samples.
std::vector<std::string> collect_stuck_keys(const std::vector<KeyCounter>& counters,
                                            std::uint32_t threshold);

// Samples: a tenth of check_duration_ms, at least 5; 30 when absent.
std::uint32_t keyboard_sample_count(std::optional<std::uint64_t> check_duration_ms);
// Threshold in samples: stuck_threshold_ms / 100 rounded up; 20 when absent.
std::uint32_t keyboard_threshold(std::optional<std::uint64_t> stuck_threshold_ms);

class KeyboardStateChecker final : public Checker {
public:
    KeyboardStateChecker(const KeyState& keys, const Sleeper& sleeper) : keys_(keys), sleeper_(sleeper) {}
    CheckResult check(const CheckItemConfig& item) const override;

private:
    const KeyState& keys_;
    const Sleeper& sleeper_;
};

}  // namespace orvane
