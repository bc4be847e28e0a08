#pragma once
// When a page whose web process failed is loaded again, and when the window gives up.
//
// A page process that ended is reloaded at once, but at most kMaxReloads times in kReloadWindow: a
// page that fails on every load would otherwise be reloaded for ever. Past that the window ends the
// program with a message.
//
// A page that does not answer may only be running a long script (a long result list being laid out)
// or be starved by a busy machine (a scan's own programs). So it is reloaded only once one question
// has stayed unanswered for kUnresponsiveFor: the window's own heartbeat call, or the engine's
// (counted from its first report). Any answer starts the count again, and so does the engine saying
// that the page answers again. Reports come on a kReportEvery beat, so a question is found unanswered
// at whole multiples of it; the limit is taken half a beat early, and which report reloads does not
// depend on how late a timer fires (less than half a beat either way). Such a reload counts against
// the same bound, but for kHangReloadWindow: a reload for a hang takes at least kUnresponsiveFor, so
// no more than two fit in kReloadWindow, and a page that hangs on every load would otherwise be
// reloaded for ever. A page that hangs on every load is found unanswered within a beat of each load
// and reloaded half a minute later, so the fourth hang, which gives up, comes well within
// kHangReloadWindow of the first.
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
    static constexpr std::chrono::seconds kReportEvery{5};
    static constexpr std::chrono::seconds kHangReloadWindow{240};
    // A question unanswered for this long at a report reloads the page: 27.5 s, half a beat before
    // kUnresponsiveFor (in milliseconds: half of whole seconds would round the half second away).
    static constexpr Clock::duration kHangLimit =
        kUnresponsiveFor - std::chrono::duration_cast<std::chrono::milliseconds>(kReportEvery) / 2;

    // The page's process ended.
    Action exited(Clock::time_point now) {
        restart(now);
        return reload(now, kReloadWindow);
    }

    // The engine reports the page unresponsive: it counts from its first report since the page last
    // answered.
    Action unresponsive(Clock::time_point now) {
        if (!engine_since_) engine_since_ = now;
        return judge(*engine_since_, now);
    }

    // A question the window asked the page at `asked` is still unanswered at `now`.
    Action unanswered(Clock::time_point asked, Clock::time_point now) {
        return judge(std::max(asked, answered_at_), now);
    }

    // The page answered at `now` (a question of the window's, or the engine says it answers again):
    // whatever was asked before that counts from now.
    void answered(Clock::time_point now) {
        answered_at_ = std::max(answered_at_, now);
        engine_since_.reset();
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
    Action judge(Clock::time_point since, Clock::time_point now) {
        if (now - since < kHangLimit) return Action::wait;
        restart(now);
        return reload(now, kHangReloadWindow);
    }
    // The page is loaded again: nothing asked of the one before counts.
    void restart(Clock::time_point now) { answered(now); }
    Action reload(Clock::time_point now, Clock::duration window) {
        std::erase_if(reloads_, [now](const Reload& r) { return now - r.at >= r.counts_for; });
        if (static_cast<int>(reloads_.size()) >= kMaxReloads) return Action::give_up;
        reloads_.push_back({now, window});
        return Action::reload;
    }

    std::deque<Reload> reloads_;
    Clock::time_point answered_at_{};
    std::optional<Clock::time_point> engine_since_;
};

// The window's own sign of life from the page: the engines report a hung page only while the user
// presses keys, so a window asks on its own. On each tick (every kInterval) it keeps one tiny script
// call in flight; a call still unanswered at a tick is reported (PageRecovery::unanswered, with the
// time it was asked), and its answer, however late, is the page's answer (PageRecovery::answered). A
// reload or the window's close forgets the call in flight, so its late answer (or its failure) counts
// for nothing.
class PageHeartbeat {
public:
    using Clock = PageRecovery::Clock;
    static constexpr std::chrono::seconds kInterval = PageRecovery::kReportEvery;

    enum class Tick {
        send,        // send the call numbered probe() now
        unanswered,  // the call in flight, asked at asked(), has not been answered: report it
    };

    Tick tick(Clock::time_point now) {
        if (in_flight_ != 0) return Tick::unanswered;
        in_flight_ = ++serial_;
        asked_ = now;
        return Tick::send;
    }
    // The number of the call in flight, to be handed back with its answer, and when it was asked.
    std::uint64_t probe() const { return in_flight_; }
    Clock::time_point asked() const { return asked_; }
    // The call `probe` came back, with its result or an error: either way the page's process
    // answered. False for a call that was forgotten, or answered already.
    bool answered(std::uint64_t probe) {
        if (probe == 0 || probe != in_flight_) return false;
        in_flight_ = 0;
        return true;
    }
    // A reload or the close: the call in flight is forgotten.
    void reset() { in_flight_ = 0; }

private:
    std::uint64_t serial_ = 0;
    std::uint64_t in_flight_ = 0;
    Clock::time_point asked_{};
};

}  // namespace orvane
