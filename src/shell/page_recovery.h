#pragma once
// When a page whose web process failed is loaded again, and when the window gives up.
//
// A page process that ended is reloaded at once, but at most kMaxReloads times in kReloadWindow: a
// page that fails on every load would otherwise be reloaded for ever. Past that the window ends the
// program with a message.
//
// A page reported unresponsive may only be running a long script (a long result list being laid
// out) or be starved by a busy machine (a scan's own programs), and the report repeats every few
// seconds while that lasts. So a report alone changes nothing: the page is reloaded only when
// reports have gone on for kUnresponsiveFor with no gap longer than kReportGap between two of them.
// Such a reload counts against the same bound, but for kHangReloadWindow: a reload for a hang takes
// at least kUnresponsiveFor, so no more than two fit in kReloadWindow, and a page that hangs on every
// load would otherwise be reloaded for ever. With reports at most kReportGap apart, the reloads of
// such a page come less than kUnresponsiveFor + 2 * kReportGap apart: the fourth, which gives up,
// comes within about four minutes of the first report.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace orvane {

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { wait, reload, give_up };

    static constexpr int kMaxReloads = 3;
    static constexpr std::chrono::seconds kReloadWindow{60};
    static constexpr std::chrono::seconds kUnresponsiveFor{30};
    static constexpr std::chrono::seconds kReportGap{15};
    static constexpr std::chrono::seconds kHangReloadWindow{240};

    // The page's process ended.
    Action exited(Clock::time_point now) {
        unresponsive_since_.reset();
        return reload(now, kReloadWindow);
    }

    // The page's process was reported unresponsive.
    Action unresponsive(Clock::time_point now) {
        if (!unresponsive_since_ || now - last_report_ > kReportGap) unresponsive_since_ = now;
        last_report_ = now;
        if (now - *unresponsive_since_ < kUnresponsiveFor) return Action::wait;
        unresponsive_since_.reset();
        return reload(now, kHangReloadWindow);
    }

    // After give_up: the span in which the reloads that made it give up came, the longest time for
    // which one of them counts (a reload for a hang counts longer than one for a crash).
    std::chrono::seconds give_up_span() const {
        Clock::duration span = kReloadWindow;
        for (const auto& r : reloads_) span = std::max(span, r.counts_for);
        return std::chrono::duration_cast<std::chrono::seconds>(span);
    }

private:
    // Each reload counts for `window` from its time.
    struct Reload {
        Clock::time_point at;
        Clock::duration counts_for;
    };
    Action reload(Clock::time_point now, Clock::duration window) {
        std::erase_if(reloads_, [now](const Reload& r) { return now - r.at >= r.counts_for; });
        if (static_cast<int>(reloads_.size()) >= kMaxReloads) return Action::give_up;
        reloads_.push_back({now, window});
        return Action::reload;
    }

    std::deque<Reload> reloads_;
    std::optional<Clock::time_point> unresponsive_since_;
    Clock::time_point last_report_{};
};

// The window's own sign of life from the page: the engines report a hung page only while the user
// presses keys, so a window asks on its own. On each tick (every kInterval) it keeps one tiny script
// call in flight; a call still unanswered at the next tick counts as one unresponsive report
// (PageRecovery::unresponsive). A page that is only busy for a few seconds answers late, which clears
// it: only reports that go on for kUnresponsiveFor reload a page. A reload or the window's close
// forgets the call in flight, so its late answer (or its failure) counts for nothing.
class PageHeartbeat {
public:
    static constexpr std::chrono::seconds kInterval{5};
    static_assert(kInterval < PageRecovery::kReportGap);

    enum class Tick {
        send,        // send the call numbered probe() now
        unanswered,  // the call in flight has not been answered since the last tick: report it
    };

    Tick tick() {
        if (in_flight_ != 0) return Tick::unanswered;
        in_flight_ = ++serial_;
        return Tick::send;
    }
    // The number of the call in flight, to be handed back with its answer.
    std::uint64_t probe() const { return in_flight_; }
    // The call `probe` came back, with its result or an error: either way the page's process answered.
    void answered(std::uint64_t probe) {
        if (probe != 0 && probe == in_flight_) in_flight_ = 0;
    }
    // A reload or the close: the call in flight is forgotten.
    void reset() { in_flight_ = 0; }

private:
    std::uint64_t serial_ = 0;
    std::uint64_t in_flight_ = 0;
};

}  // namespace orvane
