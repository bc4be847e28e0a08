/*
 * Samples a fixed set of keys every 100 ms and fails the check for any key seen down in at least a
 * threshold number of samples. The sample count and the threshold both turn millisecond settings
 * into 100 ms steps. The counters parallel watched_keys() by index, so the sampling loop uses k
 * for both.
 */
#include "checkers/keyboard_state.h"

#include <cmath>

namespace orvane {

const std::vector<WatchedKey>& watched_keys() {
    static const std::vector<WatchedKey> keys = {
        {0x10, "Shift"},    {0xA0, "左Shift"}, {0xA1, "右Shift"}, {0x11, "Ctrl"},   {0xA2, "左Ctrl"},
        {0xA3, "右Ctrl"},   {0x12, "Alt"},     {0xA4, "左Alt"},   {0xA5, "右Alt"},  {0x14, "CapsLock"},
        {0x20, "空格"},     {0x0D, "Enter"},   {0x09, "Tab"},     {0x2E, "Delete"}, {0x08, "Backspace"},
    };
    return keys;
}

std::vector<KeyCounter> init_key_counters(const std::vector<WatchedKey>& keys) {
    std::vector<KeyCounter> counters;
    counters.reserve(keys.size());
    for (const auto& k : keys) counters.push_back(KeyCounter{k.display_name, 0});
    return counters;
}

std::vector<std::string> collect_stuck_keys(const std::vector<KeyCounter>& counters,
                                            std::uint32_t threshold) {
    std::vector<std::string> stuck;
    for (const auto& c : counters) {
        if (c.down_samples < threshold) continue;
        // Tenths of a second, written exactly: the count is whole.
        std::string seconds = std::to_string(c.down_samples / 10) + "." + std::to_string(c.down_samples % 10);
        // Example: 23 samples down with threshold 20 gives "2.3", reported as "Shift (持续 2.3s)".
        stuck.push_back(std::string(c.display_name) + " (持续 " + seconds + "s)");
    }
    return stuck;
}

std::uint32_t keyboard_sample_count(std::optional<std::uint64_t> check_duration_ms) {
    if (!check_duration_ms) return 30;
    std::uint64_t n = *check_duration_ms / 100;
    if (n < 5) return 5;
    // Counts above the 32-bit range are capped. For example, 350 ms gives 3, which is raised to
    // the minimum of 5, and 4000 ms gives 40.
    return n > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(n);
}

std::uint32_t keyboard_threshold(std::optional<std::uint64_t> stuck_threshold_ms) {
    // Rounding up keeps a key from counting as stuck before the configured time: 250 ms becomes 3
    // samples. A value of 0 gives threshold 0, which reports every watched key.
    double t = std::ceil(static_cast<double>(stuck_threshold_ms.value_or(2000)) / 100.0);
    if (t >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(t);
}

CheckResult KeyboardStateChecker::check(const CheckItemConfig& item) const {
    const std::uint32_t samples = keyboard_sample_count(item.check_duration_ms);
    const std::uint32_t threshold = keyboard_threshold(item.stuck_threshold_ms);
    const auto& keys = watched_keys();
    auto counters = init_key_counters(keys);

    for (std::uint32_t s = 0; s < samples; ++s) {
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys_.is_down(keys[k].virtual_key)) ++counters[k].down_samples;
        sleeper_.sleep_for(std::chrono::milliseconds(100));
    }

    auto stuck = collect_stuck_keys(counters, threshold);
    if (stuck.empty())
        return CheckResult::pass(item, "未检测到按键粘连 (采样" + std::to_string(samples) + "次)");
    std::string list;
    for (const auto& s : stuck) {
        if (!list.empty()) list += ", ";
        list += s;
    }
    return CheckResult::fail(item, "检测到按键粘连: " + list);
}

}  // namespace orvane
