#pragma once
// The results of the last scan, shared by the scan and its readers behind one mutex.
//
// The store carries a poisoned mark: when a holder of the lock leaves by an exception, the list may
// be half-made, so the mark is set for the rest of the run. Readers then fail with "状态锁定失败"
// and a scan leaves the stored list as it is. The lock is held only while a list is copied or
// swapped, never while a check, the report or an event runs.
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/check_result.h"
#include "util/result.h"

namespace orvane {

inline constexpr std::string_view kStateLockFailedMessage = "状态锁定失败";

class ResultsStore {
public:
    // Absent until the first scan stores its results.
    using Value = std::optional<std::vector<CheckResult>>;

    // Holds the lock; when it is left by an exception, the store becomes poisoned.
    class Guard {
    public:
        explicit Guard(ResultsStore& store);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        // True when the store was already poisoned as the lock was taken.
        bool poisoned() const { return was_poisoned_; }
        Value& value() { return store_.value_; }

    private:
        ResultsStore& store_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
        bool was_poisoned_;
    };

    Guard lock() { return Guard(*this); }

    // A copy of the stored value, or "状态锁定失败" when the store is poisoned.
    Result<Value> read();

    // Replaces the stored value with the list; false (and nothing changed) when poisoned.
    bool replace(std::vector<CheckResult> results);

    bool poisoned();

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    Value value_;
};

}  // namespace orvane
